#!/usr/bin/env bash
# The window under Xvfb with Mesa's software OpenGL, against a seeded kivora-server on loopback,
# as a saved user (so it opens on the main menu):
#   - time from start to the first presented frame (the window reports it; RUNS starts, median);
#   - CPU used by the window left open on the main menu for IDLE seconds, in % of one core;
#   - peak resident memory of the window (VmHWM) over that run, and how much of it is mapped
#     files: with Mesa's llvmpipe that is mostly LLVM's code, shared and outside our control.
#
#   bench/desktop/window.sh [build-folder]      (default: build)
#
# Environment: RUNS (5), IDLE (10). Re-runnable: everything lives in a temp folder that is
# removed at the end; the server and the display are stopped.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-5}"
idle="${IDLE:-10}"
kivora="$build/frontends/kivora"
server_bin="$build/server/kivora-server"
for bin in "$kivora" "$server_bin"; do
  if [[ ! -x "$bin" ]]; then
    echo "$bin not found; build it first (cmake --build $build --target kivora kivora-server)" >&2
    exit 1
  fi
done
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (Debian package xvfb)" >&2; exit 1; }

source "$root/scripts/lib/demo_env.sh"
bench_work

bench_display
export LIBGL_ALWAYS_SOFTWARE=1 KIVORA_UI_SCALE=1

bench_demo_server "$server_bin"

mkdir -p "$work/app"
printf '{"Email":"demo.patient@orvanta.example"}\n' >"$work/app/prefs.json"

echo "== start to first presented frame ($runs starts)"
times=()
for i in $(seq "$runs"); do
  ms=$(KIVORA_REPORT_FIRST_FRAME=1 "$kivora" --data-dir "$work/app" --backend "$backend" \
         --screenshot "$work/shot.png" --after 0.2 2>&1 | sed -n 's/.*first frame presented after \([0-9.]*\) ms.*/\1/p')
  times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "   runs: ${times[*]} ms; median $median ms"

echo "== idle on the main menu for $idle s"
"$kivora" --data-dir "$work/app" --backend "$backend" 2>"$work/window.log" &
window=$!
pids+=("$window")
sleep 3  # start-up, the menu's arrival and its first frames
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$window/stat"; }
before=$(cpu)
sleep "$idle"
after=$(cpu)
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$window/status")
anon=$(awk '/RssAnon/ {print $2}' "/proc/$window/status")
file=$(awk '/RssFile/ {print $2}' "/proc/$window/status")
kill "$window"
awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$idle" \
  'BEGIN {printf "   CPU: %.2f%% of one core (%d ticks of 1/%d s in %d s)\n", (a - b) / t / s * 100, a - b, t, s}'
awk -v k="$hwm" -v a="$anon" -v f="$file" \
  'BEGIN {printf "== peak resident memory: %.1f MB (at the end: %.1f MB anonymous, %.1f MB mapped files such as the OpenGL driver)\n", k / 1024, a / 1024, f / 1024}'
