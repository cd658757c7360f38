#!/usr/bin/env bash
# A push notification on a desktop that runs a notification service: the window hands the
# notification to the service instead of drawing its banner, and invoking the notification's
# default action (what a click on it does) opens the freshly loaded inbox. Everything is the
# test's own: a virtual display, a D-Bus session bus, a notification daemon (dunst) on both, and a
# seeded kivora-server on loopback.
#
#   desktop_notification_test.sh KIVORA KIVORA_SERVER
#
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail

kivora="$1"
server_bin="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in Xvfb dbus-daemon dunst dunstctl curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
source "$root/scripts/lib/demo_env.sh"
source "$root/scripts/lib/sign_in.sh"

fail() {
  echo "FAILED: $*" >&2
  # Where the service keeps the notification: shown, waiting to be shown, or in its history.
  echo "--- the notification service's counts" >&2
  dunstctl count >&2 || true
  echo "--- the app's log" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}
# Waits up to 20 s (a loaded machine runs the window slowly) until the command succeeds.
eventually() {
  for _ in $(seq 400); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

bench_work
bench_display
bench_demo_server "$server_bin"

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid"
pids+=("$(cat "$work/bus.pid")")
DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
export DBUS_SESSION_BUS_ADDRESS
# The service's own settings, not the machine's: no notification times out before the test has
# seen it and invoked it, however slowly a loaded machine runs.
cat >"$work/dunstrc" <<'CONF'
[global]
    idle_threshold = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
CONF
dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
eventually dunstctl is-paused || fail "dunst did not start"

email="demo.patient@orvanta.example"
token=$(kivora_sign_in "$backend" "$email" "$work/server/outbox") || fail "cannot sign the device in"
mkdir -p "$work/app"
printf '{"Email":"%s"}\n' "$email" >"$work/app/prefs.json"
(umask 077 && printf '%s' "$token" >"$work/app/session-token")

LIBGL_ALWAYS_SOFTWARE=1 KIVORA_UI_SCALE=1 "$kivora" --data-dir "$work/app" --backend "$backend" --verbose \
  >/dev/null 2>"$work/app.log" &
app=$!
pids+=("$app")
eventually grep -q "push client: waiting for notifications" "$work/app.log" ||
  fail "the app did not start polling for notifications"

"$server_bin" admin send-push --data "$work/server" --body "Your results are in" >/dev/null
eventually grep -q "HandleNotificationReceived: Your results are in" "$work/app.log" ||
  fail "the notification did not reach the app"
eventually test "$(dunstctl count displayed)" -ge 1 || fail "the notification service shows nothing"
grep -q "notifications show in the window" "$work/app.log" && fail "the window fell back to its banner"

# The notification's default action, as a click on it.
dunstctl action 0
eventually grep -q "HandleNotificationOpened: Your results are in" "$work/app.log" ||
  fail "invoking the notification did not open it in the app"
eventually grep -q "Entra a load messages" "$work/app.log" || fail "the inbox was not loaded"
kill -0 "$app" 2>/dev/null || fail "the app ended"
echo "ok: the desktop notification opened the inbox"
