"""The configurator's setup wizard driven from outside through the accessibility interface only,
as a screen reader or a blind user's script drives it: every control it touches is found by the
text the user sees, against quenta-sim in a process of its own.

    wizard_test.py --program BUILD/bin/QuentaCfg --sim BUILD/bin/quenta-sim"""

import os
import tempfile
import unittest

from session import module_desktop, run_tests  # first: it makes the demo's pieces importable
from demo_pieces import program_copy, settings_file, start_program  # noqa: I100
from simulator import Simulator
from wizard import WAIT_S, Wizard

args = None
desktop = None


setUpModule, tearDownModule = module_desktop(globals())


class WizardThroughAccessibility(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sim-", dir=desktop.folder)
        # The module waits in the second port, so only a port chosen in the list reaches it.
        self.sim = Simulator(desktop.processes, args.sim, self.folder, port_count=2,
                             modules=["X"], attach=["COM6=1"], env=desktop.env)
        self.addCleanup(self.sim.stop)
        copy = program_copy(args.program, tempfile.mkdtemp(prefix="program-", dir=desktop.folder))
        self.settings_file = settings_file(copy)
        self.wizard = Wizard(desktop, start_program(desktop.processes, copy, self.sim.port_map,
                                                    desktop.env))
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
        w.take_mode("Set up one module: baud rate and PIN", "COM6")

        w.await_page("Switch the module on")
        # The lamps are heard by the texts beside them and say what they show.
        lamps = {}
        for caption, shows in (("Waiting for the module to be switched on", "Red lamp, blinking"),
                               ("Module switched on", "Lamp off")):
            lamp = lamps[caption] = w.control(caption)
            self.assertEqual((lamp.getRole(), lamp.name, lamp.description),
                             (a.pyatspi.ROLE_STATUS_BAR, caption, shows))
        # The bar shows only while the module starts, but is named before.
        bars = a.find_all(w.sheet, a.pyatspi.ROLE_PROGRESS_BAR, only_showing=False)
        self.assertIn("Identifying the module", [bar.name for bar in bars])
        self.sim.call("power on")
        # A screen reader cannot see the wait cursor; the window says it is busy instead.
        a.wait_until(lambda: a.busy(w.sheet), WAIT_S, "the window busy while the module starts")
        w.await_page("Baud rate, flow control and PIN")
        self.assertEqual(lamps["Module switched on"].description, "Green lamp")
        self.assertEqual(lamps["Waiting for the module to be switched on"].description,
                         "Lamp off")
        # The page reads and resets the module first; the window says when it is done.
        a.wait_until(lambda: not a.busy(w.sheet), WAIT_S, "the page ready")
        baud = w.control("Baud rate:")
        self.assertEqual(baud.name, "Baud rate:")
        self.assertRegex(a.text_of(baud), r"^[0-9]+$")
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
        with open(self.settings_file, encoding="utf-8") as f:
            settings = f.read()
        self.assertRegex(settings, r"(?m)^ComPort=COM6$")
        self.assertRegex(settings, r"(?m)^AppMode=1$")

    def test_a_port_typed_into_the_list_and_refresh_found_by_their_names(self):
        w = self.wizard
        a = w.a
        w.await_page("Welcome to the Quenta Configurator")
        mode = "Set up one module: baud rate and PIN"
        button = a.find(w.sheet, a.pyatspi.ROLE_RADIO_BUTTON, mode)
        a.do_action(button, "Toggle")
        a.wait_until(lambda: a.checked(button), WAIT_S, "the mode chosen")
        w.press("Next >")
        w.await_page("Serial port")
        box = w.control("Serial port:")
        field = a.wait_until(lambda: next(iter(a.find_all(box, a.pyatspi.ROLE_TEXT)), None),
                             WAIT_S, "the list's field")
        # The module's port by its own address (or device), past the port map's COM6.
        with open(self.sim.port_map, encoding="utf-8") as f:
            targets = dict(line.strip().split("=", 1) for line in f if "=" in line)
        typed = targets["COM6"]
        if typed.startswith("/"):
            typed = os.path.realpath(typed)
        a.replace_text(field, typed)
        a.wait_until(lambda: a.text_of(field) == typed, WAIT_S, "the port typed")
        # Listing the ports again keeps what was typed.
        w.press("Refresh")
        a.wait_until(lambda: a.enabled(w.button("Next >")) and a.text_of(field) == typed, WAIT_S,
                     "the typed port kept through the listing")
        w.press("Next >")
        w.await_page("Switch the module on")
        self.sim.call("power on")
        w.await_page("Baud rate, flow control and PIN")
        w.press("Cancel")


if __name__ == "__main__":
    run_tests(globals())
