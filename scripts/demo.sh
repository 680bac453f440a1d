#!/usr/bin/env bash
# The demo against simulated modules: on a display, the desktop program beside the bench window;
# without one (or with --cli), quentacfg-cli against a simulated QuentaX module.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: scripts/demo.sh [--cli]

Sets up a Debian machine (scripts/setup-debian.sh), builds build/normal (or
$QUENTA_BUILD_DIR) and runs QuentaCfg against simulated modules, no hardware needed.

With a display ($DISPLAY or $WAYLAND_DISPLAY) it is the desktop demo: quenta-sim with
two modules on port COM5, both switched off (m1, a QuentaX, in the port; m2, a
QuentaK2, beside it), the window "Quenta bench" that switches them on and off and
moves them between ports, and QuentaCfg, run from a copy in a temporary folder with a
settings file of its own (never yours) and the simulator's port map. The terminal
says what to do in each mode of the wizard:
  mode 2 (edit a module's settings): choose it, switch m1 on when asked;
  mode 1 (baud rate and PIN):        the same, then choose the settings;
  mode 0 (two modules and a link):   set m1 up, switch it off, move m2 into COM5,
                                     switch m2 on, then m1 on again for the link.
When QuentaCfg ends, the simulator and the bench window keep running, and the
terminal prints the commands that read the module back (quentacfg-cli identify)
and start QuentaCfg again. Everything it started ends when the bench window is
closed or on Ctrl-C, and the temporary folder is removed.

Without a display, or with --cli, it is the command-line demo: quenta-sim with a
QuentaX module that switches on when its port is opened, and quentacfg-cli run as a
user would: identify, set baud rate, flow control, name and PIN, identify again.
EOF
}

desktop=1
for arg in "$@"; do
    case $arg in
    --cli) desktop=0 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || desktop=0

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUENTA_BUILD_DIR:-$root/build/normal}
"$root/scripts/setup-debian.sh"

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
targets=(quentacfg-cli quenta-sim)
[ "$desktop" -eq 1 ] && targets+=(QuentaCfg QuentaCfgRes quenta-bench)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

if [ "$desktop" -eq 1 ]; then
    exec python3 "$root/scripts/desktop_demo.py" "$build/bin"
fi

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
