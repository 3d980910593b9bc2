#!/usr/bin/env bash
# Cross-builds the Windows x86-64 client and its tests with mingw-w64 into
#   scripts/windows-build.sh [BUILD_DIR [CMAKE_ARGS...]]     default: build-windows
# installing the Debian packages it needs and OpenSSL for the target first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev googletest cmake ninja-build >/dev/null

build_dir=${1:-build-windows}
shift || true
bash scripts/build-openssl-mingw.sh "$build_dir/openssl"
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DOPENSSL_ROOT_DIR="$(realpath "$build_dir/openssl")" \
  -DSOLVE_BUILD_SERVICE=OFF -DSOLVE_BUILD_SOLVER=OFF -DSOLVE_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
