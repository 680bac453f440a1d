"""The configurator's settings sheet driven from outside through the accessibility interface
only, as a screen reader or a blind user's script drives it: mode 2 of the wizard reaches a
simulated module, then every tab of the sheet is visited and every control on it is found by the
text the user sees and operated; OK writes what was changed into the module.

    sheet_test.py --program BUILD/bin/QuentaCfg --sim BUILD/bin/quenta-sim"""

import subprocess
import tempfile
import unittest

from session import module_desktop, run_tests  # first: it makes the demo's pieces importable
from demo_pieces import program_copy, start_program  # noqa: I100
from simulator import Simulator
from wizard import WAIT_S, Wizard

args = None
desktop = None

# The sheet's tabs in their order, each with the controls a user finds on it by their texts:
# (role name, visible text) for those that name themselves, captions for those a label names.
TABS = (
    ("General", ("Restore factory settings", "Update firmware…"), ()),
    ("Serial", (), ("Baud rate:", "Data bits:", "Stop bits:", "Parity:", "Flow control:",
                    "CTS line:", "DCD line:", "DSR line:", "DTR line:")),
    ("Bluetooth", ("Only known devices may connect",),
     ("Remote address:", "Device name:", "Old PIN:", "New PIN:", "Repeat new PIN:",
      "Power saving:")),
    ("Connection", ("Wait for connections from any device",
                    "Accept connections from the remote address only",
                    "Connect to the remote address when switched on",
                    "Connect to the remote address and reconnect after a loss"), ()),
)

TAB_MARKS = {"General": "Module:", "Serial": "Baud rate:", "Bluetooth": "Own address:",
             "Connection": "Wait for connections from any device"}

# Texts a user reads on a tab besides its controls' captions.
TAB_NOTES = {"Serial": ("How the module uses each of its lines. A line set to hardware flow "
                        "control takes part in it only while Flow control above is set to "
                        "Hardware.",)}


setUpModule, tearDownModule = module_desktop(globals())


class SheetThroughAccessibility(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="sim-", dir=desktop.folder)
        self.sim = Simulator(desktop.processes, args.sim, self.folder, port_count=1,
                             modules=["X"], env=desktop.env)
        self.addCleanup(self.sim.stop)
        copy = program_copy(args.program, tempfile.mkdtemp(prefix="program-", dir=desktop.folder),
                            settings="[PARAMETERS]\nComPort=COM5\n")
        self.wizard = Wizard(desktop, start_program(desktop.processes, copy, self.sim.port_map,
                                                    desktop.env))
        self.addCleanup(self.wizard.close)
        self.a = self.wizard.a

    def reach_the_sheet(self):
        """Mode 2 through the wizard, as a user takes it; the sheet's window."""
        w, a = self.wizard, self.a
        w.take_mode("Connect to a module and edit its settings", "COM5")
        w.await_page("Switch the module on")
        self.sim.call("power on")

        def sheet():
            w.assert_running()
            # Its title names the module and the port it was found on.
            for window in a.find_all(w.app, a.pyatspi.ROLE_DIALOG,
                                     "Quenta Configurator \u2014 QuentaX on COM5"):
                if a.find_all(window, a.pyatspi.ROLE_PAGE_TAB, "General"):
                    return window
            return None

        return a.wait_until(sheet, WAIT_S, "the settings sheet")

    def tab(self, sheet, name):
        """Clicks the tab and waits for its page: a text that only this page shows."""
        a = self.a
        tab = a.wait_until(lambda: a.find(sheet, a.pyatspi.ROLE_PAGE_TAB, name), WAIT_S,
                           f"the tab {name!r}")
        a.click(tab)
        a.wait_until(lambda: a.shows_name(sheet, TAB_MARKS[name]), WAIT_S,
                     f"the tab {name!r} shown")
        a.wait_until(lambda: not a.busy(sheet), WAIT_S, "the tab's values read")

    def labelled(self, sheet, caption, usable=False):
        """The control that the caption names; with `usable`, once it can be used."""
        a = self.a

        def found():
            node = a.labelled_by(sheet, caption)
            return node if node is not None and (a.enabled(node) or not usable) else None

        return a.wait_until(found, WAIT_S, f"the control labelled {caption!r}")

    def lamps(self, sheet):
        """The lamps shown: what each stands for, and what it shows."""
        return {lamp.name: lamp.description
                for lamp in self.a.find_all(sheet, self.a.pyatspi.ROLE_STATUS_BAR)}

    def self_named(self, sheet, name):
        a = self.a

        def found():
            for node in a.find_all(sheet, None, name):
                if node.getRole() in a.SELF_NAMED:
                    return node
            return None

        return a.wait_until(found, WAIT_S, f"the control {name!r}")

    def test_every_tab_found_by_its_texts_and_ok_writes_the_changes(self):
        a = self.a
        sheet = self.reach_the_sheet()
        before = self.sim.saved()
        for name, own, captioned in TABS:
            self.tab(sheet, name)
            unnamed = a.unnamed_controls(sheet)
            self.assertFalse(unnamed, f"on the tab {name!r}: " + "; ".join(unnamed))
            for text in own:
                self.assertTrue(a.enabled(self.self_named(sheet, text)), text)
            for caption in captioned:
                self.labelled(sheet, caption)
            for note in TAB_NOTES.get(name, ()):
                self.assertTrue(a.shows_name(sheet, note), note)
            for button in ("OK", "Cancel", "Help"):
                self.assertIsNotNone(a.find(sheet, a.pyatspi.ROLE_PUSH_BUTTON, button), button)

        # What a user changes, tab by tab.
        self.tab(sheet, "Serial")
        a.choose(self.labelled(sheet, "Baud rate:"), "38400", WAIT_S)

        self.tab(sheet, "Bluetooth")
        name = self.labelled(sheet, "Device name:")
        a.replace_text(name, "Bench")
        a.wait_until(lambda: a.text_of(name) == "Bench", WAIT_S, "the name typed")
        # The lamps beside the PINs are heard by what they say, not by their colour.
        self.assertEqual(self.lamps(sheet), {"Old PIN not accepted yet": "Red lamp",
                                             "New PIN not complete yet": "Red lamp",
                                             "Repeated PIN does not match yet": "Red lamp"})
        a.replace_text(self.labelled(sheet, "Old PIN:"), "7294")
        # The lamp beside the old PIN says that the module took it; the next field opens.
        a.wait_until(lambda: self.lamps(sheet).get("Old PIN accepted") == "Green lamp", WAIT_S,
                     "the old PIN accepted")
        a.replace_text(self.labelled(sheet, "New PIN:", usable=True), "4321")
        a.replace_text(self.labelled(sheet, "Repeat new PIN:", usable=True), "4321")
        a.wait_until(lambda: self.lamps(sheet) == {"Old PIN accepted": "Green lamp",
                                                   "New PIN complete": "Green lamp",
                                                   "Repeated PIN matches": "Green lamp"},
                     WAIT_S, "every PIN lamp green")
        restriction = self.self_named(sheet, "Only known devices may connect")
        was_checked = a.checked(restriction)
        a.do_action(restriction, "Toggle")
        a.wait_until(lambda: a.checked(restriction) != was_checked, WAIT_S, "the box toggled")

        self.tab(sheet, "Connection")
        accept = self.self_named(sheet, "Accept connections from the remote address only")
        a.do_action(accept, "Toggle")
        a.wait_until(lambda: a.checked(accept), WAIT_S, "the choice made")

        a.do_action(a.find(sheet, a.pyatspi.ROLE_PUSH_BUTTON, "OK"), "Press")
        # Message 121 says that everything was written; its OK ends the program.
        w = self.wizard

        def message_ok():
            w.assert_running()
            for window in a.windows(w.app):
                if window is None or not a.showing(window):
                    continue
                if a.find_all(window, a.pyatspi.ROLE_PAGE_TAB, "General"):
                    continue
                button = a.find(window, a.pyatspi.ROLE_PUSH_BUTTON, "OK")
                if button is not None:
                    return button
            return None

        a.do_action(a.wait_until(message_ok, WAIT_S, "the message after OK"), "Press")
        self.assertEqual(w.await_end(), 0)
        saved = self.sim.saved()
        self.assertEqual(saved.get("br"), "6")
        self.assertEqual(saved.get("bname"), "Bench")
        self.assertEqual(saved.get("bpin"), "4321")
        self.assertNotEqual(saved.get("brestr"), before.get("brestr"))
        self.assertNotEqual(saved.get("cmds"), before.get("cmds"))

    def test_ctrl_tab_goes_round_the_tabs_and_ctrl_shift_tab_back(self):
        a = self.a
        sheet = self.reach_the_sheet()
        a.wait_until(lambda: a.shows_name(sheet, TAB_MARKS["General"]), WAIT_S, "the first tab")
        a.wait_until(lambda: not a.busy(sheet), WAIT_S, "the tab's values read")
        # The keys as a keyboard sends them: Shift turns Tab into a back tab on the way.
        steps = (
            (("Control_L", "Tab"), "Serial"),
            (("Control_L", "Shift_L", "Tab"), "General"),
            (("Control_L", "Shift_L", "Tab"), "Connection"),
            (("Control_L", "Tab"), "General"),
            (("Control_L", "Next"), "Serial"),
            (("Control_L", "Prior"), "General"),
        )
        for keys, name in steps:
            a.press_keys(*keys)
            a.wait_until(lambda: a.shows_name(sheet, TAB_MARKS[name]), WAIT_S,
                         f"the tab {name!r} shown after {'+'.join(keys)}")

    def test_the_exchange_window_opened_by_its_label_follows_the_sheet_and_copies(self):
        a = self.a
        sheet = self.reach_the_sheet()
        a.do_action(self.self_named(sheet, "Show exchange…"), "Press")
        w = self.wizard

        def exchange_window():
            w.assert_running()
            for window in a.windows(w.app):
                if window is not None and window.name == "Exchange with the module" and \
                        a.showing(window):
                    return window
            return None

        window = a.wait_until(exchange_window, WAIT_S, "the exchange window")
        entries = a.wait_until(
            lambda: a.labelled_by(window, "Commands sent to the module and its answers, newest "
                                          "last:"),
            WAIT_S, "the exchange named by its label")
        self.assertFalse(a.unnamed_controls(window), "; ".join(a.unnamed_controls(window)))
        # The Bluetooth page reads the module's name as it is first shown; its line appears.
        self.tab(sheet, "Bluetooth")

        def line(start):
            """The first line of the exchange, as its text reads, that holds `start`."""
            return next((shown for shown in a.text_of(entries).splitlines() if start in shown),
                        None)

        asked = a.wait_until(lambda: line("Sent      AT**bname"), WAIT_S, "the name asked for")
        self.assertRegex(asked, r"^\d\d:\d\d:\d\d\.\d\d\d  Sent      AT\*\*bname$")
        a.wait_until(lambda: line("Received  OK"), WAIT_S, "an answer")

        a.do_action(a.find(window, a.pyatspi.ROLE_PUSH_BUTTON, "Copy"), "Press")

        def pasted():
            text = subprocess.run([args.clipboard], env=desktop.env, capture_output=True,
                                  text=True, timeout=WAIT_S, check=True).stdout
            return text if asked in text.splitlines() else None

        text = a.wait_until(pasted, WAIT_S, "the list on the clipboard")
        self.assertIn("Received  OK", text)


if __name__ == "__main__":
    run_tests(globals(), options=("--clipboard",))
