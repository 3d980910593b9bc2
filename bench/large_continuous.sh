#!/usr/bin/env bash
# Two or more nl-solve builds side by side on the same models, each run as
# the service runs it: the model copied to a fresh folder as stub.nl,
# `nl-solve stub -AMPL print_level=0 timing=1 [name=value ...]` under a
# wall-clock limit, told to it in SOLVE_TIME_LIMIT as the service does, then
# SIGTERM, and SIGKILL after a grace. The solvers of
# one model run at the same time (so at most as many models at once as
# solvers), which keeps the machine's load the same for each.
#
#   bench/large_continuous.sh --solver LABEL=COMMAND [--solver LABEL=COMMAND ...]
#                             [--time-limit SECONDS] [--grace SECONDS]
#                             MODEL.nl ... [-- name=value ...]
#
#   --solver LABEL=COMMAND  a solver to measure; COMMAND is split on blanks, so
#                           "env LD_LIBRARY_PATH=DIR build/solver/nl-solve" runs
#                           it on another BLAS
#   --time-limit S          wall-clock seconds a model (default 60), then SIGTERM
#   --grace S               seconds from SIGTERM to SIGKILL (default 10)
#
# One row a model and solver: the wall time, solve_result_num (none: no .sol
# file), the class (solved: below 100; point: a .sol with a status from 400 to
# 499, a limit or a stop; failed: another; none), the ordering the timing output names and the
# message line. Then a summary a solver: models solved within the limit, with
# a point when stopped, and the median and worst wall time over all models.
set -u

time_limit=60
grace=10
labels=()
commands=()
models=()
options=()
while (($#)); do
  case "$1" in
    --solver) labels+=("${2%%=*}"); commands+=("${2#*=}"); shift 2 ;;
    --time-limit) time_limit=$2; shift 2 ;;
    --grace) grace=$2; shift 2 ;;
    --) shift; options=("$@"); break ;;
    *) models+=("$1"); shift ;;
  esac
done
((${#labels[@]} && ${#models[@]})) || { sed -n '2,25p' "$0"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_one LABEL_INDEX MODEL: one solve, its row into $work/rows.LABEL_INDEX
run_one() {
  local index=$1 model=$2 folder status start end seconds result class ordering message
  folder="$work/$index.$(basename "$model" .nl)"
  mkdir -p "$folder"
  cp "$model" "$folder/stub.nl"
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  (cd "$folder" && SOLVE_TIME_LIMIT=$time_limit timeout -s TERM -k "$grace" "$time_limit" \
    ${commands[$index]} stub -AMPL \
    print_level=0 timing=1 "${options[@]}" >out.txt 2>err.txt)
  status=$?
  end=$(date +%s.%N)
  seconds=$(echo "$end - $start" | bc)
  result=none
  class=none
  if [ -f "$folder/stub.sol" ]; then
    result=$(grep -a '^objno ' "$folder/stub.sol" | tail -1 | awk '{print $3}')
    if [ -n "$result" ] && [ "$result" -lt 100 ]; then
      class=solved
    elif [ -n "$result" ] && [ "$result" -ge 400 ] && [ "$result" -lt 500 ]; then
      class=point
    else
      class=failed
    fi
  fi
  ordering=$(grep -m 1 '^Ordering: ' "$folder/out.txt" | sed 's/^Ordering: \([^(]*\) (.*/\1/')
  message=$(grep -a -m 1 '^nl-solve ' "$folder/stub.sol" 2>/dev/null | cut -c1-160)
  printf '%s\t%s\t%.2f\t%s\t%s\t%s\t%s\t%s\n' "${labels[$index]}" "$(basename "$model" .nl)" \
    "$seconds" "$result" "$class" "${ordering:--}" "exit $status" "$message" \
    >>"$work/rows.$index"
}

printf 'solver\tmodel\tseconds\tresult\tclass\tordering\texit\tmessage\n'
for model in "${models[@]}"; do
  for index in "${!labels[@]}"; do run_one "$index" "$model" & done
  wait
  for index in "${!labels[@]}"; do tail -1 "$work/rows.$index"; done
done

echo
printf 'solver\tmodels\tsolved\tpoint\tnone\tmedian s\tworst s\n'
for index in "${!labels[@]}"; do
  rows="$work/rows.$index"
  count=$(wc -l <"$rows")
  solved=$(awk -F'\t' -v limit="$time_limit" '$5 == "solved" && $3 <= limit' "$rows" | wc -l)
  point=$(awk -F'\t' '$5 == "point"' "$rows" | wc -l)
  none=$((count - solved - point))
  median=$(cut -f3 "$rows" | sort -n | awk '{v[NR] = $1} END {
    print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}')
  worst=$(cut -f3 "$rows" | sort -n | tail -1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${labels[$index]}" "$count" "$solved" "$point" "$none" \
    "$median" "$worst"
done
