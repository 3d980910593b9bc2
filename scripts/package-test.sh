#!/usr/bin/env bash
# Checks what a user installs, as a user would use it:
# - every manual page through mandoc (nothing above a style note), and the
#   pages and the zip's README.txt against the docs: the client's ERROR
#   lines (docs/client.md), the service's options, statuses and codes
#   (docs/service.md), nl-solve's options and solve_result_nums
#   (docs/nl-solve.md);
# - `cmake --install` of the build tree BUILD_DIR (default build);
# - both .deb files built from a clean tree: lintian, their file lists, their
#   binaries run from an unpacked root (a solve through the unpacked service
#   included), the systemd unit through systemd-analyze (verify, and its
#   security exposure at most 2.0), and, as root, a real
#   install and removal of the client package;
# - the Windows zip built from a clean tree: its file list, CRLF text files,
#   a .exe that needs no DLL of its own, and `solve-client.exe -v` under Wine.
#   scripts/package-test.sh [BUILD_DIR [CMAKE_ARGS...]]
# CMAKE_ARGS go to both package builds. Runs after scripts/test.sh's builds:
# it reuses build-windows/openssl and build-windows/wineprefix.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wineprefix}
shift || true
version=$(sed -n 's/.*ClientVersion\[\] = "\([0-9.]*\)";.*/\1/p' client/console/version.h)
revision=$(git rev-parse --verify HEAD 2>/dev/null || echo 0000000000000000000000000000000000000000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

pass() { echo "ok: $*"; }

# Compares the list in file $2 with the expected list in file $3; $1 names it.
expect_same_list() {
  if diff -u "$3" "$2" >"$work/list.diff"; then
    pass "$1"
  else
    fail "$1 differs from what it should hold (- expected, + found):"
    cat "$work/list.diff" >&2
  fi
}

solver_built() { grep -q '^SOLVE_BUILD_SOLVER:BOOL=ON' "$1/CMakeCache.txt"; }

# --- Manual pages -----------------------------------------------------------

# mandoc exits with 0 when nothing is at warning level or above; the style
# notes it prints are shown, not counted.
check_page_lint() {
  local page=$1 name=$2
  if mandoc -Tlint -Wwarning "$page" >"$work/lint.out" 2>&1; then
    pass "mandoc -Tlint $name"
  else
    fail "mandoc -Tlint $name reports more than style notes:"
    cat "$work/lint.out" >&2
  fi
}

# The page as a reader sees it, one paragraph a line where it fits, lower
# case, blanks squeezed: the form the docs' phrases are looked up in.
rendered_page() {
  mandoc -Tascii -Owidth=1000 "$1" | col -b | tr -s ' \t' ' ' | tr '[:upper:]' '[:lower:]'
}

# The lines of the section of Markdown file $1 whose heading matches $2,
# between the lines matching $3 and $4 (the whole section when they are
# empty).
doc_section() {
  awk -v heading="$2" -v from="$3" -v to="$4" '
    /^## / { in_section = ($0 ~ heading); on = in_section && from == "" }
    in_section && from != "" && $0 ~ from { on = 1 }
    in_section && to != "" && $0 ~ to { on = 0 }
    on' "$1"
}

# The backquoted phrases on standard input, lower case, blanks squeezed.
backquoted_phrases() {
  grep -o '`[^`]*`' | tr -d '`' | tr -s ' ' | tr '[:upper:]' '[:lower:]'
}

# The backquoted phrases of the first column of the Markdown tables on
# standard input.
table_phrases() {
  awk '/^\| `/ { split($0, cells, "|"); print cells[2] }' | backquoted_phrases
}

# Every phrase on standard input must appear in the text of file $2; $1 names
# the check.
expect_phrases_in() {
  local what=$1 text=$2 missing=0
  local phrase
  while IFS= read -r phrase; do
    [ -n "$phrase" ] || continue
    if ! grep -qF -- "$phrase" "$text"; then
      fail "$what lacks \"$phrase\""
      missing=1
    fi
  done
  [ "$missing" -eq 1 ] || pass "$what"
}

check_pages_against_docs() {
  rendered_page man/solve-client.1 >"$work/solve-client.txt"
  doc_section docs/client.md '^## What it prints' '^Standard error' '^A failed run' |
    table_phrases >"$work/errors.txt"
  [ -s "$work/errors.txt" ] || fail "no ERROR lines found in docs/client.md"
  expect_phrases_in "solve-client(1) lists every ERROR line of docs/client.md" \
    "$work/solve-client.txt" <"$work/errors.txt"
  tr -s ' \t' ' ' <packaging/windows/README.txt | tr '[:upper:]' '[:lower:]' >"$work/readme-txt.txt"
  expect_phrases_in "README.txt lists every ERROR line of docs/client.md" \
    "$work/readme-txt.txt" <"$work/errors.txt"

  rendered_page man/solve-service.1 >"$work/solve-service.txt"
  grep -o -e '--[a-z][a-z-]*' -e '`[a-z]*`' -e '([0-9][0-9][0-9])' docs/service.md | tr -d '`()' |
    sort -u >"$work/service-words.txt"
  [ -s "$work/service-words.txt" ] || fail "no options or codes found in docs/service.md"
  expect_phrases_in "solve-service(1) has every option, status and code of docs/service.md" \
    "$work/solve-service.txt" <"$work/service-words.txt"

  if [ -f man/nl-solve.1 ]; then
    rendered_page man/nl-solve.1 >"$work/nl-solve.txt"
    doc_section docs/nl-solve.md '^## Options' '' '' | backquoted_phrases >"$work/nl-solve-words.txt"
    doc_section docs/nl-solve.md '^## Statuses' '' '' | grep -o '[0-9][0-9]*' \
      >>"$work/nl-solve-words.txt"
    [ -s "$work/nl-solve-words.txt" ] || fail "no options or statuses found in docs/nl-solve.md"
    expect_phrases_in "nl-solve(1) has every option and solve_result_num of docs/nl-solve.md" \
      "$work/nl-solve.txt" <"$work/nl-solve-words.txt"
  fi
}

check_pages() {
  local page
  for page in man/*.1; do check_page_lint "$page" "$(basename "$page")"; done
  check_pages_against_docs
}

# --- cmake --install ----------------------------------------------------------

expected_install_list() {
  local pages=(solve-client.1.gz solve-service.1.gz)
  {
    echo bin/solve-client
    echo bin/solve-service
    if solver_built "$build_dir"; then
      echo bin/nl-solve
      pages+=(nl-solve.1.gz)
    fi
    echo lib/systemd/system/solve-service.service
    for package in solve-client solve-service; do
      for file in LICENSE changelog.gz copyright; do echo "share/doc/$package/$file"; done
    done
    printf 'share/man/man1/%s\n' "${pages[@]}"
  } | sort
}

check_cmake_install() {
  local prefix="$work/install"
  cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  (cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/install.txt"
  expected_install_list >"$work/install.expected"
  expect_same_list "cmake --install file list" "$work/install.txt" "$work/install.expected"
  local configured
  configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")
  grep -q "^ExecStart=$configured/bin/solve-service serve /var/lib/solve-service" \
    "$prefix/lib/systemd/system/solve-service.service" ||
    fail "the installed unit does not run $configured/bin/solve-service"
}

# --- Debian packages ----------------------------------------------------------

expected_deb_list() {
  local package=$1 deb_build=$2
  {
    echo ./usr/ ./usr/bin/ ./usr/share/ ./usr/share/doc/ "./usr/share/doc/$package/"
    echo ./usr/share/man/ ./usr/share/man/man1/
    echo "./usr/share/doc/$package/changelog.gz" "./usr/share/doc/$package/copyright"
    if [ "$package" = solve-client ]; then
      echo ./usr/bin/solve-client ./usr/share/man/man1/solve-client.1.gz
    else
      echo ./usr/bin/solve-service ./usr/share/man/man1/solve-service.1.gz
      echo ./usr/lib/ ./usr/lib/systemd/ ./usr/lib/systemd/system/
      echo ./usr/lib/systemd/system/solve-service.service
      if solver_built "$deb_build"; then
        echo ./usr/bin/nl-solve ./usr/share/man/man1/nl-solve.1.gz
      fi
    fi
  } | tr ' ' '\n' | sort
}

# Files owned by root, binaries 0755, everything else 0644 or a 0755 folder.
check_deb_entries() {
  local deb=$1 name=$2
  dpkg-deb -c "$deb" | awk '
    $2 != "root/root" { print "not root/root: " $0 }
    $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "folder mode: " $0 }
    $1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print "binary mode: " $0 }
    $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print "file mode: " $0 }
    $1 !~ /^[-d]/ { print "not a file or folder: " $0 }' >"$work/entries.txt"
  if [ -s "$work/entries.txt" ]; then
    fail "$name has unexpected entries:"
    cat "$work/entries.txt" >&2
  else
    pass "$name entries: root/root, modes 0755/0644"
  fi
}

check_lintian() {
  local deb=$1 name=$2
  local status=0
  lintian --display-info --fail-on error "$deb" >"$work/lintian.txt" 2>"$work/lintian.err" ||
    status=$?
  if [ "$status" -gt 1 ]; then
    fail "lintian could not check $name (status $status):"
    cat "$work/lintian.err" >&2
  elif [ "$status" -eq 1 ] || grep -q '^E: ' "$work/lintian.txt"; then
    fail "lintian reports errors on $name:"
    cat "$work/lintian.txt" >&2
  else
    pass "lintian $name: no error"
  fi
  sed 's/^/  lintian: /' "$work/lintian.txt"
}

# The banner of `solve-client -v`, as its lines should read.
expected_banner() {
  printf '%s\n' "========================================" " Solve Client $version" \
    " Copyright (c) 2026 The Solve Client authors" " Build: $revision" \
    " Configuration: Release" "========================================"
}

check_unpacked_client() {
  local root=$1
  "$root/usr/bin/solve-client" -v >"$work/banner.txt" 2>&1 || fail "solve-client -v exits with $?"
  expected_banner >"$work/banner.expected"
  expect_same_list "unpacked solve-client -v banner" "$work/banner.txt" "$work/banner.expected"
  local status=0
  # Called by name, as a user does, since the usage line names argv[0].
  PATH="$root/usr/bin:$PATH" solve-client >/dev/null 2>"$work/usage.txt" || status=$?
  if [ "$status" -eq 1 ] && [ "$(cat "$work/usage.txt")" = "Usage: solve-client <file_path> " ]; then
    pass "unpacked solve-client alone prints its usage and exits with 1"
  else
    fail "unpacked solve-client alone: status $status, stderr $(cat "$work/usage.txt")"
  fi
}

check_unpacked_service() {
  local root=$1 state="$work/service-state"
  if ! "$root/usr/bin/solve-service" init "$state" >"$work/init.txt" 2>&1; then
    fail "unpacked solve-service init:"
    cat "$work/init.txt" >&2
    return
  fi
  local missing=""
  for file in ca.pem ca.key server.pem server.key accounts demo.key; do
    [ -s "$state/$file" ] || missing+=" $file"
  done
  if [ -z "$missing" ] && [ "$(stat -c %a "$state")" = 700 ] &&
    [ "$(stat -c %a "$state/demo.key")" = 600 ] &&
    openssl verify -CAfile "$state/ca.pem" "$state/server.pem" >/dev/null 2>&1; then
    pass "unpacked solve-service init makes its folder (0700), key (0600) and certificates"
  else
    fail "unpacked solve-service init: missing:$missing, modes $(stat -c %a "$state" "$state/demo.key" | tr '\n' ' ')"
  fi
}

check_unpacked_solver() {
  local root=$1
  local shown
  shown=$("$root/usr/bin/nl-solve" -v 2>&1) || fail "nl-solve -v exits with $?"
  if [[ "$shown" =~ ^"nl-solve $version (Ipopt "[0-9.]+", Bonmin "[0-9.]+")"$ ]]; then
    pass "unpacked nl-solve -v: $shown"
  else
    fail "unpacked nl-solve -v shows: $shown"
  fi
  check_unpacked_solve "$root" examples/rosenbrock.nl 'Optimal Solution Found' \
    "solves examples/rosenbrock.nl"
  check_unpacked_solve "$root" tests/data/nl-corpus/jump_minlp.nl 'Optimal Solution Found (B-BB, ' \
    "solves the integer model jump_minlp.nl with Bonmin"
}

# The unpacked nl-solve on a copy of MODEL: its .sol's first line holds TEXT.
check_unpacked_solve() {
  local root=$1 model=$2 text=$3 what=$4
  local stub="$work/$(basename "$model" .nl)"
  cp "$model" "$stub.nl"
  if "$root/usr/bin/nl-solve" "$stub" -AMPL print_level=0 >/dev/null 2>"$work/nl-solve.err" &&
    head -1 "$stub.sol" | grep -qF "$text"; then
    pass "unpacked nl-solve $what"
  else
    fail "unpacked nl-solve on $model:"
    cat "$work/nl-solve.err" "$stub.sol" >&2 2>/dev/null || true
  fi
}

# The packaged pages are the pages of the source tree, compressed.
check_unpacked_pages() {
  local root=$1 page
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    if zcat "$page" | cmp -s - "man/$(basename "$page" .gz)"; then
      pass "packaged $(basename "$page") is man/$(basename "$page" .gz)"
    else
      fail "packaged $(basename "$page") differs from man/$(basename "$page" .gz)"
    fi
  done
}

# The unit as systemd reads it, with its programs and its page taken from
# the unpacked root; systemd-analyze prints nothing when it accepts a unit.
check_unit() {
  local root=$1 unit="$work/unit/solve-service.service"
  mkdir -p "$work/unit"
  sed "s|/usr/bin/|$root/usr/bin/|g" "$root/usr/lib/systemd/system/solve-service.service" >"$unit"
  local expected="ExecStart=$root/usr/bin/solve-service serve /var/lib/solve-service"
  if solver_built build-package; then
    expected+=" --solver $root/usr/bin/nl-solve print_level=0"
  fi
  grep -qxF "$expected" "$unit" || fail "the unit's ExecStart is not: ${expected//$root/}"
  if ! command -v systemd-analyze >/dev/null; then
    echo "note: no systemd-analyze here; the unit is not verified"
    return
  fi
  if MANPATH="$root/usr/share/man" systemd-analyze verify "$unit" >"$work/verify.txt" 2>&1 &&
    [ ! -s "$work/verify.txt" ]; then
    pass "systemd-analyze verify solve-service.service"
  else
    fail "systemd-analyze verify solve-service.service:"
    cat "$work/verify.txt" >&2
  fi
  check_unit_exposure "$unit"
}

# The unit's hardening as systemd scores it, read from the file alone (no
# running systemd needed): an overall exposure of at most UnitExposureLimit.
UnitExposureLimit=2.0
check_unit_exposure() {
  local unit=$1 exposure
  if ! systemd-analyze security --offline=yes "$unit" >"$work/security.txt" 2>&1; then
    fail "systemd-analyze security --offline=yes solve-service.service:"
    cat "$work/security.txt" >&2
    return
  fi
  exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.txt")
  if [ -n "$exposure" ] && awk -v e="$exposure" -v limit="$UnitExposureLimit" \
    'BEGIN { exit !(e + 0 <= limit + 0) }'; then
    pass "systemd-analyze security solve-service.service: exposure $exposure (at most $UnitExposureLimit)"
  else
    fail "systemd-analyze security solve-service.service: exposure ${exposure:-unread}, above $UnitExposureLimit:"
    grep -F '✗' "$work/security.txt" >&2 || cat "$work/security.txt" >&2
  fi
}

check_no_build_paths() {
  local root=$1
  if grep -rlF -e "$PWD" -e build-package "$root" >"$work/paths.txt"; then
    fail "files in the packages name the build machine's paths:"
    cat "$work/paths.txt" >&2
  else
    pass "no file in the packages names $PWD or the build tree"
  fi
}

# dpkg -i, use, dpkg -r, and nothing of the package left: only as root, and
# only where solve-client is not installed already.
check_install_and_remove() {
  local deb=$1
  if [ "$(id -u)" -ne 0 ]; then
    echo "note: not root; the client package is not installed for real"
    return
  fi
  if dpkg-query -W -f='${Status}' solve-client 2>/dev/null | grep -q installed; then
    echo "note: solve-client is installed on this machine already; left alone"
    return
  fi
  dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { sub(/^\./, "", $6); print $6 }' >"$work/deb-files.txt"
  if ! dpkg -i "$deb" >"$work/dpkg.txt" 2>&1; then
    fail "dpkg -i solve-client:"
    cat "$work/dpkg.txt" >&2
  elif [ "$(/usr/bin/solve-client -v | sed -n 2p)" != " Solve Client $version" ]; then
    fail "the installed /usr/bin/solve-client -v does not show version $version"
  elif ! man -w solve-client >/dev/null 2>&1 && command -v man >/dev/null; then
    fail "man does not find the installed solve-client page"
  else
    pass "dpkg -i solve-client: /usr/bin/solve-client -v and its page work"
  fi
  dpkg -r solve-client >>"$work/dpkg.txt" 2>&1 || fail "dpkg -r solve-client"
  local left=""
  while IFS= read -r file; do
    [ ! -e "$file" ] || left+=" $file"
  done <"$work/deb-files.txt"
  [ ! -e /usr/share/doc/solve-client ] || left+=" /usr/share/doc/solve-client"
  if compgen -G '/var/lib/dpkg/info/solve-client.*' >/dev/null; then left+=" dpkg info files"; fi
  if dpkg-query -W -f='${Status}' solve-client 2>/dev/null | grep -qv 'not-installed'; then
    left+=" dpkg status $(dpkg-query -W -f='${Status}' solve-client)"
  fi
  if [ -z "$left" ]; then
    pass "dpkg -r solve-client leaves nothing behind"
  else
    fail "dpkg -r solve-client left:$left"
  fi
}

# The solve needs 127.0.0.1:8080, the client's built-in address. In a network
# namespace of its own (as root, where unshare works) that port is private:
# nothing else on the machine is disturbed and no lock is taken, so a caller
# may hold /tmp/port8080.lock around this whole script. Elsewhere it waits
# for that lock.
round_trip() {
  local root=$1
  if unshare -n ip link set lo up 2>/dev/null; then
    unshare -n bash -c 'ip link set lo up && exec bash scripts/package-round-trip.sh "$0" "$1"' \
      "$root" "$work/round-trip"
  else
    flock /tmp/port8080.lock bash scripts/package-round-trip.sh "$root" "$work/round-trip"
  fi
}

check_debs() {
  local deb_build=build-package
  bash scripts/package.sh deb "$deb_build" "$@" >"$work/package-deb.log" 2>&1 ||
    { cat "$work/package-deb.log" >&2; fail "scripts/package.sh deb"; return; }
  local root="$work/root"
  mkdir -p "$root"
  for package in solve-client solve-service; do
    local deb="$deb_build/packages/${package}_${version}_$(dpkg --print-architecture).deb"
    if [ ! -f "$deb" ]; then
      fail "no $deb"
      continue
    fi
    check_lintian "$deb" "$package"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sort >"$work/deb.txt"
    expected_deb_list "$package" "$deb_build" >"$work/deb.expected"
    expect_same_list "$package file list" "$work/deb.txt" "$work/deb.expected"
    check_deb_entries "$deb" "$package"
    dpkg-deb -x "$deb" "$root"
  done
  ls "$deb_build"/packages/*.deb | wc -l | grep -qx 2 ||
    fail "$deb_build/packages holds other .deb files than the two packages"
  check_unpacked_client "$root"
  check_unpacked_service "$root"
  if solver_built "$deb_build"; then check_unpacked_solver "$root"; fi
  check_unpacked_pages "$root"
  check_unit "$root"
  check_no_build_paths "$root"
  round_trip "$root" || fail "a solve through the unpacked service and client"
  check_install_and_remove "$deb_build/packages/solve-client_${version}_$(dpkg --print-architecture).deb"
}

# --- Windows zip --------------------------------------------------------------

# Every line of a text file ends in CRLF, the last one included.
has_crlf_lines() {
  [ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] &&
    ! grep -q $'[^\r]$\|^$' "$1"
}

check_zip() {
  local zip_build=build-package-windows
  bash scripts/package.sh zip "$zip_build" "$@" >"$work/package-zip.log" 2>&1 ||
    { cat "$work/package-zip.log" >&2; fail "scripts/package.sh zip"; return; }
  # The .exe must not read an openssl.cnf from the build's OPENSSLDIR, a
  # path any user may create on a Windows drive.
  if grep -q 'define OPENSSL_NO_AUTOLOAD_CONFIG' \
    "$zip_build/openssl/include/openssl/configuration.h" 2>/dev/null; then
    pass "the zip's OpenSSL loads no configuration file by itself"
  else
    fail "the zip's OpenSSL was built without no-autoload-config"
  fi
  local name="solve-client-$version-win64"
  local zip="$zip_build/packages/$name.zip"
  [ -f "$zip" ] || { fail "no $zip"; return; }
  mkdir -p "$work/zip"
  unzip -q "$zip" -d "$work/zip"
  (cd "$work/zip" && find . -type f | sed 's|^\./||' | sort) >"$work/zip.txt"
  printf "$name/%s\n" solve-client.exe README.txt LICENSE.txt notices/OpenSSL.txt \
    notices/zlib.txt notices/mingw-w64.txt | sort >"$work/zip.expected"
  expect_same_list "Windows zip file list" "$work/zip.txt" "$work/zip.expected"
  local dir="$work/zip/$name" text
  [ -f "$dir/solve-client.exe" ] || return 0
  for text in README.txt LICENSE.txt notices/OpenSSL.txt notices/zlib.txt notices/mingw-w64.txt; do
    if has_crlf_lines "$dir/$text"; then pass "zip $text has CRLF line ends"; else fail "zip $text has LF line ends"; fi
  done
  tr -d '\r' <"$dir/LICENSE.txt" | cmp -s - LICENSE || fail "zip LICENSE.txt is not LICENSE"
  tr -d '\r' <"$dir/README.txt" | cmp -s - packaging/windows/README.txt ||
    fail "zip README.txt is not packaging/windows/README.txt"
  grep -q 'Apache License' "$dir/notices/OpenSSL.txt" || fail "notices/OpenSSL.txt holds no license"
  grep -q 'Jean-loup Gailly and Mark Adler' "$dir/notices/zlib.txt" || fail "notices/zlib.txt holds no zlib notice"
  grep -q 'winpthreads' "$dir/notices/mingw-w64.txt" || fail "notices/mingw-w64.txt does not cover winpthreads"
  # Only Windows' own DLLs: OpenSSL, zlib and the C++ runtime are linked in.
  x86_64-w64-mingw32-objdump -p "$dir/solve-client.exe" | awk '/DLL Name:/ { print tolower($3) }' |
    grep -vx -e kernel32.dll -e msvcrt.dll -e ws2_32.dll -e crypt32.dll -e bcrypt.dll \
      -e user32.dll -e advapi32.dll -e 'api-ms-win-.*' >"$work/dlls.txt" || true
  if [ -s "$work/dlls.txt" ]; then
    fail "solve-client.exe needs DLLs the zip does not hold: $(tr '\n' ' ' <"$work/dlls.txt")"
  else
    pass "solve-client.exe needs only Windows' own DLLs"
  fi
  (cd "$dir" && wine solve-client.exe -v) 2>"$work/wine.err" | tr -d '\r' >"$work/wine-banner.txt" ||
    fail "wine solve-client.exe -v exits with an error: $(cat "$work/wine.err")"
  expected_banner >"$work/banner.expected"
  expect_same_list "zip solve-client.exe -v under Wine" "$work/wine-banner.txt" "$work/banner.expected"
}

# ------------------------------------------------------------------------------

check_pages
check_cmake_install
check_debs "$@"
check_zip "$@"
if [ "$failures" -ne 0 ]; then
  echo "package tests: $failures failed" >&2
  exit 1
fi
echo "package tests: all passed"
