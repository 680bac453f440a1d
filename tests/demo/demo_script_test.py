"""The desktop demo as its user runs it (scripts/desktop_demo.py, which scripts/demo.sh starts),
on an Xvfb of the test's own: once QuentaCfg has ended, the simulator and the bench window
stay and the terminal prints commands that reach them, which work as printed; closing the bench
window or Ctrl-C ends everything the demo started, whether QuentaCfg still runs or not.

    demo_script_test.py --program BIN/QuentaCfg --sim BIN/quenta-sim --cli BIN/quentacfg-cli
                        --script scripts/desktop_demo.py --close BIN/close-window"""

import os
import select
import shlex
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from session import module_desktop, run_tests  # noqa: E402  (first: it finds the pieces)
import demo_pieces as pieces  # noqa: E402
from demo_pieces import Lines  # noqa: E402
from simulator import ControlSocket  # noqa: E402
from wizard import WAIT_S, Wizard  # noqa: E402

args = None
desktop = None

setUpModule, tearDownModule = module_desktop(globals(), screen="1920x1080")

WELCOME = "Welcome to the Quenta Configurator"
BENCH_TITLE = "Quenta bench"


def _stat(pid):
    """(state, parent) of a process, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            # The name in parentheses may hold spaces; the fields after it do not.
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return fields[0], int(fields[1])


def _argv(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except (FileNotFoundError, ProcessLookupError):
        return []


def alive(pid):
    s = _stat(pid)
    return s is not None and s[0] not in ("Z", "X")


def children(parent):
    """{program name: pid} of the processes that `parent` started."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (_stat(entry) or (None, None))[1] == parent and alive(entry):
            argv = _argv(entry)
            if argv:
                found[os.path.basename(argv[0])] = int(entry)
    return found


def holding(folder):
    """The live processes whose command line names something in `folder`."""
    return [(int(e), _argv(e)) for e in os.listdir("/proc")
            if e.isdigit() and alive(e) and any(folder in a for a in _argv(e))]


def await_gone(pids, what):
    """Waits, on the processes' own end notices, until none of them runs any more."""
    handles = []
    try:
        for pid in pids:
            try:
                handles.append(os.pidfd_open(pid))
            except ProcessLookupError:
                pass
        waiting = list(handles)
        while waiting:
            ready, _, _ = select.select(waiting, [], [], WAIT_S)
            if not ready:
                raise AssertionError(f"{what} still running after {WAIT_S} s")
            waiting = [fd for fd in waiting if fd not in ready]
    finally:
        for fd in handles:
            os.close(fd)


class Started:
    """A process the demo started, seen from outside: what Wizard asks of a process."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        return None if alive(self.pid) else 0


class Demo:
    """scripts/desktop_demo.py running, its terminal read line by line."""

    def __init__(self):
        self.log = os.path.join(desktop.folder, "demo.log")
        with open(self.log, "wb") as log:
            self.process = desktop.processes.start(
                [sys.executable, args.script, os.path.dirname(args.program)],
                stdout=subprocess.PIPE, stderr=log, env=desktop.env)
        self._lines = Lines(self.process.stdout.fileno(), "the demo")
        self.said = []

    def read_until(self, ending):
        """The lines the demo prints up to the one that holds `ending`."""
        start = len(self.said)
        while True:
            try:
                line = self._lines.next(WAIT_S)
            except RuntimeError as e:
                with open(self.log, encoding="utf-8", errors="replace") as log:
                    raise AssertionError(f"{e}; it said {self.said}; {log.read()}") from None
            self.said.append(line)
            if ending in line:
                return self.said[start:]

    def stop(self):
        desktop.processes.stop(self.process)

    def end(self):
        self.process.wait(WAIT_S)
        self.said += self.process.stdout.read().decode().splitlines()
        return self.process.returncode


class DemoLastsAsLongAsTheBenchWindow(unittest.TestCase):
    def test_the_bench_window_or_ctrl_c_ends_everything_wherever_quentacfg_is(self):
        # How the demo is ended, and whether QuentaCfg ended before.
        cases = [
            ("QuentaCfg ended, then the bench window closed", True, "close"),
            ("QuentaCfg ended, then Ctrl-C", True, "interrupt"),
            ("the bench window closed while QuentaCfg runs", False, "close"),
            ("Ctrl-C while QuentaCfg runs", False, "interrupt"),
        ]
        for what, program_ended, ending in cases:
            with self.subTest(what):
                demo = Demo()
                try:
                    self.run_demo(demo, program_ended, ending)
                finally:
                    demo.stop()

    def run_demo(self, demo, program_ended, ending):
        demo.read_until("started ends with it")
        started = children(demo.process.pid)
        self.assertEqual(set(started), {"quenta-sim", "quenta-bench", "QuentaCfg"}, started)
        # QuentaCfg runs from FOLDER/program/QuentaCfg, beside the simulator's port map.
        folder = os.path.dirname(os.path.dirname(_argv(started["QuentaCfg"])[0]))
        self.assertTrue(os.path.isdir(folder), folder)
        wizard = Wizard(desktop, Started(started["QuentaCfg"]))
        wizard.await_page(WELCOME)

        if program_ended:
            wizard.press("Cancel")
            await_gone([started["QuentaCfg"]], "QuentaCfg")
            said = demo.read_until("Close the bench window or press Ctrl-C")
            self.assertIn("QuentaCfg ended (0). The simulated modules and the bench window keep "
                          "running.", said)
            for name in ("quenta-sim", "quenta-bench"):
                self.assertTrue(alive(started[name]), f"{name} ended with QuentaCfg")
            self.check_printed_commands(said, folder)

        if ending == "close":
            subprocess.run([args.close, BENCH_TITLE], env=desktop.env, check=True,
                           timeout=WAIT_S)
        else:
            # What Ctrl-C in the terminal sends: the demo's helpers, each in a process group
            # of its own, do not hear it.
            os.kill(demo.process.pid, signal.SIGINT)
        self.assertEqual(demo.end(), 0, demo.said)
        await_gone(started.values(), "what the demo started")
        self.assertEqual(holding(folder), [], "processes left behind")
        self.assertFalse(os.path.exists(folder), "the demo's folder is left behind")
        if ending == "close":
            self.assertIn("The bench window has closed; the demo ends.", demo.said)
        else:
            self.assertIn("the demo ends.", demo.said)

    def check_printed_commands(self, said, folder):
        """The printed commands, run as printed, reach the module that the bench shows."""
        commands = [line.strip() for line in said if line.startswith("    SERWIRE_PORTS=")]
        self.assertEqual(len(commands), 2, said)
        identify, program = commands
        self.assertEqual(shlex.split(identify)[1:],
                         [os.path.abspath(args.cli), "identify", "--port", pieces.FIRST_PORT])
        control = ControlSocket(os.path.join(folder, "control"))
        self.addCleanup(control.close)
        self.assertEqual(control.state("m1").get("power"), "off")

        cli = desktop.processes.start(["bash", "-c", identify], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, env=desktop.env)
        self.addCleanup(desktop.processes.stop, cli)
        lines = Lines(cli.stdout.fileno(), "quentacfg-cli")
        output = []
        while not output or "switch it on now" not in output[-1]:
            output.append(lines.next(WAIT_S))
        # As the text says: switched on while it waits.
        control.call("power on m1")
        self.assertEqual(cli.wait(WAIT_S), 0, output)
        output += cli.stdout.read().decode().splitlines()
        self.assertTrue(any("QuentaX" in line for line in output), output)
        control.call("power off m1")

        # Started again, it offers the demo's port and opens it. Bash execs a lone command in
        # its own place: the pid is the one the program has on the accessibility bus.
        again = Wizard(desktop, desktop.processes.start(["bash", "-c", program],
                                                        env=desktop.env))
        self.addCleanup(again.close)
        again.take_mode("Connect to a module and edit its settings", pieces.FIRST_PORT)
        again.await_page("Switch the module on")
        again.a.wait_until(
            lambda: any(line.startswith("port ") and f" {pieces.FIRST_PORT} " in line
                        and " host=open " in line for line in control.call("state")),
            WAIT_S, "QuentaCfg holding the port")
        again.close()


if __name__ == "__main__":
    run_tests(globals(), ("--cli", "--script", "--close"))
