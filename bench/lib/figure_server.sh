# kivora-server under wrk on loopback: Messages and GetProfile (with a session) beside the
# server's own trivial route /healthz, and /healthz and a message picture beside nginx serving
# the same bytes from disk, with as many workers as the server has I/O threads. Ours and nginx
# alternate, RUNS rounds of DURATION each (median).
source "$root/scripts/lib/loopback.sh"
source "$root/scripts/lib/nginx_static.sh"
figure_server() {
  figure_work
  local threads=$(( $(nproc) / 2 ))
  ((threads > 4)) && threads=4
  ((threads < 1)) && threads=1
  local connections=64 duration="${WRK_DURATION:-4s}"
  start_demo_server --io-threads "$threads"
  local base="${backend%/}" token picture
  token=$(demo_token)
  picture="$(curl -sf -d 'Language=English' "$base/backend/Messages.php?" | awk -F'[*][;][*]' '{print $3}')"
  [[ -n "$picture" ]] || fail "Messages lists no picture"

  # nginx with everything of its own in the temp folder, on loopback, for this figure only.
  local www="$work/www" nport
  mkdir -p "$www/backend/Images/Messages" "$work/nginx"
  curl -sf -o "$www/backend/Images/Messages/$picture.jpg" "$base/backend/Images/Messages/$picture.jpg"
  curl -sf -o "$www/healthz" "$base/healthz"
  chmod -R a+rX "$www"
  nport=$(free_port)
  nginx_static_conf "$work/nginx" "$nport" "$www" "$threads" off 'image/jpeg jpg; text/plain healthz;'
  /usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" </dev/null >/dev/null 2>"$work/nginx/stderr.log" &
  pids+=($!)
  local nbase="http://127.0.0.1:$nport"
  wait_output 10 curl -sf "$nbase/healthz" >/dev/null || fail "nginx did not start: $(cat "$work/nginx/stderr.log")"

  cat >"$work/messages.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "Language=English"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA
  cat >"$work/profile.lua" <<LUA
wrk.method = "POST"
wrk.body = "IdEmail=demo.patient%40orvanta.example"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Authorization"] = "Bearer $token"
LUA
  # Each target answers 200 with a body before it is loaded: a 401 or an empty list would be
  # measured as fast as it is wrong.
  check() {
    local name="$1" url="$2" args=(-s -o "$work/body-$name" -w '%{http_code}')
    [[ "$name" == messages ]] && args+=(-d Language=English)
    [[ "$name" == get-profile ]] && args+=(-H "Authorization: Bearer $token" -d IdEmail=demo.patient%40orvanta.example)
    local code
    code=$(curl "${args[@]}" "$url")
    [[ "$code" == 200 && -s "$work/body-$name" ]] || fail "$name: $url answered $code with $(stat -c %s "$work/body-$name") bytes"
    [[ "$name" != get-profile ]] || grep -q demo.patient "$work/body-$name" || fail "get-profile: not the demo patient's profile"
    stat -c %s "$work/body-$name" >"$work/size-$name"
  }
  declare -A url script
  url[healthz]="$base/healthz"
  url[messages]="$base/backend/Messages.php?"; script[messages]="$work/messages.lua"
  url[get-profile]="$base/backend/GetProfile.php?"; script[get-profile]="$work/profile.lua"
  url[picture]="$base/backend/Images/Messages/$picture.jpg"
  url[nginx-healthz]="$nbase/healthz"
  url[nginx-picture]="$nbase/backend/Images/Messages/$picture.jpg"
  local name
  for name in healthz messages get-profile picture nginx-healthz nginx-picture; do
    check "$name" "${url[$name]}"
  done
  # One run of wrk: requests per second, after checking that every answer was a 2xx and that the
  # bytes per answer cover the body.
  wrk_once() {
    local name="$1" out
    out=$(wrk -t2 -c"$connections" -d"$duration" ${script[$name]:+-s "${script[$name]}"} "${url[$name]}") || fail "wrk failed on $name"
    printf '%s\n' "$out" >>"$work/wrk-$name.txt"
    ! grep -qE 'Non-2xx|Socket errors: connect [1-9]|read [1-9]' <<<"$out" || fail "$name: $(grep -E 'Non-2xx|Socket errors' <<<"$out")"
    awk -v size="$(cat "$work/size-$name")" -v name="$name" '
      function bytes(v) { u = v; sub(/[0-9.]+/, "", u); v += 0
        return v * (u == "KB" ? 1024 : u == "MB" ? 1048576 : u == "GB" ? 1073741824 : 1) }
      /^Requests\/sec:/ { rps = $2 }
      /^Transfer\/sec:/ { tps = bytes($2) }
      END {
        if (rps <= 0 || tps / rps < size) { printf "%s: %s req/s but %.0f bytes a request for a %d-byte body\n", name, rps, (rps > 0 ? tps / rps : 0), size > "/dev/stderr"; exit 1 }
        print rps }' <<<"$out"
  }
  for name in healthz picture nginx-picture; do wrk -t2 -c"$connections" -d1s "${url[$name]}" >/dev/null; done  # warm-up
  declare -A samples
  local round
  for round in $(seq "$runs"); do
    for name in healthz messages get-profile picture nginx-healthz nginx-picture; do
      samples[$name]+="$(wrk_once "$name") " || fail "$name"
    done
    if ((round == 1)); then
      # The server's profile while wrk fetches the picture (bench/run --profile).
      (wrk -t2 -c"$connections" -d6s "${url[picture]}" >/dev/null &)
      profile_pid server-picture "$server_pid" 5
      ((profile)) && sleep 1.5
    fi
  done
  m() { tr ' ' '\n' <<<"${samples[$1]}" | grep . | median; }
  say "   wrk: 2 threads, $connections connections, $duration, $runs rounds; server --io-threads $threads, nginx $threads workers, picture $(cat "$work/size-picture") bytes"
  record server-messages "Messages req/s, beside /healthz" "$(m messages)" "$(m healthz)" req/s min-ratio 0.8
  record server-profile "GetProfile req/s with a session, beside /healthz" "$(m get-profile)" "$(m healthz)" req/s none -
  record server-healthz "/healthz req/s, beside nginx serving the same bytes" "$(m healthz)" "$(m nginx-healthz)" req/s none -
  record server-picture "a message picture req/s, beside nginx serving the same file" "$(m picture)" "$(m nginx-picture)" req/s min-ratio 0.8
}
