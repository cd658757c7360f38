# Sourced by bench/run: the table on the terminal, and docs/PERFORMANCE.md with its chart, from
# the rows every figure left in $results/NAME.tsv (a figure not rerun keeps its last rows).
#
# A row (see record in common.sh): id, label, ours, reference, unit, ratio, goal, verdict (met,
# missed, -, FAILED, skipped), the chart's bar and the chart's goal mark.

all_rows() {
  local name
  for name in "${figures[@]}"; do
    [[ -s "$results/$name.tsv" ]] && cat "$results/$name.tsv"
  done
  return 0
}

print_table() {
  all_rows | awk -F'\t' '
    BEGIN { printf "\n%-74s %12s %12s %-6s %8s  %-24s %s\n", "figure", "ours", "reference", "unit", "ratio", "goal", "" }
    { printf "%-74s %12s %12s %-6s %8s  %-24s %s\n", substr($2, 1, 74), $3, $4, $5, $6, $7, $8 }' >&2
}

# The chart: each figure with a goal, its ratio as a bar and its goal as a mark, on a log scale;
# figures without a reference are drawn against their goal (the mark at 1).
write_chart() {
  local svg="$1" data="$results/chart.dat"
  all_rows | awk -F'\t' '$9 != "-" && $10 != "-" && $9 != "" {
      r = $9 + 0; if (r < 0.01) r = 0.01
      printf "%d \"%s\" %s %s \"%s\"\n", n++, $1, r, $10, $8 }' >"$data"
  [[ -s "$data" ]] || return 0
  command -v gnuplot >/dev/null || { say "gnuplot is not installed (Debian package gnuplot-nox): no chart"; return 0; }
  gnuplot <<GNUPLOT
set terminal svg size 960,560 dynamic font "DejaVu Sans,11" background "white"
set output "$svg"
set title "kivora / reference (bars: green goal met, red missed) and the goals (marks)\ntimes, memory and CPU meet theirs below the mark, rates (MP/s, req/s) above it"
set logscale y 10
set yrange [0.01:*]
set ylabel "ours / reference (log scale)"
set grid ytics
set xtics rotate by -40 left nomirror
set bmargin 9
set boxwidth 0.6
set style fill solid 0.8
set key outside right top
plot "$data" using 1:3:(stringcolumn(5) eq "met" ? 0x2e8b57 : 0xcc3333):xtic(2) with boxes lc rgb variable notitle, \
     "" using 1:4 with points pt 9 ps 1.6 lc rgb "black" title "goal"
GNUPLOT
}

machine_line() {
  local cpu mem
  cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
  mem=$(awk '/^MemTotal/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo)
  printf '%s cores (%s), %s memory, Linux %s, %s' "$(nproc)" "${cpu:-unknown processor}" "$mem" "$(uname -r)" \
    "$(. /etc/os-release && echo "$PRETTY_NAME")"
}

# The command and its seconds come from the last run that measured (run.meta); each figure's
# date from its own last run.
write_report() {
  local out="$root/docs/PERFORMANCE.md" template="$here/PERFORMANCE.md.in" command_line="bench/run" seconds="?"
  [[ -s "$results/run.meta" ]] && IFS=$'\t' read -r command_line seconds <"$results/run.meta"
  local dates="" name
  for name in "${figures[@]}"; do
    [[ -s "$results/$name.date" ]] && dates+="${dates:+, }$name $(cat "$results/$name.date")"
  done
  mkdir -p "$root/docs"
  write_chart "$root/docs/performance.svg"
  local table
  table=$(all_rows | awk -F'\t' '
    BEGIN { print "| figure | ours | reference | ratio | goal | |"; print "|---|---:|---:|---:|---|---|" }
    { printf "| %s | %s %s | %s | %s | %s | %s |\n", $2, $3, ($3 == "-" ? "" : $5), $4, $6, $7, $8 }')
  # The profiles' top lines, one file each.
  local profiles="$results/profiles.tsv" file
  : >"$profiles"
  for file in "$results"/profile-*.txt; do
    [[ -s "$file" ]] || continue
    name=$(basename "$file" .txt)
    printf '%s\t%s\n' "${name#profile-}" "$(head -1 "$file")" >>"$profiles"
  done
  all_rows >"$results/rows.tsv"
  awk -F'\t' -v table="$table" -v machine="$(machine_line)" -v date="${dates:-never}" \
      -v command="$command_line" -v seconds="$seconds" -v rows="$results/rows.tsv" -v profiles="$profiles" '
    function put(line, token, value,   at) {
      while ((at = index(line, token)) > 0) line = substr(line, 1, at - 1) value substr(line, at + length(token))
      return line
    }
    BEGIN {
      while ((getline line < rows) > 0) { split(line, f, "\t"); v[f[1]] = f[3]; r[f[1]] = f[4]; x[f[1]] = f[6]; ok[f[1]] = f[8] }
      while ((getline line < profiles) > 0) { split(line, f, "\t"); p[f[1]] = f[2] }
      FS = "\n"
    }
    {
      line = $0
      line = put(line, "@TABLE@", table); line = put(line, "@MACHINE@", machine); line = put(line, "@DATE@", date)
      line = put(line, "@COMMAND@", command); line = put(line, "@SECONDS@", seconds)
      # @v:ID@ ours, @r:ID@ reference, @x:ID@ ratio, @ok:ID@ verdict, @profile:NAME@ the profile top.
      while (match(line, /@(v|r|x|ok|profile):[a-z0-9-]+@/)) {
        token = substr(line, RSTART + 1, RLENGTH - 2); kind = token; sub(/:.*/, "", kind); id = token; sub(/^[^:]*:/, "", id)
        if (kind == "v") value = (id in v) ? v[id] : "(not measured)"
        else if (kind == "r") value = (id in r) ? r[id] : "(not measured)"
        else if (kind == "x") value = (id in x) ? x[id] : "(not measured)"
        else if (kind == "ok") value = (id in ok) ? ok[id] : "not measured"
        else value = (id in p) ? p[id] : "not profiled in this run (`bench/run --profile`)"
        line = substr(line, 1, RSTART - 1) value substr(line, RSTART + RLENGTH)
      }
      print line
    }' "$template" >"$out"
}
