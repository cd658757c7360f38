# A patient's latency (p99 over its requests to /healthz, Messages and a picture, a new connection
# each) while slow-loris and idle connections are held, beside the same with no load; then while
# 10,000 devices long-poll, beside no polls; and the server's memory holding the connections,
# beside at rest. One run of bench/server/abuse_bench (its p99 is itself taken over RUNS x 300
# requests per case).
figure_abuse() {
  figure_work
  local out
  out=$(profile_cmd abuse "$build/bench/server/abuse_bench" --requests $((runs * 300)) --hold "${ABUSE_HOLD:-5}" \
         --server "$server_bin") || fail "abuse_bench failed"
  printf '%s\n' "$out" >"$results/abuse.out"
  # row TEXT: "answered p50 p99 max failed" of the latency row whose name starts with TEXT.
  row() { awk -v t="$1" 'index($0, "  " t) == 1 { split(substr($0, length(t) + 3), f, " "); print f[1], f[2], f[3], f[4], f[5]; exit }' <<<"$out"; }
  latency() {
    local answered p50 p99 max failed
    read -r answered p50 p99 max failed < <(row "$1") || fail "abuse_bench printed no row \"$1\""
    ((answered > 0)) || fail "abuse: no request of \"$1\" was answered"
    ((failed == 0)) || say "   abuse: $failed requests of \"$1\" failed"
    echo "$p99"
  }
  local quiet loaded nopolls polls
  quiet=$(latency "no load, new connection each")
  loaded=$(latency "$(grep -oE '[0-9]+ slow-loris \+ [0-9]+ idle, new connection each' <<<"$out" | head -1)")
  nopolls=$(latency "no polls, new connection each")
  polls=$(latency "$(grep -oE '[0-9]+ polls, new connection each' <<<"$out" | head -1)")
  record abuse-p99 "a patient's p99 under held hostile connections, beside no load" "$loaded" "$quiet" ms max 100
  record abuse-polls "a patient's p99 while 10,000 devices long-poll, beside no polls" "$polls" "$nopolls" ms max 100
  local rest holding
  rest=$(awk '/^  at rest / {print $(NF - 2)}' <<<"$out")
  holding=$(awk '/^  holding / {print $(NF - 2)}' <<<"$out")
  record abuse-memory "server VmRSS holding the hostile connections, beside at rest" "$holding" "$rest" MiB none -
}
