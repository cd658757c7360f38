#!/usr/bin/env bash
# The window's anonymous memory (RssAnon) with the demo inbox loaded, against the same window on
# the main menu: the window under Xvfb with Mesa's software OpenGL (whose textures are anonymous
# memory of the process too), a saved demo user, a seeded kivora-server on loopback. The inbox is
# opened by clicking the footer's messages control. Prints both figures, their difference and
# what the inbox's decoded pictures take once (width x height x 4 bytes each).
#
#   bench/app/inbox_memory.sh [build-folder]      (default: build)
#
# Environment: RUNS (3). Re-runnable: everything lives in a temp folder removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-3}"
kivora="$build/frontends/kivora"
server_bin="$build/server/kivora-server"
for bin in "$kivora" "$server_bin"; do
  [[ -x "$bin" ]] || { echo "$bin not found; build it first" >&2; exit 1; }
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (Debian packages xvfb, xdotool)" >&2; exit 1; }
done

source "$root/scripts/lib/demo_env.sh"
bench_work

bench_display
export LIBGL_ALWAYS_SOFTWARE=1 KIVORA_UI_SCALE=1

bench_demo_server "$server_bin"

pixels=0
count=0
for name in $(curl -sf --data 'Language=English' "${backend}backend/Messages.php?" | awk -v RS='[*];[*]' 'NR % 4 == 3'); do
  size=$(curl -sf "${backend}backend/Images/Messages/$name.jpg" | python3 -c '
import sys, struct
data = sys.stdin.buffer.read(); i = 2
while i < len(data):
    marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
    if 0xC0 <= marker <= 0xC2:
        h, w = struct.unpack(">HH", data[i + 5:i + 9]); print(w * h * 4); break
    i += 2 + length')
  pixels=$((pixels + size))
  count=$((count + 1))
done

anon() { awk '/^RssAnon/ {print $2}' "/proc/$1/status"; }
echo "== the window (450x800) on the main menu, then with the demo inbox of $count messages ($runs runs)"
for run in $(seq "$runs"); do
  rm -rf "$work/app" && mkdir -p "$work/app"
  printf '{"Email":"demo.patient@orvanta.example"}\n' >"$work/app/prefs.json"
  "$kivora" --data-dir "$work/app" --backend "$backend" --window 450x800 2>"$work/window.log" &
  window=$!
  sleep 4
  menu=$(anon "$window")
  id=$(xdotool search --sync --pid "$window" | head -1)
  # The footer's messages control, second of four across the bottom 76 points.
  xdotool mousemove --window "$id" 170 762 click 1
  sleep 4
  inbox=$(anon "$window")
  kill "$window"
  wait "$window" 2>/dev/null || true
  grep -c '^Descargando\|Message_' "$work/window.log" >/dev/null || true
  awk -v r="$run" -v m="$menu" -v i="$inbox" -v p="$pixels" \
    'BEGIN {printf "  run %d: main menu %7.1f MB   inbox %7.1f MB   difference %6.1f MB   the pictures once: %.1f MB\n", r, m / 1024, i / 1024, (i - m) / 1024, p / 1048576}'
done
