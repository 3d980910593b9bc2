#!/usr/bin/env bash
# The whole job on one machine: builds the three programs it runs (the
# client, the local solve service and nl-solve) in build/, sets up a local
# solve service (its own certificate authority, a certificate for 127.0.0.1
# and a demo account) under build/demo/, starts it on 127.0.0.1:8080 with
# nl-solve as its solver, runs the client on examples/rosenbrock.nl, shows
# the solution it wrote, and stops the service again.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { echo "demo: $*"; }

if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "ERROR: something already listens on 127.0.0.1:8080; stop it and run the demo again." >&2
  exit 1
fi

step "checking Debian's packages (installing the missing ones, the first time only)"
bash scripts/install-packages.sh cmake g++ ninja-build pkg-config libssl-dev zlib1g-dev \
  coinor-libipopt-dev coinor-libbonmin-dev libopenblas0-serial
step "configuring build/"
mkdir -p build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >build/demo-configure.log 2>&1 ||
  { cat build/demo-configure.log >&2; exit 1; }
step "building solve-client, solve-service and nl-solve (about a minute the first time, seconds after)"
start=$(date +%s)
cmake --build build --target solve-client solve-service nl-solve >build/demo-build.log 2>&1 ||
  { tail -n 30 build/demo-build.log >&2; exit 1; }
step "built in $(($(date +%s) - start)) s: build/solve-client, build/service/solve-service, build/solver/nl-solve"

service=build/service/solve-service
client=build/solve-client
solver=build/solver/nl-solve
state=build/demo/service
work=build/demo/run
mkdir -p "$state" "$work"

step "making the service's folder $state (certificates, a demo account)"
"$service" init "$state" >/dev/null

step "starting the service on 127.0.0.1:8080 with nl-solve as its solver"
"$service" serve "$state" --solver "$(realpath "$solver")" print_level=0 >"$state/serve.out" 2>"$state/serve.log" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "^listening on" "$state/serve.out" 2>/dev/null && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    cat "$state/serve.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q "^listening on" "$state/serve.out" || { echo "ERROR: the service did not start." >&2; exit 1; }

step "solving examples/rosenbrock.nl with the client"
echo
cp examples/rosenbrock.nl "$work/rosenbrock.nl"
rm -f "$work/rosenbrock.sol"
status=0
SOLVE_API_KEY="$(cat "$state/demo.key")" SSL_CERT_FILE="$state/ca.pem" \
  "$client" "$work/rosenbrock.nl" || status=$?

echo
echo "--- $work/rosenbrock.sol ---"
cat "$work/rosenbrock.sol" 2>/dev/null || echo "(no solution file)"
echo "--- service log ---"
cat "$state/serve.log"
exit "$status"
