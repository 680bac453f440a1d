# What every check script in the guest shares (busybox sh). The runner puts the --var lines
# before it and the script after it.
failures=0
checks=0
log() { echo "guest: $*"; }
pass() { checks=$((checks + 1)); echo "PASS $1"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAIL $1: $2"; }
# check NAME COMMAND...: passes when the command succeeds.
check() { local what="$1"; shift; if "$@"; then pass "$what"; else fail "$what" "$*"; fi; }

# wait_until SECONDS COMMAND...: until the command succeeds, up to SECONDS; a wait on a
# condition, looked at every 20 ms.
wait_until() {
    local n=0 limit=$(($1 * 50))
    shift
    until "$@"; do
        n=$((n + 1)); [ $n -gt $limit ] && return 1
        usleep 20000
    done
}
# wait_for PATH SECONDS, wait_gone PATH SECONDS: until the path is there, or gone.
wait_for() { wait_until "$2" test -e "$1"; }
is_gone() { ! test -e "$1"; }
wait_gone() { wait_until "$2" is_gone "$1"; }
# wait_line FILE PATTERN SECONDS: until FILE holds a line matching the extended expression.
has_line() { grep -Eq "$2" "$1" 2>/dev/null; }
wait_line() { wait_until "$3" has_line "$1" "$2"; }
# wait_new_line FILE N PATTERN SECONDS: as wait_line, for a line after FILE's first N.
has_new_line() { tail -n +$(($2 + 1)) "$1" 2>/dev/null | grep -Eq "$3"; }
wait_new_line() { wait_until "$4" has_new_line "$1" "$2" "$3"; }
count_lines() { wc -l < "$1"; }

# The USB gadget serial port: its host side, cdc-acm's /dev/ttyACM0, and its device side,
# /dev/ttyGS0. Loading it is the plug, unloading it the unplug.
plug_gadget() {
    load usb_f_acm && load g_serial idVendor=0x1209 idProduct=0x0001 iManufacturer=Quenta \
        iProduct="Bänk-Adapter" iSerialNumber=QS0001 || return 1
    wait_for /dev/ttyGS0 30
}
unplug_gadget() { rmmod g_serial; }

# quenta-sim as the module behind the gadget's device side, driven by `sim COMMAND`.
start_sim() {
    mkfifo /tmp/simctl
    exec 3<>/tmp/simctl
    host "$BIN/quenta-sim" --tty /dev/ttyGS0 --window 60000 --transcript /tmp/out/sim.txt "$@" \
        < /tmp/simctl > /out/sim-answers.txt 2>&1 &
    sim_pid=$!
}
sim() { echo "$*" >&3; }
stop_sim() { sim quit; wait $sim_pid; exec 3>&-; rm -f /tmp/simctl; }

# port-watch (libserwire.so) on PORT, driven by `watch_do COMMAND`, its lines in /out/NAME.txt.
start_watch() {
    local name=$1 port=$2
    mkfifo /tmp/watch-$name
    exec 4<>/tmp/watch-$name
    host "$TESTBIN/port-watch" "$port" < /tmp/watch-$name > /out/$name.txt 2>&1 &
    watch_pid=$!
}
watch_do() { echo "$*" >&4; }
stop_watch() { watch_do quit; wait $watch_pid; exec 4>&-; rm -f /tmp/watch-$1; }

finish() {
    echo "guest: $checks checks, $failures failed"
    [ $failures -eq 0 ]
}

# What the guest asks of the host (guest.py carries it out): its simulator behind the
# emulated FT232, and QEMU itself.
host_sim() { echo "sim $*" >> /out/host.txt; }
host_qmp() { echo "qmp $*" >> /out/host.txt; }
