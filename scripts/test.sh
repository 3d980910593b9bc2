#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal Release build, and a
# build under AddressSanitizer and UndefinedBehaviorSanitizer that stops at
# the first report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j 2

bash scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVE_SANITIZE=ON \
  -DSOLVE_BUILD_BENCH=OFF
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j 2
