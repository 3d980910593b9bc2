#!/usr/bin/env bash
# The room check itself: a small tree that keeps the rules passes, and each
# kind of fault planted in a copy of it is named.
#   bash room_includes_test.sh <checkout>
set -euo pipefail
checker="$1/cmake/check_room_includes.cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {
  local tree="$1" room
  for room in client/console client/model client/exchange client/front \
              service/base service/exchange service/accounts service/jobs service/network \
              service/command solver/nl solver/tape solver/backend solver/driver; do
    mkdir -p "$tree/$room"
    echo "#pragma once" >"$tree/$room/a.h"
  done
  printf '#include "client/model/a.h"\n#include "client/console/a.h"\n' >"$tree/client/exchange/b.cc"
  printf '#include "service/base/a.h"\n#include <vector>\n' >"$tree/service/network/b.cc"
}

check() { cmake -DSOURCE_DIR="$1" -P "$checker" 2>&1; }

make_tree "$work/clean"
check "$work/clean" >/dev/null || { echo "FAIL: a tree that keeps the rules is refused"; check "$work/clean"; exit 1; }

# fault | the file the check must name
faults=(
  'echo "#include \"client/front/a.h\"" >>client/model/a.h|client/model/a.h: #include "client/front/a.h"'
  'echo "#include \"service/network/a.h\"" >>service/jobs/a.h|service/jobs/a.h: #include "service/network/a.h"'
  'echo "#include \"client/console/a.h\"" >>service/base/a.h|service/base/a.h: #include "client/console/a.h"'
  'echo "#include \"service/base/a.h\"" >>solver/nl/a.h|solver/nl/a.h: #include "service/base/a.h"'
  'touch client/loose.cc|client/loose.cc: outside client'"'"'s rooms'
  'mkdir service/odd && touch service/odd/c.h|service/odd/c.h: outside service'"'"'s rooms'
  'rm solver/tape/a.h|solver/tape/ has no sources'
)
failed=0
for entry in "${faults[@]}"; do
  plant="${entry%%|*}"
  want="${entry#*|}"
  rm -rf "$work/faulty"
  cp -r "$work/clean" "$work/faulty"
  (cd "$work/faulty" && eval "$plant")
  if out=$(check "$work/faulty"); then
    echo "FAIL: accepted after: $plant"
    failed=1
  elif ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL: after '$plant' the check did not name: $want"
    echo "$out"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "the room check refuses every planted fault"
exit "$failed"
