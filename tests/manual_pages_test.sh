#!/usr/bin/env bash
# Keeps each manual page's synopsis and options in step with what its
# program prints and accepts:
# - solve-client: the usage line it prints alone is the one its page quotes;
#   each option of the page's synopsis, given alone, shows the banner;
# - solve-service: every command and option of its usage (--help, and the
#   same usage on standard error when run without arguments) is in the
#   page's SYNOPSIS and OPTIONS, and back; a short option of the page does
#   what its long twin does;
# - nl-solve: its usage line is a line of the page's SYNOPSIS; every option
#   `nl-solve -=` lists, and AMPL's names it takes, is in the page's Options;
#   every option of the page is one nl-solve knows; each option of a
#   synopsis line without operands, given alone, exits with 0.
#   manual_pages_test.sh MAN_DIR SOLVE_CLIENT [SOLVE_SERVICE [NL_SOLVE]]
# A program left out of the build is passed as an empty word or not at all.
# SOLVE_CLIENT_PAGE, SOLVE_SERVICE_PAGE and NL_SOLVE_PAGE name another page
# to check instead of MAN_DIR's. Exits with 77 (skipped) without mandoc or man.
set -uo pipefail

man_dir=$1
client=${2:-}
service=${3:-}
nl_solve=${4:-}
client_page=${SOLVE_CLIENT_PAGE:-$man_dir/solve-client.1}
service_page=${SOLVE_SERVICE_PAGE:-$man_dir/solve-service.1}
nl_solve_page=${NL_SOLVE_PAGE:-$man_dir/nl-solve.1}

if command -v mandoc >/dev/null; then
  render_page() { mandoc -Tascii -Owidth=1000 "$1" | col -bx; }
elif command -v man >/dev/null; then
  render_page() { MANWIDTH=1000 man -l "$1" 2>/dev/null | col -bx; }
else
  echo "skipped: neither mandoc nor man is installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# The lines of rendered page $1 from the section heading matching $2 up to
# the next heading at the same or a higher level.
page_section() {
  awk -v heading="$2" '
    on && /^[^ ]/ { exit }
    on && heading ~ /^   / && /^   [^ ]/ { exit }
    on { print }
    $0 ~ heading { on = 1 }' "$1"
}

# The heads of the tagged lists on standard input: lines followed by a line
# indented further.
list_heads() {
  awk '
    function indent(s) { match(s, /^ */); return RLENGTH }
    NF && previous != "" && indent($0) > indent(previous) { print previous }
    { previous = NF ? $0 : "" }'
}

# The options (-x, --name, -=) in the text on standard input, one a line.
options_in() {
  grep -oE -- '(^|[][ |(])--?[A-Za-z=][A-Za-z-]*' | sed 's/^[][ |(]//' | sort -u
}

# Every line of file $2 must be a line of file $3; $1 names the check.
expect_all_in() {
  local what=$1 missing
  missing=$(comm -23 <(sort -u "$2") <(sort -u "$3"))
  if [ -n "$missing" ]; then
    fail "$what: missing $(echo "$missing" | tr '\n' ' ')"
  else
    pass "$what"
  fi
}

# A synopsis line of rendered page $1 that names program $2 and options only
# (no operand), as options one a line.
standalone_options() {
  page_section "$1" '^SYNOPSIS' | awk -v name="$2" '
    $1 == name { ok = 1; for (i = 2; i <= NF; i++) if ($i !~ /^-/ && $i != "|") ok = 0
                 if (ok) for (i = 2; i <= NF; i++) if ($i != "|") print $i }'
}

check_client() {
  render_page "$client_page" >"$work/client.txt"
  # The page quotes the usage line as the program prints it when called by
  # its installed name.
  local usage
  usage=$(cd "$work" && (exec -a solve-client "$client") 2>&1 >/dev/null)
  local status=$?
  [ "$status" -eq 1 ] || fail "solve-client alone exits with $status, not 1"
  if grep -qF -- "\`${usage% }'" "$work/client.txt"; then
    pass "solve-client(1) quotes the usage line the program prints: $usage"
  else
    fail "solve-client(1) does not quote the usage line \"$usage\""
  fi
  if [ "${usage% }" != "$usage" ] && ! grep -q 'with a trailing space' "$work/client.txt"; then
    fail "solve-client(1) does not say the usage line ends with a space"
  fi
  standalone_options "$work/client.txt" solve-client >"$work/client-options.txt"
  [ -s "$work/client-options.txt" ] || fail "solve-client(1) SYNOPSIS has no option"
  local option output
  while IFS= read -r option; do
    output=$(cd "$work" && "$client" "$option" 2>&1)
    status=$?
    if [ "$status" -eq 0 ] && ! grep -q 'ERROR' <<<"$output"; then
      pass "solve-client takes $option, as its page's SYNOPSIS says"
    else
      fail "solve-client $option exits with $status: $output"
    fi
  done <"$work/client-options.txt"
}

check_service() {
  render_page "$service_page" >"$work/service.txt"
  local help status
  help=$("$service" --help)
  status=$?
  [ "$status" -eq 0 ] || fail "solve-service --help exits with $status"
  [ "$("$service" 2>&1 >/dev/null | tail -n +2)" = "$help" ] ||
    fail "solve-service without arguments does not print the usage of --help after its ERROR line"
  options_in <<<"$help" >"$work/usage-options.txt"
  awk '$1 == "solve-service" || $1 == "usage:" {
         i = ($1 == "usage:") ? 3 : 2; if ($i ~ /^[a-z]/) print $i }' <<<"$help" |
    sort -u >"$work/usage-commands.txt"
  [ -s "$work/usage-options.txt" ] && [ -s "$work/usage-commands.txt" ] ||
    fail "no option or command found in solve-service --help"

  page_section "$work/service.txt" '^SYNOPSIS' >"$work/synopsis.txt"
  options_in <"$work/synopsis.txt" >"$work/synopsis-options.txt"
  awk '$1 == "solve-service" && $2 ~ /^[a-z]/ { print $2 }' "$work/synopsis.txt" |
    sort -u >"$work/synopsis-commands.txt"
  page_section "$work/service.txt" '^DESCRIPTION' |
    awk '/^ *The options:/ { on = 1; next } on && /^   [^ ]/ { exit } on' | list_heads |
    options_in >"$work/page-options.txt"
  [ -s "$work/page-options.txt" ] || fail "solve-service(1) lists no option after \"The options:\""

  expect_all_in "solve-service(1) SYNOPSIS has every option of --help" \
    "$work/usage-options.txt" "$work/synopsis-options.txt"
  expect_all_in "solve-service(1) OPTIONS describes every option of --help" \
    "$work/usage-options.txt" "$work/page-options.txt"
  expect_all_in "solve-service(1) SYNOPSIS has every command of --help" \
    "$work/usage-commands.txt" "$work/synopsis-commands.txt"
  expect_all_in "solve-service --help has every option of its page's SYNOPSIS" \
    "$work/synopsis-options.txt" "$work/usage-options.txt"
  expect_all_in "solve-service --help has every command of its page's SYNOPSIS" \
    "$work/synopsis-commands.txt" "$work/usage-commands.txt"
  grep -- '^--' "$work/page-options.txt" >"$work/page-long-options.txt"
  expect_all_in "solve-service --help has every long option its page describes" \
    "$work/page-long-options.txt" "$work/usage-options.txt"

  # A short option of the page ("-h, --help") must do what its twin does.
  local head short long
  page_section "$work/service.txt" '^DESCRIPTION' | list_heads |
    grep -E '^ *-[A-Za-z], --[a-z-]+$' >"$work/twins.txt"
  while read -r short long; do
    short=${short%,}
    if [ "$("$service" "$short" 2>&1; echo "status $?")" = "$("$service" "$long" 2>&1; echo "status $?")" ]; then
      pass "solve-service $short does what $long does"
    else
      fail "solve-service $short does not do what $long does, as its page says"
    fi
  done <"$work/twins.txt"
}

check_nl_solve() {
  render_page "$nl_solve_page" >"$work/nl-solve.txt"
  local usage
  usage=$("$nl_solve" 2>&1 >/dev/null)
  [ "$?" -eq 1 ] || fail "nl-solve alone does not exit with 1"
  page_section "$work/nl-solve.txt" '^SYNOPSIS' | sed 's/^ *//' >"$work/synopsis.txt"
  if grep -qxF -- "${usage#Usage: }" "$work/synopsis.txt"; then
    pass "nl-solve(1) SYNOPSIS has the usage line nl-solve prints"
  else
    fail "nl-solve(1) SYNOPSIS lacks the usage line \"$usage\""
  fi

  "$nl_solve" -= >"$work/summary.txt" || fail "nl-solve -= exits with $?"
  {
    sed -n 's/^  \([a-z_]*\)=\.\.\..*/\1/p' "$work/summary.txt"
    tr '\n' ' ' <"$work/summary.txt" |
      sed -n "s/.*; *\([a-z_]*\) and \([a-z_]*\) are AMPL's names.*/\1\n\2/p"
  } | sort -u >"$work/program-options.txt"
  [ "$(wc -l <"$work/program-options.txt")" -gt 2 ] ||
    fail "nl-solve -= lists no options of the form name=..."
  page_section "$work/nl-solve.txt" '^   Options' | list_heads |
    grep -oE '(^|[ ,])[a-z_]+=' | tr -d ' ,=' | sort -u >"$work/page-options.txt"
  [ -s "$work/page-options.txt" ] || fail "nl-solve(1) Options lists no option"
  expect_all_in "nl-solve(1) Options describes every option nl-solve -= lists" \
    "$work/program-options.txt" "$work/page-options.txt"

  # Each option of the page must be one nl-solve knows: an empty value is
  # refused as a bad value of a known option, never as an unknown one.
  local name answer
  local unknown=""
  while IFS= read -r name; do
    answer=$("$nl_solve" "$work/no-such-model" "$name=" 2>&1)
    grep -q "unknown option" <<<"$answer" && unknown+="$name "
  done <"$work/page-options.txt"
  if [ -n "$unknown" ]; then
    fail "nl-solve does not know the options of its page: $unknown"
  else
    pass "nl-solve knows every option of its page"
  fi

  local option status
  standalone_options "$work/nl-solve.txt" nl-solve >"$work/standalone.txt"
  [ -s "$work/standalone.txt" ] || fail "nl-solve(1) SYNOPSIS has no option alone"
  while IFS= read -r option; do
    "$nl_solve" "$option" >/dev/null 2>&1
    status=$?
    if [ "$status" -eq 0 ]; then
      pass "nl-solve takes $option alone, as its page's SYNOPSIS says"
    else
      fail "nl-solve $option exits with $status"
    fi
  done <"$work/standalone.txt"
}

[ -n "$client" ] && check_client
[ -n "$service" ] && check_service
[ -n "$nl_solve" ] && check_nl_solve

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "every manual page is in step with its program"
