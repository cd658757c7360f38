# A notification from `kivora-server admin send-push` (another process) to the running app's
# handler, beside the command's own run from start to exit.
figure_push() {
  figure_work
  local out
  out=$("$build/bench/app/push_latency" --runs $((runs * 3)) --server "$server_bin") || fail "push_latency failed"
  local e2e cmd
  read -r _ e2e cmd < <(grep '^push ' <<<"$out") || fail "push_latency printed no result"
  record push-latency "admin send-push to the app's handler, beside the command alone" "$e2e" "$cmd" ms max 500
}
