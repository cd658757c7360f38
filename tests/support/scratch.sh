# The shell tests' common ground, sourced at their start: `fail`, a scratch folder ($scratch)
# and a list of the processes the test starts ($pids). When the test ends, also when a check
# fails, those processes are killed and the folder removed.
scratch="$(mktemp -d)"
pids=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

remove_scratch() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap remove_scratch EXIT
