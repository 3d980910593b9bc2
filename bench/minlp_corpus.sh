#!/usr/bin/env bash
# nl-solve on real mixed-integer nonlinear models (MINLPLib's, in
# tests/data/minlplib), each run as AMPL runs it: the model copied to a fresh
# folder as stub.nl, `nl-solve stub -AMPL [name=value ...]` under a wall-clock
# limit, then stub.sol measured by sol_check and set against the optimum of
# optima.tsv. Nothing here needs building but nl-solve and sol_check.
#
#   bench/minlp_corpus.sh [--build DIR] [--solver PATH] [--sol-check PATH]
#                         [--time-limit SECONDS] [--jobs N] [--optima FILE]
#                         [MODEL ...] [-- name=value ...]
#
#   --build DIR        where nl-solve and sol_check were built (default build/):
#                      DIR/solver/nl-solve and DIR/bench/sol_check
#   --solver PATH      the nl-solve to run (default from --build)
#   --sol-check PATH   the sol_check to measure with (default from --build)
#   --time-limit S     wall-clock seconds a model (default 60); then SIGTERM,
#                      and SIGKILL 10 s later. nl-solve is told S in
#                      SOLVE_TIME_LIMIT, as solve-service tells it its
#                      --time-limit
#   --jobs N           models run at once (default 1; timings are fairest so)
#   --optima FILE      the known optima (default tests/data/minlplib/optima.tsv)
#   MODEL              a name in tests/data/minlplib (alan) or a path to an
#                      .nl file; default every model there
#   -- name=value ...  options handed to nl-solve as they are
#
# e.g. bench/minlp_corpus.sh --build build-bench --jobs 2 alan gbd -- print_level=0
#
# One row a model: its convexity label, how the process ended and its wall
# time, solve_result_num, what the message claims (proven: "Optimal" without
# "local"; local: both), the objective and its gap to the optimum f*,
# |f - f*| / max(1, |f*|), flagged ok (within 1e-4, or 1e-6 absolute when
# |f*| <= 1e-6), worse, or BETTER?! (better than a proven optimum: a false
# point); the written point's largest violation (relative to 1 + |bound|)
# and integer variables' largest distance from an integer; and a class:
#   optimum             a feasible point at the optimum
#   feasible            a feasible point, not the optimum, not claimed optimal
#   infeasible-claimed  solve_result_num 200-299, false on these models
#   no-point            no point, or one that is not feasible under a caveat
#   wrong               a false claim: solved (< 100) with a point violating
#                       more than 1e-6 or not integral, a proven optimum
#                       claimed at a worse objective, or a point better than
#                       the optimum
# A point is feasible when both its violation and its distance from integers
# are at most 1e-6. The summary counts each class, timeouts without a point,
# the false claims and the mean wall time. The message lines follow it.
set -u

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build"
solver=""
sol_check=""
time_limit=60
grace=10
jobs=1
optima="$repo/tests/data/minlplib/optima.tsv"
models=()
options=()

while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --solver) solver=$2; shift 2 ;;
    --sol-check) sol_check=$2; shift 2 ;;
    --time-limit) time_limit=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --optima) optima=$2; shift 2 ;;
    --) shift; options=("$@"); break ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "minlp_corpus.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
    *) models+=("$1"); shift ;;
  esac
done
[[ -n $solver ]] || solver="$build/solver/nl-solve"
[[ -n $sol_check ]] || sol_check="$build/bench/sol_check"
for tool in "$solver" "$sol_check"; do
  [[ -x $tool ]] || { echo "minlp_corpus.sh: $tool is not an executable (see --build)" >&2; exit 2; }
done
[[ -r $optima ]] || { echo "minlp_corpus.sh: cannot read $optima" >&2; exit 2; }
solver=$(cd "$(dirname "$solver")" && pwd)/$(basename "$solver")
sol_check=$(cd "$(dirname "$sol_check")" && pwd)/$(basename "$sol_check")

model_path() {
  case "$1" in
    *.nl) echo "$1" ;;
    *) echo "$repo/tests/data/minlplib/$1.nl" ;;
  esac
}

if ((${#models[@]} == 0)); then
  for f in "$repo"/tests/data/minlplib/*.nl; do models+=("$f"); done
fi
for m in "${models[@]}"; do
  [[ -r $(model_path "$m") ]] || { echo "minlp_corpus.sh: no model $(model_path "$m")" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/minlp_corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The message line nl-solve wrote: the .sol file's first line, else its
# last word on standard output or error.
message_of() {
  local dir=$1
  if [[ -s $dir/stub.sol ]]; then
    head -n 1 "$dir/stub.sol"
  else
    grep -h '^nl-solve' "$dir/out" "$dir/err" | tail -n 1
  fi
}

# proven, local or - for a message line.
claim_of() {
  if grep -Eq '(^|[^[:alpha:]])[Oo]ptimal([^[:alpha:]]|$)' <<<"$1"; then
    if grep -qi 'local' <<<"$1"; then echo local; else echo proven; fi
  else
    echo -
  fi
}

# How the process ended: its exit status, or the signal timeout sent.
end_of() {
  case "$1" in
    124) echo TERM ;;
    137) echo KILL ;;
    *) echo "$1" ;;
  esac
}

# Runs one model and writes its row (tab-separated fields) to $work/rows/I
# and its message to $work/messages/I.
run_model() {
  local index=$1 path=$2 name dir start stop status message claim measured
  name=$(basename "$path" .nl)
  dir="$work/run.$index"
  mkdir -p "$dir"
  cp "$path" "$dir/stub.nl"
  start=$(date +%s.%N)
  # The braces' redirection keeps the shell's own "Killed" notice quiet.
  { (cd "$dir" && SOLVE_TIME_LIMIT=$time_limit exec timeout -s TERM -k "$grace" "$time_limit" \
    "$solver" stub -AMPL "${options[@]}" >out 2>err); } 2>/dev/null
  status=$?
  stop=$(date +%s.%N)
  message=$(message_of "$dir")
  claim=$(claim_of "$message")
  if [[ -s $dir/stub.sol ]] && measured=$("$sol_check" "$dir/stub.nl" "$dir/stub.sol" 2>/dev/null); then
    :
  elif [[ -s $dir/stub.sol ]]; then
    measured="$(awk '/^objno/ { print $3 }' "$dir/stub.sol") - - - -"
  else
    measured="- - - - -"
  fi
  local known
  known=$(awk -F'\t' -v n="$name" '$1 == n { print $2, $3, $4 }' "$optima")
  [[ -n $known ]] || known="? ? ?"
  awk -v name="$name" -v known="$known" -v measured="$measured" -v claim="$claim" \
      -v end="$(end_of "$status")" -v start="$start" -v stop="$stop" -f /dev/stdin \
      >"$dir/row" <<'AWK'
    function bad(v) { return v == "-" || v ~ /nan|inf/ }
    function abs(v) { return v < 0 ? -v : v }
    BEGIN {
      split(known, k, " "); sense = k[1]; best = k[2]; convex = k[3]
      split(measured, m, " "); srn = m[1]; relative = m[3]; f = m[4]; fraction = m[5]
      gap = "-"; flag = "-"
      if (!bad(f) && best != "?") {
        diff = abs(f - best)
        scale = abs(best) > 1 ? abs(best) : 1
        gap = sprintf("%.2g", diff / scale)
        within = abs(best) <= 1e-6 ? diff <= 1e-6 : diff / scale <= 1e-4
        better = sense == "max" ? f > best : f < best
        flag = within ? "ok" : (better ? "BETTER?!" : "worse")
      }
      feasible = m[3] != "-" && !bad(relative) && relative + 0 <= 1e-6 && !bad(fraction) && fraction + 0 <= 1e-6
      if (srn != "-" && srn >= 200 && srn < 300) class = "infeasible-claimed"
      else if (m[3] == "-") class = "no-point"
      else if (!feasible) class = srn + 0 < 100 ? "wrong" : "no-point"
      else if (flag == "ok") class = "optimum"
      else if (flag == "BETTER?!") class = "wrong"
      else if (flag == "worse" && claim == "proven") class = "wrong"
      else class = "feasible"
      timed_out = end == "TERM" || end == "KILL"
      printf "%s\t%s\t%s\t%.2f\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%d\n", name, convex, end, stop - start, \
        srn, claim, f, gap, flag, relative, fraction, class, timed_out
    }
AWK
  mkdir -p "$work/rows" "$work/messages"
  printf '%s: %s\n' "$name" "${message:-(no message)}" >"$work/messages/$index"
  mv "$dir/row" "$work/rows/$index"
  rm -rf "$dir"
}

print_row() {
  awk -F'\t' '{ printf "%-18s %-7s %5s %7s %4s %-6s %16s %8s %-8s %9s %9s  %s\n", \
    $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12 }'
}

echo "nl-solve on MINLPLib: $solver, ${time_limit} s a model, $jobs at once, options: ${options[*]:-(none)}"
printf '%-18s %-7s %5s %7s %4s %-6s %16s %8s %-8s %9s %9s  %s\n' model convex exit seconds srn claim \
  objective gap flag violation fraction class
next=0
started=0
for m in "${models[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  run_model "$started" "$(model_path "$m")" &
  started=$((started + 1))
  while [[ -e $work/rows/$next ]]; do print_row <"$work/rows/$next"; next=$((next + 1)); done
done
wait
while [[ -e $work/rows/$next ]]; do print_row <"$work/rows/$next"; next=$((next + 1)); done

for ((i = 0; i < started; i++)); do cat "$work/rows/$i"; done | awk -F'\t' '
  { n++; seconds += $4; by_label[$2]++; class[$12]++
    if ($12 == "optimum") optimum[$2]++
    if ($13 == 1 && $12 == "no-point") timeouts++
    if ($12 == "wrong" || $12 == "infeasible-claimed") false_claims++ }
  END {
    printf "\nSummary of %d models\n", n
    printf "  at the known optimum: %d of %d convex, %d of %d nonconvex, %d of %d unlabelled\n", \
      optimum["yes"], by_label["yes"], optimum["no"], by_label["no"], optimum["unknown"], by_label["unknown"]
    printf "  feasible, not the optimum: %d (a feasible point in all: %d)\n", class["feasible"], \
      class["feasible"] + class["optimum"]
    printf "  timed out without a point: %d\n", timeouts
    printf "  no feasible point otherwise: %d\n", class["no-point"] - timeouts
    printf "  false claims: %d (infeasible claimed %d, wrong %d)\n", false_claims, \
      class["infeasible-claimed"], class["wrong"]
    printf "  mean wall time: %.2f s (total %.1f s)\n", seconds / n, seconds }'
echo
echo "Messages"
for ((i = 0; i < started; i++)); do cat "$work/messages/$i"; done
