# Sourced by bench/run: the helpers every figure uses.
#
#   say TEXT...                     a progress line on stderr
#   fail TEXT...                    ends the figure (its subshell) loudly
#   median < numbers                the median of one number a line
#   record ID LABEL OURS REF UNIT KIND GOAL
#                                   one row of the table into RESULT_FILE. KIND and GOAL:
#                                   max-ratio G (ours/ref <= G), min-ratio G (>= G),
#                                   max-diff G (ours - ref <= G), max G (ours <= G), none -
#   profile_cmd NAME COMMAND...     runs COMMAND, under perf record when --profile was given
#   profile_pid NAME PID SECONDS    perf record of a running process for SECONDS (--profile only)
#   figure_work                     a temp folder removed with the figure's processes at its end

say() { printf '%s\n' "$*" >&2; }
fail() {
  printf 'bench/run: %s\n' "$*" >&2
  exit 1
}

median() { sort -g | awk '{a[NR] = $1} END {if (NR == 0) exit 1; print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

is_number() { [[ "$1" =~ ^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$ ]]; }

record() {
  local id="$1" label="$2" ours="$3" ref="$4" unit="$5" kind="$6" goal="$7"
  is_number "$ours" || fail "$id: no figure measured (got \"$ours\")"
  # Columns: id, label, ours, reference, unit, ratio (ours / reference), goal, verdict, and what
  # the chart draws: the ratio and the goal as a ratio to the reference, or for a figure without
  # a reference, ours / goal against 1.
  awk -v id="$id" -v label="$label" -v o="$ours" -v r="$ref" -v unit="$unit" -v kind="$kind" -v g="$goal" '
    function fmt(x) { return (x >= 100 || x == int(x)) ? sprintf("%.0f", x) : (x >= 10 ? sprintf("%.1f", x) : sprintf("%.2f", x)) }
    BEGIN {
      hasref = (r ~ /^-?[0-9.]+([eE][-+]?[0-9]+)?$/) && r + 0 != 0
      ratio = hasref ? sprintf("%.3f", o / r) : "-"; bar = "-"; mark = "-"; verdict = "-"; text = "-"
      if (kind == "max-ratio") { bar = o / r; mark = g; text = "<= " g "x"; verdict = (o / r <= g) ? "met" : "missed" }
      else if (kind == "min-ratio") { bar = o / r; mark = g; text = ">= " g "x"; verdict = (o / r >= g) ? "met" : "missed" }
      else if (kind == "max-diff") { bar = o / r; mark = (r + g) / r; text = "<= reference + " g " " unit; verdict = (o - r <= g) ? "met" : "missed" }
      else if (kind == "max") {
        text = "< " g " " unit; verdict = (o <= g) ? "met" : "missed"
        if (hasref) { bar = o / r; mark = g / r } else { bar = o / g; mark = 1 }
      }
      if (bar != "-") bar = sprintf("%.4f", bar)
      if (mark != "-") mark = sprintf("%.4f", mark)
      printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", id, label, fmt(o), (hasref ? fmt(r) : "-"), unit, ratio, text, verdict, bar, mark
    }' >>"$RESULT_FILE"
  tail -n 1 "$RESULT_FILE" | awk -F'\t' '{printf "   %s: %s %s (reference %s, ratio %s, goal %s: %s)\n", $2, $3, $5, $4, $6, $7, $8}' >&2
}

figure_work() {
  work="$(mktemp -d /tmp/kivora-bench-XXXXXX)"
  chmod 755 "$work"  # nginx's and PostgreSQL's workers enter it as other users
  pids=()
  trap figure_cleanup EXIT
}
figure_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}

# Waits until the command prints something, for up to SECONDS (default 10); prints it.
wait_output() {
  local seconds="$1" found=""
  shift
  local end=$((SECONDS + seconds))
  while ((SECONDS <= end)); do
    found=$("$@" 2>/dev/null || true)
    [[ -n "$found" ]] && break
    sleep 0.05
  done
  printf '%s' "$found"
}

# A virtual display of the figure's own, and a session bus of its own (without one the window's
# notification service would start a bus that outlives the figure); sets DISPLAY and
# DBUS_SESSION_BUS_ADDRESS.
start_display() {
  local bus
  bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1) || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS="$(head -1 <<<"$bus")"
  pids+=("$(tail -1 <<<"$bus")")
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 5>"$work/display" &
  pids+=($!)
  local display
  display=$(wait_output 10 head -1 "$work/display")
  [[ -n "$display" ]] || fail "Xvfb did not start"
  export DISPLAY=":$display"
}

# A seeded kivora-server on a free loopback port, data in $work/server; sets backend ("…/") and
# server_pid. Extra arguments go to `serve`.
start_demo_server() {
  "$server_bin" seed-demo --data "$work/server" >/dev/null
  "$server_bin" serve --listen 127.0.0.1:0 --data "$work/server" "$@" >/dev/null 2>"$work/server.log" &
  server_pid=$!
  pids+=("$server_pid")
  backend=$(wait_output 20 grep -o -m1 'http://127.0.0.1:[0-9]*/' "$work/server.log")
  [[ -n "$backend" ]] || fail "kivora-server did not start: $(tail -n 3 "$work/server.log")"
}

# The demo patient signed in: prints the session token.
demo_token() {
  source "$root/scripts/lib/sign_in.sh"
  kivora_sign_in "$backend" demo.patient@orvanta.example "$work/server/outbox" || fail "cannot sign the demo patient in"
}

# The top of a perf profile on one line: the share of cpu-clock samples per library, then the
# functions above 1 % (this machine's hardware counters are not needed).
perf_summary() {
  local libraries functions
  libraries=$(perf report -i "$1" --stdio --sort dso --percent-limit 3 2>/dev/null |
    awk '/^ *[0-9.]+%/ {n++; if (n <= 6) printf "%s%s %s", (n > 1 ? ", " : ""), $1, $2}')
  functions=$(perf report -i "$1" --stdio --sort dso,symbol --percent-limit 1 2>/dev/null |
    awk '/^ *[0-9.]+%/ {
         pct = $1; $1 = ""; sub(/^ +/, ""); sub(/ *\[[.k]\] /, " "); sub(/ +- -$/, "")
         # A library without symbols shows addresses: its share is in the line by library.
         if ($2 ~ /^0x[0-9a-f]+$/) next
         # Template arguments say little here and run to hundreds of characters.
         while (gsub(/<[^<>]*>/, "")) {}
         if (length($0) > 90) $0 = substr($0, 1, 87) "..."
         n++
         if (n <= 8) printf "%s%s `%s`", (n > 1 ? ", " : ""), pct, $0}')
  printf 'by library %s; by function %s\n' "${libraries:-none}" "${functions:-none above 1 %}"
}

profile_cmd() {
  local name="$1"
  shift
  if ((profile)) && command -v perf >/dev/null; then
    perf record -q -e cpu-clock -F 2000 -o "$results/profile-$name.data" -- "$@"
    perf_summary "$results/profile-$name.data" >"$results/profile-$name.txt"
    rm -f "$results/profile-$name.data"
  else
    "$@"
  fi
}

profile_pid() {
  local name="$1" pid="$2" seconds="$3"
  ((profile)) && command -v perf >/dev/null || return 0
  perf record -q -e cpu-clock -F 2000 -p "$pid" -o "$results/profile-$name.data" -- sleep "$seconds" >/dev/null 2>&1 || true
  perf_summary "$results/profile-$name.data" >"$results/profile-$name.txt"
  rm -f "$results/profile-$name.data"
}
