#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds one build tree.
#   scripts/setup.sh [BUILD_DIR [CMAKE_ARGS...]]     default: build
set -euo pipefail
cd "$(dirname "$0")/.."

# libadolc-dev and libcolpack-dev: only for sweep_bench's ADOL-C column.
# libopenblas0-serial: the BLAS of nl-solve's factorisations (see docs/building.md).
bash scripts/install-packages.sh cmake g++ ninja-build git pkg-config libssl-dev zlib1g-dev \
  libgtest-dev libbenchmark-dev coinor-libipopt-dev coinor-libbonmin-dev libopenblas0-serial dpkg-dev file mandoc lintian systemd unzip \
  slurm-wlm munge libadolc-dev libcolpack-dev

build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
