"""The desktop demo: quenta-sim with two modules on one COM port, the bench window to switch
and move them, and QuentaCfg with a settings file of its own. When QuentaCfg ends, the
simulator and the bench window stay, so that the result can be checked and QuentaCfg started
again; the demo ends when the bench window closes or the user presses Ctrl-C.
scripts/demo.sh runs it once everything is built.

    desktop_demo.py BUILD/bin"""

import os
import select
import shlex
import shutil
import signal
import sys
import tempfile

import demo_pieces as pieces

GUIDE = f"""
Two simulated modules, both switched off: m1 (Quenta{pieces.MODULES[0]}) in port \
{pieces.FIRST_PORT}, m2 (Quenta{pieces.MODULES[1]}) beside it.
In the window "Quenta bench" each has a card: "Power on" switches it, "Plugged
into:" moves it to a port, the lamps show DSR, DCD and the link.

In QuentaCfg choose a task, then port {pieces.FIRST_PORT}:
  Connect to a module and edit its settings (mode 2):
      switch m1 on when the wizard asks; once the module is identified the
      settings sheet opens: change what you like on its tabs, OK writes it.
  Set up one module: baud rate and PIN (mode 1):
      switch m1 on when asked; choose baud rate, flow control and PIN; Next.
  Set up two modules and test their link (mode 0):
      switch m1 on when asked and set it up as in mode 1;
      switch m1 off when asked;
      plug m2 into {pieces.FIRST_PORT}, then Next;
      switch m2 on when asked;
      on the link test page switch m1 on again: m2 connects to it, the link
      lamps light and the wizard says the link works.

When QuentaCfg ends, the simulator and the bench window keep running: this
terminal then says how to check the module and how to start QuentaCfg again.
Close the bench window or press Ctrl-C here to end the demo; everything it
started ends with it, QuentaCfg too.
"""


def after_program(code, identify, program):
    """What the terminal says once QuentaCfg has ended: the exact commands that reach the
    simulated modules, ready to paste into another terminal."""
    return f"""
QuentaCfg ended ({code}). The simulated modules and the bench window keep running.

Read back what the module in {pieces.FIRST_PORT} holds: switch it off in the bench window if
it is on, run this in another terminal and switch the module on when it asks:
    {identify}
Start QuentaCfg again, with the demo's settings and ports:
    {program}

Close the bench window or press Ctrl-C here to end the demo; everything it
started ends with it. What you start by hand is yours to close.
"""


def with_ports(port_map, argv):
    """The command line that runs argv with the simulator's port map."""
    return f"SERWIRE_PORTS={shlex.quote(port_map)} {shlex.join(argv)}"


def first_to_end(*processes):
    """Waits, without polling, until one of the processes has ended, and returns it."""
    handles = {os.pidfd_open(p.pid): p for p in processes}
    try:
        while True:
            for p in processes:
                if p.poll() is not None:
                    return p
            select.select(list(handles), [], [])
    finally:
        for fd in handles:
            os.close(fd)


def _end_on_signal(number, _frame):
    # A closed terminal or a kill ends the demo as Ctrl-C does: everything is cleaned up.
    raise SystemExit(128 + number)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    # Each line as it is printed, also into a pipe or a log.
    sys.stdout.reconfigure(line_buffering=True)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _end_on_signal)
    # Ctrl-C ends it even where it was started with the signal ignored (in the background).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    folder = tempfile.mkdtemp(prefix="quenta-demo-")
    processes = pieces.Processes()
    try:
        sim = pieces.Simulator(processes, os.path.join(bin_dir, "quenta-sim"), folder)
        print(f"simulated modules behind {pieces.FIRST_PORT} = {sim.ports[pieces.FIRST_PORT]}")
        bench = pieces.start_bench(processes, os.path.join(bin_dir, "quenta-bench"), sim,
                                   geometry="+0+0")
        copy = pieces.program_copy(os.path.join(bin_dir, "QuentaCfg"),
                                   os.path.join(folder, "program"), pieces.wizard_settings())
        program = pieces.start_program(processes, copy, sim.port_map)
        print(GUIDE)
        if first_to_end(program, bench) is program:
            cli = os.path.abspath(os.path.join(bin_dir, "quentacfg-cli"))
            print(after_program(
                program.returncode,
                with_ports(sim.port_map, [cli, "identify", "--port", pieces.FIRST_PORT]),
                with_ports(sim.port_map, [copy])))
            first_to_end(bench)
        print("The bench window has closed; the demo ends.")
    except KeyboardInterrupt:
        print("\nthe demo ends.")
    except RuntimeError as e:
        sys.exit(f"the demo cannot start: {e}")
    finally:
        processes.stop_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
