#!/usr/bin/env bash
# Scale-out run: requests per second for Messages, GetProfile (with a session) and a message
# picture through nginx, in one run on loopback, for
#   1. one kivora-server on SQLite,
#   2. one kivora-server on PostgreSQL,
#   3. two kivora-server instances sharing that PostgreSQL database,
# each behind the configuration `kivora-server nginx-config` generates.
#
#   bench/server/scale_out.sh [path/to/kivora-server]
#
# On one machine a second instance adds no processors, so every process is pinned to cores of
# its own (taskset): each instance to PER_INSTANCE cores (2 on 15 cores, up to 4 on a larger
# machine), nginx, PostgreSQL and wrk to others. The ratio two/one then shows what a second
# machine would add. On a smaller machine it pins fewer cores per instance; below 8 cores it
# says so and stops. Environment: CONNECTIONS (128), DURATION (10s), PER_INSTANCE (cores per instance).
# Installs wrk and nginx with apt-get when they are missing; everything it starts lives in a
# temp folder that is removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
connections="${CONNECTIONS:-128}"
duration="${DURATION:-10s}"

binary="${1:-$root/build/server/kivora-server}"
if [[ ! -x "$binary" ]]; then
  echo "kivora-server not found at $binary; build it first (cmake --build build --target kivora-server)" >&2
  exit 1
fi

cores=$(nproc)
# nginx, PostgreSQL and wrk get cores of their own, enough that the instances, not the front,
# set the pace: 4, 3 and 4 of them from 15 cores up, 2 each below.
if ((cores >= 15)); then nginx_n=4 pg_n=3 wrk_n=4; else nginx_n=2 pg_n=2 wrk_n=2; fi
others=$((nginx_n + pg_n + wrk_n))
if ((cores < others + 2)); then
  echo "scale-out: needs at least $((others + 2)) cores (one per instance beside nginx, PostgreSQL and wrk); this machine has $cores: skipped"
  exit 0
fi
per="${PER_INSTANCE:-$(((cores - others) / 2))}"
((per > 4)) && [[ -z "${PER_INSTANCE:-}" ]] && per=4
((2 * per + others <= cores)) || { echo "PER_INSTANCE=$per does not fit $cores cores" >&2; exit 1; }
span() { seq -s, "$1" "$(($1 + $2 - 1))"; }
first_cores="$(span 0 "$per")"
second_cores="$(span "$per" "$per")"
nginx_cores="$(span $((2 * per)) "$nginx_n")"
pg_cores="$(span $((2 * per + nginx_n)) "$pg_n")"
wrk_cores="$(span $((2 * per + nginx_n + pg_n)) "$wrk_n")"

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[[ -x /usr/sbin/nginx ]] || command -v nginx >/dev/null || missing+=(nginx)
if ((${#missing[@]})); then
  echo "installing ${missing[*]}"
  sudo_cmd=()
  ((EUID == 0)) || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d /tmp/kivora-scale-XXXXXX)"
chmod 755 "$work"  # nginx's workers run as nobody and enter its folder
pids=()
source "$root/scripts/lib/pg_cluster.sh"
source "$root/scripts/lib/sign_in.sh"
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pg_cluster_stop "$work" >/dev/null 2>&1 || true
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

source "$root/scripts/lib/loopback.sh"

echo "starting PostgreSQL on cores $pg_cores"
pg_url="$(pg_cluster_start "$work")"
# The postmaster's children inherit its affinity; pin every process of the cluster.
for pid in $(pgrep -f "$(readlink -f "$work/cluster")/data" || true); do
  taskset -a -p -c "$pg_cores" "$pid" >/dev/null 2>&1 || true
done

"$binary" seed-demo --data "$work/sqlite" >/dev/null
"$binary" seed-demo --data "$work/pg" --db "$pg_url" >/dev/null

# Starts one instance pinned to CORES on DATA (and DB), records its pid; sets `port` to its port.
start_instance() {
  local cores="$1" data="$2" db="${3:-}" count
  port="$(free_port)"
  count=$(tr ',' '\n' <<<"$cores" | wc -l)
  local args=(serve --listen "127.0.0.1:$port" --data "$data" --io-threads "$count" --trusted-proxy 127.0.0.1)
  [[ -n "$db" ]] && args+=(--db "$db")
  taskset -c "$cores" "$binary" "${args[@]}" >/dev/null 2>>"$work/instances.log" &
  pids+=($!)
  wait_for "http://127.0.0.1:$port/healthz"
}

# Starts nginx on cores of its own in front of the given instance ports; sets `front` to its port.
start_nginx() {
  local folder instances=()
  front="$(free_port)"
  folder="$work/nginx-$front"
  mkdir -p "$folder"
  chmod 755 "$folder"
  for instance in "$@"; do instances+=(--instance "127.0.0.1:$instance"); done
  "$binary" nginx-config --listen "127.0.0.1:$front" "${instances[@]}" --standalone "$folder" \
    --worker-processes "$nginx_n" >"$folder/nginx.conf"
  taskset -c "$nginx_cores" "$nginx_bin" -c "$folder/nginx.conf" -p "$folder" -g 'daemon off;' \
    </dev/null >/dev/null 2>"$folder/stderr.log" &
  pids+=($!)
  wait_for "http://127.0.0.1:$front/healthz"
}

stop_started() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${pids[@]}" 2>/dev/null || true
  pids=()
}

cat >"$work/messages.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "Language=English"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA

declare -A rps
# run CONFIGURATION TARGET URL [SCRIPT]
run() {
  local config="$1" target="$2" url="$3" script="${4:-}" out
  local args=(-t"$wrk_n" -c"$connections" -d"$duration" --latency)
  [[ -n "$script" ]] && args+=(-s "$script")
  taskset -c "$wrk_cores" wrk -t"$wrk_n" -c"$connections" -d2s ${script:+-s "$script"} "$url" >/dev/null  # warm-up
  out="$(taskset -c "$wrk_cores" wrk "${args[@]}" "$url")"
  echo "$out" >"$work/wrk-$config-$target.txt"
  rps[$config/$target]="$(awk '/^Requests\/sec:/ {printf "%.0f", $2}' <<<"$out")"
  local errors
  errors="$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr '\n' ' ' || true)"
  printf '  %-14s %-12s %10s req/s  p99 %8s %s\n' "$config" "$target" "${rps[$config/$target]}" \
    "$(awk '$1 == "99%" {print $2}' <<<"$out")" "$errors"
}

# measure CONFIGURATION DATA FRONT_PORT: the three targets through nginx.
measure() {
  local config="$1" data="$2" base="http://127.0.0.1:$3" token picture
  token="$(kivora_sign_in "$base/" demo.patient@orvanta.example "$data/outbox")"
  cat >"$work/profile-$config.lua" <<LUA
wrk.method = "POST"
wrk.body = "IdEmail=demo.patient%40orvanta.example"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Authorization"] = "Bearer $token"
LUA
  picture="$(curl -sf -d 'Language=English' "$base/backend/Messages.php?" | awk -F'[*][;][*]' '{print $3}')"
  run "$config" messages "$base/backend/Messages.php?" "$work/messages.lua"
  run "$config" get-profile "$base/backend/GetProfile.php?" "$work/profile-$config.lua"
  run "$config" picture "$base/backend/Images/Messages/$picture.jpg"
}

echo "wrk: $connections connections, $duration, $wrk_n threads on cores $wrk_cores; nginx on $nginx_cores;"
echo "instances: $per cores each ($first_cores and $second_cores) of $cores"

start_instance "$first_cores" "$work/sqlite"
start_nginx "$port"
measure sqlite-1 "$work/sqlite" "$front"
stop_started

start_instance "$first_cores" "$work/pg" "$pg_url"
start_nginx "$port"
measure postgresql-1 "$work/pg" "$front"
stop_started

start_instance "$first_cores" "$work/pg" "$pg_url"
one="$port"
start_instance "$second_cores" "$work/pg" "$pg_url"
start_nginx "$one" "$port"
measure postgresql-2 "$work/pg" "$front"

# Push across instances: a device long-polls the first instance; `admin send-push`, another
# process on the shared database, queues a notification; how long until the poll answers.
app=00000000-0000-4000-8000-000000000000
device="$(curl -sf -d "app_id=$app" "http://127.0.0.1:$one/push/register")"
latencies=()
ack=0
for _ in $(seq 10); do
  curl -sf "http://127.0.0.1:$one/push/poll?app_id=$app&device_id=$device&ack=$ack&wait=20" >"$work/poll.json" &
  poll=$!
  sleep 0.5  # the poll is waiting in the hub
  sent=$(date +%s%N)
  "$binary" admin send-push --db "$pg_url" --body "Your results are in" >/dev/null
  queued=$(date +%s%N)
  wait "$poll"
  answered=$(date +%s%N)
  ack="$(grep -o '"id":[0-9]*' "$work/poll.json" | tail -1 | cut -d: -f2)"
  [[ -n "$ack" ]] || { echo "the poll answered without the notification" >&2; exit 1; }
  # From the admin command's start (it opens the database, then queues) to the poll's answer,
  # and from the command's end (the notification committed) to the answer.
  latencies+=("$(( (answered - sent) / 1000000 )) $(( (answered - queued) / 1000000 ))")
done
stop_started

echo
printf '| %-12s | %14s | %14s | %14s | %9s |\n' target "SQLite, 1" "PostgreSQL, 1" "PostgreSQL, 2" "two / one"
printf '|%s|%s|%s|%s|%s|\n' "--------------" "----------------" "----------------" "----------------" "-----------"
for target in messages get-profile picture; do
  printf '| %-12s | %14s | %14s | %14s | %9s |\n' "$target" "${rps[sqlite-1/$target]}" \
    "${rps[postgresql-1/$target]}" "${rps[postgresql-2/$target]}" \
    "$(awk -v a="${rps[postgresql-2/$target]}" -v b="${rps[postgresql-1/$target]}" 'BEGIN { printf "%.2f", a / b }')"
done
echo "(requests per second through nginx; $per cores per instance, $cores cores in all)"
sorted="$(printf '%s\n' "${latencies[@]}" | sort -n)"
echo
echo "push across instances, 10 notifications queued by admin send-push while a poll waits on the other instance:"
echo "  from the command's start to the poll's answer: min $(head -1 <<<"$sorted" | cut -d' ' -f1) ms, median $(sed -n 5p <<<"$sorted" | cut -d' ' -f1) ms, max $(tail -1 <<<"$sorted" | cut -d' ' -f1) ms"
echo "  from the command's end to the poll's answer: median $(cut -d' ' -f2 <<<"$sorted" | sort -n | sed -n 5p) ms"
