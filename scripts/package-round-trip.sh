#!/usr/bin/env bash
# One solve of examples/rosenbrock.nl through the programs of an unpacked
# Debian package root: ROOT/usr/bin/solve-service on 127.0.0.1:8080 (with
# ROOT/usr/bin/nl-solve as its solver when the root has it) and
# ROOT/usr/bin/solve-client. Run it under `flock /tmp/port8080.lock` or in a
# network namespace of its own.
#   scripts/package-round-trip.sh ROOT WORK_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
work=$2
state="$work/state"
mkdir -p "$work"

"$root/usr/bin/solve-service" init "$state" >/dev/null
solver=()
expected_status="Solve status: solve-service: no solver is configured"
if [ -x "$root/usr/bin/nl-solve" ]; then
  solver=(--solver "$root/usr/bin/nl-solve" print_level=0)
  version=$(sed -n 's/.*ClientVersion\[\] = "\([0-9.]*\)";.*/\1/p' client/console/version.h)
  expected_status="Solve status: nl-solve $version: Optimal Solution Found"
fi
"$root/usr/bin/solve-service" serve "$state" "${solver[@]}" >"$work/serve.out" 2>"$work/serve.log" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "^listening on" "$work/serve.out" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "^listening on 127.0.0.1:8080" "$work/serve.out"; then
  echo "FAILED: the unpacked service did not start:" >&2
  cat "$work/serve.log" >&2
  exit 1
fi

cp examples/rosenbrock.nl "$work/rosenbrock.nl"
status=0
SSL_CERT_FILE="$state/ca.pem" SOLVE_API_KEY="$(cat "$state/demo.key")" \
  "$root/usr/bin/solve-client" "$work/rosenbrock.nl" >"$work/client.out" 2>"$work/client.err" ||
  status=$?
if [ "$status" -ne 0 ] || [ ! -s "$work/rosenbrock.sol" ] ||
  ! grep -aqF "$expected_status" "$work/client.out"; then
  echo "FAILED: the unpacked client exits with $status; expected \"$expected_status\":" >&2
  cat "$work/client.out" "$work/client.err" "$work/serve.log" >&2
  exit 1
fi
echo "ok: a solve through the unpacked service and client: $(grep -ao 'Solve status: .*' "$work/client.out")"
