# The server's memory while 4,000 photo uploads stall before their body ends, as deployed (each
# answered 401 from its head) and with every body admitted up to the body budget, beside the
# server at rest. One run of bench/server/upload_bench.
figure_upload() {
  figure_work
  local out connections="${UPLOAD_CONNECTIONS:-4000}"
  out=$("$build/bench/server/upload_bench" --connections "$connections" --server "$server_bin") || fail "upload_bench failed"
  printf '%s\n' "$out" >"$results/upload.out"
  local lines
  lines=$(grep 'stalled uploads: RSS idle' <<<"$out") || fail "upload_bench printed no result"
  (($(wc -l <<<"$lines") == 2)) || fail "upload_bench printed $(wc -l <<<"$lines") results, not 2"
  local deployed anonymous
  deployed=$(head -1 <<<"$lines")
  anonymous=$(tail -1 <<<"$lines")
  grep -q " 401 $connections\$" <<<"$deployed" || fail "as deployed, not every upload was answered 401: $deployed"
  held() { sed -n 's/.*held *\([0-9.]*\) MiB.*/\1/p' <<<"$1"; }
  idle() { sed -n 's/.*RSS idle *\([0-9.]*\) MiB.*/\1/p' <<<"$1"; }
  record upload-deployed "server VmRSS under $connections stalled uploads without a session, beside at rest" \
    "$(held "$deployed")" "$(idle "$deployed")" MiB none -
  record upload-admitted "the same with every body admitted (budget 64 MiB), beside at rest" \
    "$(held "$anonymous")" "$(idle "$anonymous")" MiB none -
}
