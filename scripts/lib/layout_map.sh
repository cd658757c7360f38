# Sourced by scripts that drive the window by pointer: reads the layout map that
# `kivora --screenshot FILE --layout-map MAP` writes (every drawn node's rect in the picture's pixels).
#
#   source "$root/scripts/lib/layout_map.sh"
#   layout_map_centre MAP NAME   prints "X Y", the middle of the first drawn node whose path ends
#                                in /NAME (or is NAME); returns 1 when no such node was drawn.

layout_map_centre() {
  local map="$1" name="$2"
  # The map is indented JSON: a node's "path" line, then its "rect" as four numbers on lines of their own.
  awk -v name="$name" '
    /"path":/ {
      path = $0
      sub(/.*"path": *"/, "", path); sub(/".*/, "", path)
      hit = (path == name || substr(path, length(path) - length(name)) == "/" name)
      n = 0
      next
    }
    hit && /^ *-?[0-9.eE+-]+,? *$/ {
      v = $0; gsub(/[ ,]/, "", v); r[n++] = v + 0
      if (n == 4) { printf "%d %d\n", r[0] + r[2] / 2, r[1] + r[3] / 2; found = 1; exit }
    }
    END { exit found ? 0 : 1 }
  ' "$map"
}
