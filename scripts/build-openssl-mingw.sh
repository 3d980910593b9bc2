#!/usr/bin/env bash
# Builds static libssl and libcrypto for x86_64 Windows (mingw-w64, posix
# threads) from Debian's own source package of OpenSSL, the version in
# bookworm main, and installs them under PREFIX with the source's license as
# PREFIX/LICENSE.txt (the Windows zip ships it). Does nothing when PREFIX
# already holds them, built with the options below; fetches only the license
# when that alone is missing.
#   scripts/build-openssl-mingw.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
# no-autoload-config: a mingw build's OPENSSLDIR is a path without a drive
# (this prefix), which on a user's machine names a folder on the current
# drive that anyone may create; the .exe must not load an openssl.cnf, and
# through it engines, from there. The options are kept in PREFIX/options
# so that a build made with others is made again.
options="mingw64 no-shared no-tests no-module no-autoload-config"
have_libs=false
if [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] &&
  [ "$(cat "$prefix/options" 2>/dev/null)" = "$options" ]; then
  have_libs=true
fi
if $have_libs && [ -f "$prefix/LICENSE.txt" ]; then
  echo "OpenSSL for mingw-w64 already in $prefix"
  exit 0
fi

# A deb-src entry made from the machine's own deb entries.
sources=/etc/apt/sources.list.d/debian.sources
src_list=/etc/apt/sources.list.d/solve-client-deb-src.sources
if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Package: openssl'; then
  if [ -f "$sources" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$sources" > "$src_list"
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      > /etc/apt/sources.list.d/solve-client-deb-src.list
  fi
  apt-get update -qq
fi

version=$(apt-cache madison openssl | awk -F'|' '$3 ~ /bookworm\/main Sources/ {gsub(/ /, "", $2); print $2; exit}')
if [ -z "$version" ]; then
  echo "ERROR: no OpenSSL source package in bookworm main." >&2
  exit 1
fi

work="$prefix.src"
rm -rf "$work"
mkdir -p "$work"
# apt fetches as its own user where it can write.
chmod 777 "$work"
(cd "$work" && apt-get source --download-only -qq "openssl=$version" >/dev/null)
(cd "$work" && dpkg-source --no-check -x openssl_*.dsc tree >/dev/null)
mkdir -p "$prefix"
cp "$work/tree/LICENSE.txt" "$prefix/LICENSE.txt"
if $have_libs; then
  rm -rf "$work"
  echo "OpenSSL's license for the build in $prefix kept as $prefix/LICENSE.txt"
  exit 0
fi

cd "$work/tree"
./Configure $options \
  --cross-compile-prefix=x86_64-w64-mingw32- \
  --prefix="$prefix" --libdir=lib \
  CC=gcc-posix AR=ar RANLIB=ranlib RC=windres >/dev/null 2>&1
# OpenSSL's own warnings would bury ours; its log is kept when it fails.
if ! make -j "$(nproc)" build_libs >"$prefix.build.log" 2>&1 || ! make install_dev >>"$prefix.build.log" 2>&1; then
  tail -40 "$prefix.build.log" >&2
  echo "ERROR: building OpenSSL for mingw-w64 failed; see $prefix.build.log" >&2
  exit 1
fi
rm -f "$prefix.build.log"
echo "$options" >"$prefix/options"
cd /
rm -rf "$work"
echo "OpenSSL $version for mingw-w64 installed in $prefix"
