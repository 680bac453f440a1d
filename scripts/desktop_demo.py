"""The desktop demo: quenta-sim with two modules on one COM port, the bench window to switch
and move them, and QuentaCfg with a settings file of its own, until QuentaCfg ends or the user
presses Ctrl-C. scripts/demo.sh runs it once everything is built.

    desktop_demo.py BUILD/bin"""

import os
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

Close QuentaCfg or press Ctrl-C here to end the demo; all it started ends with it.
"""


def _end_on_signal(number, _frame):
    # A closed terminal or a kill ends the demo as Ctrl-C does: everything is cleaned up.
    raise SystemExit(128 + number)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _end_on_signal)
    # Ctrl-C ends it even where it was started with the signal ignored (in the background).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    folder = tempfile.mkdtemp(prefix="quenta-demo-")
    processes = pieces.Processes()
    try:
        sim = pieces.Simulator(processes, os.path.join(bin_dir, "quenta-sim"), folder)
        print(f"simulated modules behind {pieces.FIRST_PORT} = {sim.ports[pieces.FIRST_PORT]}")
        pieces.start_bench(processes, os.path.join(bin_dir, "quenta-bench"), sim,
                           geometry="+0+0")
        copy = pieces.program_copy(os.path.join(bin_dir, "QuentaCfg"),
                                   os.path.join(folder, "program"), pieces.wizard_settings())
        program = pieces.start_program(processes, copy, sim.port_map)
        print(GUIDE)
        code = program.wait()
        print(f"QuentaCfg ended ({code}); the demo ends.")
    except KeyboardInterrupt:
        print("\nthe demo ends.")
    except RuntimeError as e:
        sys.exit(f"the demo cannot start: {e}")
    finally:
        processes.stop_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
