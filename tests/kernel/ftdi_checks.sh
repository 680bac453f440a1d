# On ftdi_sio (/dev/ttyUSB0) through QEMU's emulated FT232, whose far end is quenta-sim on a
# host pty: QEMU gives that pty the guest's line settings, so the simulator sees each change
# of speed. The FT232's modem lines are fixed: the lines are the gadget's checks.

check "the FT232 appears as ttyUSB0" wait_for /dev/ttyUSB0 60
latency=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer

host "$BIN/quentacfg-cli" ports > /out/ports.txt 2>&1
check "ports names its USB ids" grep -q "/dev/ttyUSB0 .*0403:6001" /out/ports.txt

# While the library holds the port the adapter hands over short reads at once.
latency_before=$(cat $latency)
start_watch speed /dev/ttyUSB0
wait_line /out/speed.txt "^event opened" 30
check "the latency timer is 1 ms while the port is open" grep -qx 1 $latency
watch_do baud 4000000
check "a rate the chip cannot run is refused" wait_line /out/speed.txt "^result baud 22$" 30
watch_do baud 57600
check "and the next rate is taken" wait_line /out/speed.txt "^result baud 0$" 30
stop_watch speed
check "and back to its old setting after" [ "$(cat $latency)" = "$latency_before" ]

# identify against the simulator on the host; its speed change after "go" reaches it.
( host "$BIN/quentacfg-cli" identify --port /dev/ttyUSB0 --wait 120 --json; echo "rc=$?" ) \
    > /out/identify.txt 2>&1 &
wait_line /out/identify.txt "switch it on now" 60
# QEMU hands the guest's line settings to the pty on its own time: the module is switched on
# once the simulator sees the 9600 baud identify listens with, or its banner is noise.
sim_sees_9600() {
    local seen
    seen=$(count_lines /out/sim-answers.txt)
    host_sim status
    wait_new_line /out/sim-answers.txt "$seen" "host=open baud=9600 " 2
}
wait_until 60 sim_sees_9600
host_sim power on
check "identify finds the module behind the FT232" wait_line /out/identify.txt "^rc=0" 180
check "and names it" grep -q '"typeName":"QuentaX"' /out/identify.txt
check "the speed change after go reached the simulator" \
    grep -q "left configuration mode, AT mode at 115200" /out/sim.txt
host_sim status
check "which sees the host's line at 115200" wait_line /out/sim-answers.txt "host=open baud=115200 " 30

# A paced upload, then one cut by a real unplug of the emulated adapter.
{ printf 'NwF@4.30 test image'; head -c 24557 /dev/urandom; } > /out/image.bin
( host "$BIN/quentacfg-cli" flash --port /dev/ttyUSB0 --wait 120 /tmp/out/image.bin; \
  echo "rc=$?" ) > /out/flash.txt 2>&1 &
check "a flash over the FT232 ends well" wait_line /out/flash.txt "^rc=0" 300
( host "$BIN/quentacfg-cli" flash --port /dev/ttyUSB0 --wait 120 /tmp/out/image.bin; \
  echo "rc=$?" ) > /out/unplug.txt 2>&1 &
uploaded=$(count_lines /out/sim.txt)
wait_new_line /out/sim.txt $uploaded "loader: block 4 " 120
host_qmp device_del ftdi0
check "an unplug during the flash ends it with 12" wait_line /out/unplug.txt "^rc=12" 120
check "and the node goes" wait_gone /dev/ttyUSB0 30

finish
