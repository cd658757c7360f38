# Headless start: fork to the first answered command and to exit, for kivora, for a program of
# ours that only links libcurl (the floor while libcurl is linked at start) and for /bin/true,
# alternating, median of 10 x RUNS starts each.
figure_start() {
  figure_work
  mkdir -p "$work/app"
  local out
  # The discard port of loopback: a start that asked a backend would get nowhere else.
  out=$("$build/bench/app/start_bench" $((runs * 10)) \
    "kivora=$kivora --headless --data-dir $work/app --backend http://127.0.0.1:9/" \
    "floor=$build/bench/app/curl_floor" "exit:true=/bin/true") || fail "start_bench failed"
  # Where kivora's own start goes, without the floors beside it (bench/run --profile).
  if ((profile)); then
    profile_cmd start "$build/bench/app/start_bench" 50 \
      "kivora=$kivora --headless --data-dir $work/app --backend http://127.0.0.1:9/" >/dev/null
  fi
  local k_answer k_exit f_answer f_exit t_exit
  read -r _ k_answer k_exit < <(grep '^kivora ' <<<"$out")
  read -r _ f_answer f_exit < <(grep '^floor ' <<<"$out")
  read -r _ _ t_exit < <(grep '^exit:true ' <<<"$out")
  record start-answer "headless start to the first answer, beside the libcurl floor" "$k_answer" "$f_answer" ms max-diff 2
  record start-exit "headless start to exit after one command, beside the libcurl floor" "$k_exit" "$f_exit" ms max-diff 2
  record start-true "headless start to exit, beside /bin/true" "$k_exit" "$t_exit" ms none -
}
