# Sourced by the benchmark and test scripts: a work folder removed at exit with the processes
# started in it, a virtual display of their own, and a seeded kivora-server on a free loopback port.
#
#   source "$root/scripts/lib/demo_env.sh"
#   bench_work                       # sets work; kills what bench_start recorded, removes work at exit
#   bench_display                    # sets DISPLAY (Xvfb picks a free number) for the window
#   bench_demo_server SERVER_BINARY  # seeds work/server and serves it; sets backend to its base address

bench_work() {
  work="$(mktemp -d)"
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Waits until the command prints something, for up to 5 s; prints it.
bench_wait_for() {
  local found=""
  for _ in $(seq 100); do
    found=$("$@" 2>/dev/null || true)
    [[ -n "$found" ]] && break
    sleep 0.05
  done
  printf '%s' "$found"
}

bench_display() {
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 5>"$work/display" &
  pids+=($!)
  local display
  display=$(bench_wait_for head -1 "$work/display")
  [[ -n "$display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display"
}

bench_demo_server() {
  local server_bin="$1"
  "$server_bin" seed-demo --data "$work/server" >/dev/null
  "$server_bin" serve --listen 127.0.0.1:0 --data "$work/server" >/dev/null 2>"$work/server.log" &
  pids+=($!)
  backend=$(bench_wait_for grep -o -m1 'http://127.0.0.1:[0-9]*/' "$work/server.log")
  [[ -n "$backend" ]] || { echo "kivora-server did not start" >&2; exit 1; }
}
