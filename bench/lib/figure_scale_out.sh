# Two kivora-server instances sharing one PostgreSQL database behind nginx, beside one, each
# pinned to cores of its own (bench/server/scale_out.sh); on a machine with too few cores for the
# pinning the figure is left out, and says so.
figure_scale_out() {
  figure_work
  local out
  out=$(CONNECTIONS=128 DURATION="${WRK_DURATION:-4s}" "$root/bench/server/scale_out.sh" "$server_bin" 2>"$work/err") ||
    { cat "$work/err" >&2; fail "scale_out.sh failed"; }
  printf '%s\n' "$out" >"$results/scale-out.out"
  if grep -q 'skipped' <<<"$out"; then
    say "$(grep skipped <<<"$out")"
    return 0
  fi
  # Its runs print wrk's errors beside their rates: an answer that was not a 2xx voids the figure.
  ! grep -E 'Non-2xx' <<<"$out" >&2 || fail "scale-out: some requests were not answered 2xx"
  local target one two
  for target in messages get-profile picture; do
    read -r one two < <(awk -F'|' -v t="$target" '$2 ~ "^ *" t " *$" {gsub(/ /, ""); print $4, $5}' <<<"$out") ||
      fail "scale_out.sh printed no row for $target"
    record "scale-out-$target" "$target req/s, two instances on PostgreSQL beside one" "$two" "$one" req/s none -
  done
  local push
  push=$(sed -n "s/.*from the command's start to the poll's answer: .*median \([0-9]*\) ms.*/\1/p" <<<"$out")
  record scale-out-push "push across instances: admin send-push to the poll's answer on the other instance" "$push" - ms max 500
}
