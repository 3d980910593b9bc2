#!/usr/bin/env bash
# Builds the packages from a clean build tree (Release, no tests, no
# benchmarks):
#   scripts/package.sh deb [BUILD_DIR]      default build-package
#     BUILD_DIR/packages/solve-client_<version>_<arch>.deb and
#     BUILD_DIR/packages/solve-service_<version>_<arch>.deb
#   scripts/package.sh zip [BUILD_DIR]      default build-package-windows
#     BUILD_DIR/packages/solve-client-<version>-win64.zip, cross-built with
#     mingw-w64; OpenSSL for it is taken from build-windows/openssl when that
#     holds it, built otherwise.
# Extra CMake arguments go after BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
shift || true
case "$kind" in
  deb) build_dir=${1:-build-package} ;;
  zip) build_dir=${1:-build-package-windows} ;;
  *) echo "usage: scripts/package.sh deb|zip [BUILD_DIR [CMAKE_ARGS...]]" >&2; exit 1 ;;
esac
shift || true
rm -rf "$build_dir"
mkdir -p "$build_dir"

if [ "$kind" = deb ]; then
  # Debian's hardening flags; -ffile-prefix-map keeps this checkout's path
  # out of the binaries. No -g: CPack strips the binaries anyway.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
  bash scripts/setup.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DSOLVE_BUILD_TESTS=OFF -DSOLVE_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_STRIP="$PWD/packaging/debian/strip" "$@"
else
  if [ -f build-windows/openssl/lib/libssl.a ]; then
    cp -a build-windows/openssl "$build_dir/openssl"
  fi
  bash scripts/windows-build.sh "$build_dir" -DSOLVE_BUILD_TESTS=OFF "$@"
fi
(cd "$build_dir" && cpack -G "${kind^^}" >/dev/null)
ls "$build_dir"/packages/*."$kind"
