#!/usr/bin/env bash
# Sets up a Debian machine, builds QuentaCfg in build/normal and runs quentacfg-cli against a
# simulated QuentaX module: identify it, set baud rate, flow control, name and PIN, and
# identify it again to show what was saved.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUENTA_BUILD_DIR:-$root/build/normal}
"$root/scripts/setup-debian.sh"

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target quentacfg-cli quenta-sim >/dev/null

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The module switches on when a program opens its port, as if someone pressed its switch.
"$build/bin/quenta-sim" --rfc2217 127.0.0.1:0 --port-map "$work/ports" --auto-power \
    --no-stdin --module X >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    [ -s "$work/ports" ] && break
    sleep 0.1
done
[ -s "$work/ports" ] || { cat "$work/sim.log"; echo "the simulator did not start"; exit 1; }
export SERWIRE_PORTS="$work/ports"
echo "simulated module on $(cat "$work/ports")"

run() {
    echo
    echo "\$ quentacfg-cli $*"
    "$build/bin/quentacfg-cli" "$@" 2>&1
}
# A module offers its configuration mode only right after power-on; the simulator switches
# it off a second after the port was closed, so each command finds it freshly started.
power_cycle() { sleep 1.5; }

run identify --port COM5
power_cycle
run set --port COM5 br=8 flc=3 bname=Lab-1 pin=7294:1234
power_cycle
run identify --port COM5 --json
