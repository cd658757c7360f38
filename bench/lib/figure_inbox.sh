# The inbox load of 50 messages from kivora-server, beside the sum of the same 51 requests made one
# at a time (the floor of a load that fetches the pictures one after another).
figure_inbox() {
  figure_work
  local out
  out=$(profile_cmd inbox "$build/bench/app/inbox_load" --runs "$runs" --server "$server_bin") || fail "inbox_load failed"
  printf '%s\n' "$out" | sed 's/^/   /' >&2
  local line
  line=$(grep '^result ' <<<"$out") || fail "inbox_load printed no result"
  local load sum worst
  read -r _ load sum worst <<<"$line"
  record inbox-load "the 50-message inbox load, beside its 51 single round trips" "$load" "$sum" ms max-ratio 1.1
  record inbox-frame "the longest frame during the inbox load, beside a 60 Hz frame" "$worst" 16.7 ms max 16.7
}
