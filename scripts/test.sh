#!/usr/bin/env bash
# Builds and runs the whole test suite, in stages: a normal Release build,
# the demo, a build under AddressSanitizer and UndefinedBehaviorSanitizer that stops at
# the first report, short runs of the fuzz targets, the Windows x86-64 cross
# build under Wine, and the packages. Its last lines say which stages passed
# and, when one failed, which.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every ctest run below gives each test 120 s, four times the longest (a
# deliberate 30 s wait), so that a test that hangs fails in minutes; the
# Slurm tests set their own 300 s.

passed=()
summary() {
  echo
  echo "test.sh: stages passed: ${passed[*]:-none}"
  [ $# -eq 0 ] || echo "test.sh: stage failed: $1 (exit status $2); its output is above"
}
# Runs one stage; on failure, the summary and the stage's exit status.
stage() {
  local name=$1
  shift
  echo "=== test.sh: stage $name"
  # In a subshell of its own, outside any || list, so that -e stops the
  # stage at its first failing command.
  local status
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    summary "$name" "$status"
    exit "$status"
  fi
  passed+=("$name")
}

# Every package any stage needs, in one apt-get call when some are missing,
# so that a machine that has them all runs the stages offline.
install_packages() {
  bash scripts/install-packages.sh cmake g++ ninja-build git pkg-config libssl-dev zlib1g-dev \
    libgtest-dev libbenchmark-dev coinor-libipopt-dev coinor-libbonmin-dev libopenblas0-serial dpkg-dev file mandoc \
    lintian systemd unzip slurm-wlm munge clang-14 libfuzzer-14-dev g++-mingw-w64-x86-64-posix \
    libz-mingw-w64-dev wine64 googletest
}

release() {
  bash scripts/setup.sh build -DCMAKE_BUILD_TYPE=Release
  ctest --test-dir build --output-on-failure -j 2 --timeout 120
}

sanitizers() {
  bash scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVE_SANITIZE=ON \
    -DSOLVE_BUILD_BENCH=OFF
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan_suppressions.txt":print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j 2 --timeout 120
}

# The main command, warm, says each stage and solves; with 127.0.0.1:8080
# taken, it refuses at once.
demo() {
  local out line
  out=$(bash scripts/demo.sh 2>&1) || { echo "$out"; return 1; }
  for line in "demo: building solve-client, solve-service and nl-solve" \
    "demo: starting the service on 127.0.0.1:8080" "demo: solving examples/rosenbrock.nl" \
    "Solve status: nl-solve 0.1.0: Optimal Solution Found"; do
    grep -qF "$line" <<<"$out" || { echo "the demo did not say: $line"; echo "$out"; return 1; }
  done
  build/service/solve-service serve build/demo/service >build/demo/holder.out 2>/dev/null &
  local holder=$!
  for _ in $(seq 100); do
    grep -q "^listening on" build/demo/holder.out && break
    sleep 0.1
  done
  local status=0
  out=$(bash scripts/demo.sh 2>&1) || status=$?
  kill "$holder"
  wait "$holder" || true
  [ "$status" -eq 1 ] && grep -qF "ERROR: something already listens on 127.0.0.1:8080" <<<"$out" ||
    { echo "the demo did not refuse a taken port (status $status):"; echo "$out"; return 1; }
}

# The libFuzzer targets, built with clang, each for a short run.
fuzz() { bash scripts/fuzz.sh 20; }

# Windows x86-64: the cross build, its client tests under Wine, and the .exe
# against the local service running natively on loopback. The .exe is built
# with that service's CA as its trust anchors; the one built beside it for
# the tests has none and trusts the ROOT store of the Wine prefix, where the
# tests add their CA.
windows() {
  build/service/solve-service init build-windows/service-state >/dev/null
  bash scripts/windows-build.sh build-windows \
    -DSOLVE_TRUST_ANCHORS="$(realpath build-windows/service-state/ca.pem)"
  # No Mono or Gecko prompts, and no menu entries written to the home folder.
  export WINEDEBUG=-all WINEPREFIX="$PWD/build-windows/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  trap 'wineserver -k 2>/dev/null || true' EXIT
  ctest --test-dir build-windows --output-on-failure --timeout 120
  SOLVE_WINDOWS_CLIENT="$(realpath build-windows/solve-client.exe)" \
  SOLVE_WINDOWS_SERVICE_DIR="$(realpath build-windows/service-state)" \
  SOLVE_WINDOWS_SYSTEM_STORE_CLIENT="$(realpath build-windows/tests/solve-client-system-store.exe)" \
  SOLVE_WINDOWS_ADD_ROOT="$(realpath build-windows/tests/add_root_certificate.exe)" \
  SOLVE_WINDOWS_TRUST_PREFIX="$WINEPREFIX" \
    ctest --test-dir build -R '^Windows(Client|TrustStore)\.' --output-on-failure --timeout 120
}

# What a user installs: both .deb files and the Windows zip, each built from a
# clean tree and checked as a user would use it, the manual pages and
# `cmake --install` of build/.
packages() { bash scripts/package-test.sh build; }

stage install install_packages
stage release release
stage demo demo
stage sanitizers sanitizers
stage fuzz fuzz
stage windows windows
stage packages packages
summary
echo "test.sh: all stages passed"
