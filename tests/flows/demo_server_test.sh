#!/usr/bin/env bash
# scripts/run's demo server start: it accepts the server it started, and refuses a start whose
# named port is answered by another program (here another kivora-server, which answers /healthz
# just as well) or whose program ends without naming one.
#   demo_server_test.sh KIVORA_SERVER_BINARY
set -euo pipefail
server_bin="$1"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/demo_server.sh"
source "$root/tests/support/scratch.sh"

"$server_bin" seed-demo --data "$scratch/server" >/dev/null

# The real start.
demo_server_start "$server_bin" "$scratch/server" "$scratch/real.log" || fail "the server it started was refused"
pids+=("$demo_server_pid")
real_port=${demo_backend#http://127.0.0.1:}
real_port=${real_port%/}
[[ "$(http_status "$real_port" /healthz)" == 200 ]] || fail "$demo_backend does not answer /healthz"

# Programs that are not the server they claim to be: each gets the log and must be refused.
cat >"$scratch/impostor" <<SCRIPT
#!/usr/bin/env bash
echo "kivora-server: listening on http://127.0.0.1:$real_port/ with data in nowhere" >&2
exec sleep 60
SCRIPT
cat >"$scratch/ends-at-once" <<'SCRIPT'
#!/usr/bin/env bash
echo "kivora-server: cannot open the data folder" >&2
exit 1
SCRIPT
chmod +x "$scratch/impostor" "$scratch/ends-at-once"

while read -r program expected; do
  demo_server_pid=""
  demo_backend=""
  if demo_server_start "$scratch/$program" "$scratch/server" "$scratch/$program.log" 2>"$scratch/$program.err"; then
    pids+=("$demo_server_pid")
    fail "$program was taken for the server ($demo_backend)"
  fi
  [[ -n "$demo_server_pid" ]] && pids+=("$demo_server_pid")
  [[ -z "$demo_backend" ]] || fail "$program left a backend address: $demo_backend"
  grep -q "$expected" "$scratch/$program.err" || fail "$program: no \"$expected\" in: $(cat "$scratch/$program.err")"
done <<'CASES'
impostor is not held by the kivora-server started here
ends-at-once did not start
CASES

echo "ok: the demo server start takes only the server it started"
