# On cdc-acm (/dev/ttyACM0) through the USB gadget: the modem lines, a module found as it is
# switched on, the ids the system gives, and unplugging under the library.

check "the gadget's ports appear" plug_gadget
check "the host side is cdc-acm's ttyACM0" wait_for /dev/ttyACM0 30

host "$BIN/quentacfg-cli" ports > /out/ports.txt 2>&1
check "ports names the adapter's ids, maker, product and serial" \
    grep -q "/dev/ttyACM0 .*1209:0001 Quenta, Bänk-Adapter, serial QS0001" /out/ports.txt

# The modem lines follow the module's power, woken by the kernel, not by polling.
start_sim
start_watch lines /dev/ttyACM0
check "the port opens" wait_line /out/lines.txt "^event opened" 30
check "the lines are watched by TIOCMIWAIT" \
    wait_line /out/lines.txt "modem lines watched by the kernel \(TIOCMIWAIT\)" 10
sim power on
check "switching the module on raises DSR" wait_line /out/lines.txt "^event dsr 1" 30
check "and DCD" wait_line /out/lines.txt "^event dcd 1" 30
check "the banner arrives" wait_line /out/lines.txt "^event data .*Quenta" 30
before=$(count_lines /out/lines.txt)
sim power off
check "switching it off drops DSR" wait_line /out/lines.txt "^event dsr 0" 30
sim power on
check "and on again raises it" wait_new_line /out/lines.txt $before "^event dsr 1" 30
sim power off
stop_watch lines

# The wizard's power page, offscreen, on the same lines: its lamps follow DSR both ways.
stop_sim
host env QUENTA_GADGET_TTY=/dev/ttyGS0 QUENTA_HOST_TTY=/dev/ttyACM0 \
    "$TESTBIN/wizard_test" --gtest_filter='RealTty.*' > /out/power-page.txt 2>&1
check "the wizard's power page follows the module's DSR, on and off" \
    grep -q "^\[  PASSED  \] 1 test" /out/power-page.txt
start_sim

# identify waits for the module, which is switched on while it waits (DSR, banner,
# configuration mode).
( host "$BIN/quentacfg-cli" identify --port /dev/ttyACM0 --wait 120 --json; echo "rc=$?" ) \
    > /out/identify.txt 2>&1 &
wait_line /out/identify.txt "switch it on now" 60
sim power on
check "identify finds the module switched on while it waits" \
    wait_line /out/identify.txt "^rc=0" 120
check "and names it" grep -q '"typeName":"QuentaX"' /out/identify.txt
sim power off

# A module that was on before the port opened: its DSR is told at the open, so identify asks
# for the power-on that opens the configuration mode, and finds the module after it.
seen=$(count_lines /out/sim.txt)
sim power on
wait_new_line /out/sim.txt $seen "opened /dev/ttyGS0" 30
start_watch already /dev/ttyACM0
check "a module already on when the port opens is heard by its DSR" \
    wait_line /out/already.txt "^event dsr 1" 30
stop_watch already
( host "$BIN/quentacfg-cli" identify --port /dev/ttyACM0 --wait 120; echo "rc=$?" ) \
    > /out/already-on.txt 2>&1 &
check "identify says a module already on must be switched off and on" \
    wait_line /out/already-on.txt "it was on already.*Switch it off and on again" 60
seen=$(count_lines /out/sim.txt)
sim power off
wait_new_line /out/sim.txt $seen "closed /dev/ttyGS0: module switched off" 30
sim power on
check "and finds it after that" wait_line /out/already-on.txt "^rc=0" 120
sim power off

# An unplug while identify waits for the banner: exit 12, the cause named.
sim fault no-banner on
( host "$BIN/quentacfg-cli" identify --port /dev/ttyACM0 --wait 120; echo "rc=$?" ) \
    > /out/unplug.txt 2>&1 &
wait_line /out/unplug.txt "switch it on now" 60
sim power on
wait_line /out/unplug.txt "switched on" 60
unplug_gadget
check "an unplug during identify ends it with 12" wait_line /out/unplug.txt "^rc=12" 60
check "and says the adapter went away" grep -qi "unplugged\|went away" /out/unplug.txt
check "the node goes" wait_gone /dev/ttyACM0 30
stop_sim

# An unplug while an upload waits on a loader that fell silent: exit 12, and the module said
# to be left in its loader.
plug_gadget
wait_for /dev/ttyACM0 30
start_sim
{ printf 'NwF@4.30 test image'; head -c 24557 /dev/urandom; } > /out/image.bin
sim fault upload-silence 4
( host "$BIN/quentacfg-cli" flash --port /dev/ttyACM0 --wait 120 /tmp/out/image.bin; \
  echo "rc=$?" ) > /out/flash-unplug.txt 2>&1 &
wait_line /out/flash-unplug.txt "switch it on now" 60
sim power on
wait_line /out/sim.txt "loader: block 4 " 120
unplug_gadget
check "an unplug during an upload ends it with 12" wait_line /out/flash-unplug.txt "^rc=12" 60
check "and says the module may stay in its loader" grep -q "stay in its loader" /out/flash-unplug.txt
stop_sim

# Plugged in again under an open channel: the library reopens it, with the system's plug
# events from the kernel itself (no udev daemon) and then from a udev daemon.
replug_round() { # replug_round TAG WHAT SOURCE, with the module behind the gadget switched off
    local tag=$1 what=$2 source=$3
    plug_gadget
    wait_for /dev/ttyACM0 30
    # The plug's own events are over before the port opens, as on a machine that has settled.
    [ "$tag" = udev ] && host udevadm settle --timeout=60
    start_sim
    start_watch replug-$tag /dev/ttyACM0
    wait_line /out/replug-$tag.txt "^event opened" 30
    check "$what: the library listens to them" wait_line /out/replug-$tag.txt "plug events from $source" 10
    unplug_gadget
    check "$what: an open channel hears the unplug" \
        wait_line /out/replug-$tag.txt "^event plugout" 30
    plug_gadget
    check "$what: the channel is reopened when the adapter is back" \
        wait_line /out/replug-$tag.txt "^event plugin" 30
    log "$what: after the re-plug the nodes are $(ls /dev/ttyACM* 2>&1 | tr '\n' ' ')"
    sim power on
    check "$what: and hears the module again" wait_line /out/replug-$tag.txt "^event dsr 1" 30
    sim power off
    # At once: unplugged and plugged in again before anything could look.
    local before
    before=$(count_lines /out/replug-$tag.txt)
    unplug_gadget && plug_gadget
    check "$what: an immediate re-plug is heard" \
        wait_new_line /out/replug-$tag.txt $before "^event plugout" 30
    check "$what: and reopened" wait_new_line /out/replug-$tag.txt $before "^event plugin" 30
    log "$what: after the immediate re-plug the nodes are $(ls /dev/ttyACM* 2>&1 | tr '\n' ' ')"
    sim power on
    check "$what: where the module is heard again" \
        wait_new_line /out/replug-$tag.txt $before "^event dsr 1" 30
    stop_watch replug-$tag
    stop_sim
    unplug_gadget
    wait_gone /dev/ttyACM0 30
}
replug_round kernel "kernel events" "the kernel"
if host test -x /lib/systemd/systemd-udevd; then
    host /lib/systemd/systemd-udevd --daemon
    check "a udev daemon runs" wait_for /host/run/udev/control 30
    replug_round udev "udev events" "the udev daemon"
else
    log "no udev daemon on the host (package udev): its round is left out"
fi

finish
