# Sourced by bench/run: the helpers of the figures that run Google Benchmark programs.
#
#   gbench BINARY FILTER JSON NAME runs the benchmarks matching FILTER RUNS times into JSON (under
#                                  perf as profile NAME with --profile); fails the figure when
#                                  one of them reports an error
#   gbench_value JSON NAME FIELD   the median over the repetitions of FIELD (real_time, cpu_time,
#                                  items_per_second or a counter) of benchmark NAME

gbench() {
  local binary="$1" filter="$2" json="$3" name="$4"
  [[ -x "$binary" ]] || fail "$binary is missing"
  profile_cmd "$name" "$binary" --benchmark_filter="$filter" --benchmark_repetitions="$runs" \
    --benchmark_out="$json" --benchmark_out_format=json >"$json.txt" 2>&1 || { cat "$json.txt" >&2; fail "$binary failed"; }
  python3 - "$json" <<'PY' || fail "$binary: a benchmark did not reach its state"
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
bad = [r["name"] + ": " + r.get("error_message", "") for r in runs if r.get("error_occurred")]
if bad or not runs:
    print("\n".join(bad) or "no benchmark ran", file=sys.stderr)
    sys.exit(1)
PY
}

gbench_value() {
  python3 - "$@" <<'PY'
import json, statistics, sys
path, name, field = sys.argv[1:4]
runs = [r for r in json.load(open(path))["benchmarks"]
        if r.get("run_type") == "iteration" and r.get("run_name", r["name"]).split("/")[0] == name]
if not runs:
    sys.exit("no runs of " + name)
print(statistics.median(float(r[field]) for r in runs))
PY
}
