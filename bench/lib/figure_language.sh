# One language pass over every screen (both languages in turn), beside one frame of the app at
# rest; the goal is a pass well inside one frame at 60 Hz.
figure_language() {
  figure_work
  gbench "$build/bench/app/app_bench" 'BM_FrameAtRest|BM_LanguagePass' "$work/app.json" language
  local pass frame
  pass=$(gbench_value "$work/app.json" BM_LanguagePass real_time)   # microseconds
  frame=$(gbench_value "$work/app.json" BM_FrameAtRest real_time)   # nanoseconds
  frame=$(awk -v f="$frame" 'BEGIN {print f / 1000}')
  record language-pass "one language pass, beside one frame at rest" "$pass" "$frame" us max 1667
}
