# Sourced by scripts/run: starts kivora-server on a port the kernel picks and makes sure that the
# server answering there is the process this script started, not some other program.
#
#   source "$root/scripts/lib/demo_server.sh"
#   demo_server_start SERVER_BINARY DATA_DIR LOG_FILE
#     sets demo_server_pid and demo_backend (http://127.0.0.1:PORT/); returns 1 with a reason on
#     stderr when the server does not start, or when what answers is not it.

# The inodes of the sockets listening on 127.0.0.1:$1 (from /proc/net/tcp, port in hex).
listening_socket_inodes() {
  local want
  want=$(printf '0100007F:%04X' "$1")
  awk -v want="$want" 'NR > 1 && $2 == want && $4 == "0A" { print $10 }' /proc/net/tcp
}

# True when process $1 holds a socket listening on 127.0.0.1:$2.
process_owns_port() {
  local pid="$1" port="$2" inode fd
  for inode in $(listening_socket_inodes "$port"); do
    for fd in /proc/"$pid"/fd/*; do
      [[ "$(readlink "$fd" 2>/dev/null)" == "socket:[$inode]" ]] && return 0
    done
  done
  return 1
}

# The status code of GET $2 on 127.0.0.1:$1, or nothing.
http_status() {
  local port="$1" path="$2" line
  exec 7<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null || return 0
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >&7
  IFS=' ' read -r -t 5 _ line _ <&7 || true
  exec 7<&- 7>&-
  printf '%s' "$line"
}

demo_server_start() {
  local server_bin="$1" data="$2" log="$3" port=""
  # Port 0: the server binds first and names the port it got, so no other program can be on it.
  "$server_bin" serve --listen 127.0.0.1:0 --data "$data" >/dev/null 2>"$log" &
  demo_server_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's|^kivora-server: listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log" | head -1)
    [[ -n "$port" ]] && break
    kill -0 "$demo_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$port" ]]; then
    echo "scripts/run: kivora-server did not start; its log ($log):" >&2
    cat "$log" >&2
    return 1
  fi
  if ! kill -0 "$demo_server_pid" 2>/dev/null || ! process_owns_port "$demo_server_pid" "$port"; then
    echo "scripts/run: 127.0.0.1:$port is not held by the kivora-server started here (pid $demo_server_pid)" >&2
    return 1
  fi
  local status
  status=$(http_status "$port" /healthz)
  if [[ "$status" != 200 ]]; then
    echo "scripts/run: kivora-server on 127.0.0.1:$port does not answer /healthz (got '${status:-nothing}'); its log ($log):" >&2
    cat "$log" >&2
    return 1
  fi
  demo_backend="http://127.0.0.1:$port/"
}
