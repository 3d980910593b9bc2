#!/usr/bin/env bash
# Builds the libFuzzer targets in tests/fuzz with Debian's clang 14 (installing
# clang-14 and libfuzzer-14-dev when missing) and runs each of them for
# SECONDS (default 60), on a corpus kept in build-fuzz/corpus/NAME and
# seeded by NAME_seeds when the target has one. Stops at the first target
# that finds a fault (its crashing input is left in build-fuzz/).
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

bash scripts/install-packages.sh clang-14 libfuzzer-14-dev

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DSOLVE_FUZZ=ON \
  -DSOLVE_BUILD_TESTS=OFF -DSOLVE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j "$(nproc)"

found=0
for target in "$build"/tests/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  if [ -x "$build/tests/fuzz/${name}_seeds" ]; then
    "$build/tests/fuzz/${name}_seeds" "$corpus" >/dev/null
  fi
  found=$((found + 1))
  echo "fuzzing $name for $seconds s"
  log="$build/$name.log"
  status=0
  (cd "$build" && exec "tests/fuzz/${name}_fuzz" -max_total_time="$seconds" \
    -print_final_stats=1 "corpus/$name") >"$log" 2>&1 || status=$?
  grep -E '^(Done |stat::number_of_executed_units)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "ERROR: fuzz target $name failed (status $status); its log is $log" >&2
    exit 1
  fi
done
if [ "$found" -eq 0 ]; then
  echo "ERROR: no fuzz target was built" >&2
  exit 1
fi
