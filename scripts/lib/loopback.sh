# Sourced by the benchmark scripts: a free loopback port, and a wait for a URL to answer.
#
#   source "$root/scripts/lib/loopback.sh"
#   port="$(free_port)"
#   wait_for http://127.0.0.1:$port/healthz   # up to 10 s; exits the script when nothing answers

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for() {
  for _ in $(seq 200); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "nothing answers at $1" >&2
  exit 1
}
