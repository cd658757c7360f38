#!/usr/bin/env bash
# A saved user's start against a seeded kivora-server on loopback, with a profile photo stored:
# the time from the program's start until the profile is filled and its photo shown (the app has
# nothing left to wait for from the backend), and how much of it a request was in flight. The
# app reports both itself (KIVORA_REPORT_START); headless, and in the window under Xvfb when
# Xvfb is installed.
#
#   bench/app/profile_start.sh [build-folder]      (default: build)
#
# Environment: RUNS (7). Re-runnable: everything lives in a temp folder removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-7}"
kivora="$build/frontends/kivora"
server_bin="$build/server/kivora-server"
for bin in "$kivora" "$server_bin"; do
  [[ -x "$bin" ]] || { echo "$bin not found; build it first" >&2; exit 1; }
done

source "$root/scripts/lib/demo_env.sh"
bench_work

bench_demo_server "$server_bin"

email="demo.patient@orvanta.example"
# The device signed in before: its session is where the app keeps it.
source "$root/scripts/lib/sign_in.sh"
token=$(kivora_sign_in "$backend" "$email" "$work/server/outbox")
# A photo of about the size the app uploads: a message picture of the demo content.
curl -sf -o "$work/photo.jpg" "${backend}backend/Images/Messages/message-1.jpg"
curl -sf -o /dev/null -H "Authorization: Bearer $token" \
  -F "frameCount=1" -F "file=@$work/photo.jpg;filename=$email.jpg;type=image/jpg" \
  "${backend}backend/UploadImageProfile.php"
mkdir -p "$work/app"
printf '{"Email":"%s"}\n' "$email" >"$work/app/prefs.json"
(umask 077 && printf '%s' "$token" >"$work/app/session-token")

# Prints "total in-flight" in ms from the app's report line on stdin.
figures() { sed -n 's/.*start settled after \([0-9.]*\) ms, \([0-9.]*\) ms of it.*/\1 \2/p'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
summary() {
  local name="$1" file="$2"
  local total inflight
  total=$(cut -d' ' -f1 "$file" | median)
  inflight=$(cut -d' ' -f2 "$file" | median)
  awk -v n="$name" -v t="$total" -v f="$inflight" -v r="$(wc -l <"$file")" \
    'BEGIN {printf "  %-10s %3d runs   start to profile with photo: median %7.1f ms   with a request in flight: %6.1f ms (%.0f%%)\n", n, r, t, f, 100 * f / t}'
}

echo "== $runs starts of a saved user ($email, photo stored) against $backend"
: >"$work/headless.txt"
for _ in $(seq "$runs"); do
  out=$(printf '{"cmd":"settle","timeout":20}\n{"cmd":"log"}\n{"cmd":"exit"}\n' |
        KIVORA_REPORT_START=1 "$kivora" --headless --data-dir "$work/app" --backend "$backend" 2>"$work/err.txt")
  grep -q 'Descargando imagen de perfil' <<<"$out" || { echo "headless: the photo was not shown" >&2; exit 1; }
  figures <"$work/err.txt" >>"$work/headless.txt"
done
summary headless "$work/headless.txt"

if command -v Xvfb >/dev/null; then
  bench_display
  : >"$work/window.txt"
  for _ in $(seq "$runs"); do
    LIBGL_ALWAYS_SOFTWARE=1 KIVORA_UI_SCALE=1 KIVORA_REPORT_START=1 \
      "$kivora" --data-dir "$work/app" --backend "$backend" --screenshot "$work/shot.png" --after 1 \
      2>"$work/err.txt" >/dev/null
    figures <"$work/err.txt" >>"$work/window.txt"
  done
  summary window "$work/window.txt"
else
  echo "  window: skipped (Xvfb is not installed; Debian package xvfb)"
fi
