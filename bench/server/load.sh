#!/usr/bin/env bash
# Load run of kivora-server on loopback with wrk: 64 connections for 10 seconds per target.
# Compares Messages, GetProfile and a message picture with the server's trivial /healthz route
# (the HTTP framework's ceiling) and with nginx serving the same picture file from disk.
#
#   bench/server/load.sh [path/to/kivora-server]
#
# Environment: CONNECTIONS (64), DURATION (10s), THREADS (wrk threads, default 4).
# Installs wrk and nginx-light with apt-get when they are missing. Re-runnable: everything
# lives in a temp folder that is removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
connections="${CONNECTIONS:-64}"
duration="${DURATION:-10s}"
threads="${THREADS:-4}"

binary="${1:-}"
if [[ -z "$binary" ]]; then
  for candidate in "$root/build/server/kivora-server" "$root/build-server/server/kivora-server"; do
    if [[ -x "$candidate" ]]; then binary="$candidate"; break; fi
  done
fi
if [[ -z "$binary" || ! -x "$binary" ]]; then
  echo "kivora-server not found; build it first (cmake --build build --target kivora-server)" >&2
  echo "or pass its path: $0 path/to/kivora-server" >&2
  exit 1
fi

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
if (( ${#missing[@]} )); then
  echo "installing ${missing[*]}"
  sudo_cmd=()
  (( EUID == 0 )) || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d /tmp/kivora-bench-XXXXXX)"
# nginx workers may run as another user and must read the picture folder.
chmod 755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

source "$root/scripts/lib/loopback.sh"
source "$root/scripts/lib/nginx_static.sh"

echo "seeding demo content into $work/data"
"$binary" seed-demo --data "$work/data" >/dev/null
kport="$(free_port)"
"$binary" serve --listen "127.0.0.1:$kport" --data "$work/data" ${SERVER_ARGS:-} >"$work/access.log" 2>"$work/server.log" &
server_pid=$!
base="http://127.0.0.1:$kport"
wait_for "$base/healthz"

picture="$(curl -sf -d 'Language=English' "$base/backend/Messages.php?" | awk -F'[*][;][*]' '{print $3}')"
mkdir -p "$work/www/backend/Images/Messages"
curl -sf -o "$work/www/backend/Images/Messages/$picture.jpg" "$base/backend/Images/Messages/$picture.jpg"

nport="$(free_port)"
mkdir -p "$work/nginx"
nginx_static_conf "$work/nginx" "$nport" "$work/www" auto "$work/nginx/access.log" 'image/jpeg jpg;'
"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/stderr.log" &
nginx_pid=$!
wait_for "http://127.0.0.1:$nport/backend/Images/Messages/$picture.jpg"

cat >"$work/messages.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "Language=English"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA
# The profile is read as the demo patient's app reads it, with its session.
source "$root/scripts/lib/sign_in.sh"
token="$(kivora_sign_in "$base/" demo.patient@orvanta.example "$work/data/outbox")"
cat >"$work/profile.lua" <<LUA
wrk.method = "POST"
wrk.body = "IdEmail=demo.patient%40orvanta.example"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Authorization"] = "Bearer $token"
LUA

declare -A rps p99
run() {
  local name="$1" url="$2" script="${3:-}"
  local args=(-t"$threads" -c"$connections" -d"$duration" --latency)
  [[ -n "$script" ]] && args+=(-s "$script")
  local out
  out="$(wrk "${args[@]}" "$url")"
  echo "$out" >"$work/wrk-$name.txt"
  rps[$name]="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99[$name]="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  local errors
  errors="$(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)"
  printf '  %-22s %12s req/s   p99 %8s %s\n' "$name" "${rps[$name]}" "${p99[$name]}" "$errors"
}

# Warm-up: worker threads, connection pool and picture cache are hot before anything counts.
wrk -t"$threads" -c"$connections" -d2s "$base/healthz" >/dev/null
wrk -t"$threads" -c"$connections" -d2s "$base/backend/Images/Messages/$picture.jpg" >/dev/null
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$nport/backend/Images/Messages/$picture.jpg" >/dev/null

echo "wrk: $connections connections, $duration, $threads threads, $(nproc) cores"
run healthz "$base/healthz"
run messages "$base/backend/Messages.php?" "$work/messages.lua"
run get-profile "$base/backend/GetProfile.php?" "$work/profile.lua"
run picture "$base/backend/Images/Messages/$picture.jpg"
run nginx-picture "http://127.0.0.1:$nport/backend/Images/Messages/$picture.jpg"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "picture kivora/nginx:   $(ratio "${rps[picture]}" "${rps[nginx-picture]}")   (aim >= 0.5)"
echo "messages/healthz:       $(ratio "${rps[messages]}" "${rps[healthz]}")   (aim >= 0.8)"
echo "get-profile/healthz:    $(ratio "${rps[get-profile]}" "${rps[healthz]}")"
echo "picture size:           $(stat -c %s "$work/www/backend/Images/Messages/$picture.jpg") bytes"
