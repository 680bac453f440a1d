"""The configurator's setup wizard driven from outside through the accessibility interface only,
as a screen reader or a blind user's script drives it: every control it touches is found by the
text the user sees, against quenta-sim in a process of its own.

    wizard_test.py --program BUILD/bin/QuentaCfg --sim BUILD/bin/quenta-sim"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

from session import Desktop
from simulator import Simulator

WAIT_S = 60  # generous: the suites run side by side, sanitized too

args = None
desktop = None


def setUpModule():
    global desktop
    desktop = Desktop()


def tearDownModule():
    if desktop:
        desktop.close()


class Wizard:
    """One run of the program on the test's desktop, its folder a copy of the build's."""

    def __init__(self, sim):
        import accessible as a

        self.a = a
        self.folder = tempfile.mkdtemp(prefix="program-", dir=desktop.folder)
        # Its settings file lies beside the program; the build's own folder stays untouched.
        program = os.path.join(self.folder, os.path.basename(args.program))
        shutil.copy2(args.program, program)
        runtime = os.path.dirname(args.program)
        for piece in ("libserwire.so", "libQuentaCfgRes.so", "quentacfg.help"):
            os.symlink(os.path.join(runtime, piece), os.path.join(self.folder, piece))
        self.settings_file = os.path.join(self.folder, "quentacfg.ini")
        env = dict(desktop.env, SERWIRE_PORTS=sim.port_map)
        self.process = desktop.processes.start([program], env=env)
        try:
            self.app = a.wait_until(
                lambda: self.assert_running() or a.application(self.process.pid), WAIT_S,
                "the program on the accessibility bus")
        except AssertionError as e:
            on_bus = [(pid, name) for pid, name, _ in a.applications()]
            raise AssertionError(f"{e}; on the bus: {on_bus}; ended: "
                                 f"{desktop.processes.ended()}") from None
        self.sheet = a.wait_until(lambda: self.dialog(), WAIT_S, "the wizard's window")

    def dialog(self):
        self.assert_running()
        windows = self.a.find_all(self.app, self.a.pyatspi.ROLE_DIALOG, "Quenta Configurator")
        return windows[0] if windows else None

    def assert_running(self):
        code = self.process.poll()
        if code is not None:
            raise AssertionError(f"the program ended early with {code}")

    def shows_page(self, title):
        """True while the page with this title band is the one shown."""
        self.assert_running()
        return self.a.find(self.sheet, self.a.pyatspi.ROLE_LABEL, title) is not None

    def await_page(self, title):
        """Waits for the page; every control on it must be one a user finds by a text."""
        self.a.wait_until(lambda: self.shows_page(title), WAIT_S, f"the page {title!r}")
        unnamed = self.a.unnamed_controls(self.sheet)
        if unnamed:
            raise AssertionError(f"on the page {title!r}: " + "; ".join(unnamed))

    def button(self, name):
        """The sheet's button of this name once it can be pressed."""
        a = self.a

        def ready():
            self.assert_running()
            b = a.find(self.sheet, a.pyatspi.ROLE_PUSH_BUTTON, name)
            return b if b is not None and a.enabled(b) else None

        return a.wait_until(ready, WAIT_S, f"the button {name!r}")

    def press(self, name):
        self.a.do_action(self.button(name), "Press")

    def control(self, label):
        a = self.a
        return a.wait_until(lambda: a.labelled_by(self.sheet, label), WAIT_S,
                            f"the control labelled {label!r}")

    def choose(self, label, entry_starts):
        """Opens the list that this label names and clicks its entry, as a user does."""
        a = self.a
        box = self.control(label)
        a.do_action(box, "ShowMenu")
        item = a.wait_until(
            lambda: next((i for i in a.find_all(box, a.pyatspi.ROLE_LIST_ITEM)
                          if i.name.startswith(entry_starts)), None),
            WAIT_S, f"the entry {entry_starts!r} of {label!r}")
        a.click(item)
        a.wait_until(lambda: box.name.startswith(entry_starts), WAIT_S,
                     f"{label!r} showing {entry_starts!r}")

    def await_end(self):
        self.a.wait_until(lambda: self.process.poll() is not None, WAIT_S, "the program's end")
        return self.process.returncode

    def close(self):
        desktop.processes.stop(self.process)


class WizardThroughAccessibility(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sim-", dir=desktop.folder)
        # The module waits in the second port, so only a port chosen in the list reaches it.
        self.sim = Simulator(desktop.processes, args.sim, self.folder, port_count=2,
                             modules=["X"], attach=["COM6=1"], env=desktop.env)
        self.addCleanup(self.sim.stop)
        self.wizard = Wizard(self.sim)
        self.addCleanup(self.wizard.close)

    def test_sheet_buttons_carry_the_names_people_know(self):
        w = self.wizard
        w.await_page("Welcome to the Quenta Configurator")
        a = w.a
        for name in ("Next >", "Cancel", "Help"):
            self.assertIsNotNone(a.find(w.sheet, a.pyatspi.ROLE_PUSH_BUTTON, name), name)
        # On the first page Back is there but cannot be pressed; Finish comes on the last.
        back = a.find(w.sheet, a.pyatspi.ROLE_PUSH_BUTTON, "< Back")
        self.assertIsNotNone(back)
        self.assertFalse(a.enabled(back))
        self.assertIsNone(a.find(w.sheet, a.pyatspi.ROLE_PUSH_BUTTON, "Finish"))
        # Help shows the page's own topic in a window of its own.
        w.press("Help")
        a.wait_until(lambda: any(a.showing(n) and n.name == "Choosing a task"
                                 for n in a.windows(w.app)),
                     WAIT_S, "the welcome page's help")
        w.press("Cancel")
        self.assertEqual(w.await_end(), 0)

    def test_mode_1_sets_up_the_module_in_the_chosen_port(self):
        w = self.wizard
        a = w.a
        w.await_page("Welcome to the Quenta Configurator")
        mode = a.find(w.sheet, a.pyatspi.ROLE_RADIO_BUTTON, "Set up one module: baud rate and PIN")
        self.assertIsNotNone(mode)
        a.do_action(mode, "Toggle")
        a.wait_until(lambda: a.checked(mode), WAIT_S, "the mode chosen")
        w.press("Next >")

        w.await_page("Serial port")
        w.choose("Serial port:", "COM6")
        w.press("Next >")

        w.await_page("Switch the module on")
        self.sim.call("power on")
        # A screen reader cannot see the wait cursor; the window says it is busy instead.
        a.wait_until(lambda: a.busy(w.sheet), WAIT_S, "the window busy while the module starts")
        w.await_page("Baud rate, flow control and PIN")
        # The page reads and resets the module first; the window says when it is done.
        a.wait_until(lambda: not a.busy(w.sheet), WAIT_S, "the page ready")
        w.choose("Baud rate:", "38400")
        flow = a.find(w.sheet, a.pyatspi.ROLE_CHECK_BOX, "Hardware flow control (RTS/CTS)")
        self.assertIsNotNone(flow)
        self.assertFalse(a.checked(flow))
        a.do_action(flow, "Toggle")
        a.wait_until(lambda: a.checked(flow), WAIT_S, "flow control on")
        pin = w.control("PIN (4 digits):")
        # The page offers a random PIN; the user types another in its place.
        self.assertRegex(a.text_of(pin), r"^[0-9]{4}$")
        a.replace_text(pin, "4321")
        a.wait_until(lambda: a.text_of(pin) == "4321", WAIT_S, "the PIN typed")
        w.press("Next >")

        w.await_page("The module is set up")
        self.assertIsNone(a.find(w.sheet, a.pyatspi.ROLE_PUSH_BUTTON, "Next >"))
        saved = self.sim.saved()
        for word, value in (("br", "6"), ("flc", "3"), ("bpin", "4321"), ("cmds", "12"),
                            ("cdtr", "0"), ("brestr", "1")):
            self.assertEqual(saved.get(word), value, word)
        received = self.sim.received()
        for command in ("AT**boad", "ATi", "save"):
            self.assertIn(command, received)
        w.press("Finish")
        self.assertEqual(w.await_end(), 0)
        with open(w.settings_file, encoding="utf-8") as f:
            settings = f.read()
        self.assertRegex(settings, r"(?m)^ComPort=COM6$")
        self.assertRegex(settings, r"(?m)^AppMode=1$")


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim", required=True)
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
