"""The desktop demo's pieces, started as scripts/demo.sh starts them, on an Xvfb of the test's
own: the wizard is taken through mode 0 to the link test page with the link up, the modules
switched and moved as a user of the demo does, and a picture of the bench window beside the
wizard is written for people to look at.

    demo_test.py --program BIN/QuentaCfg --sim BIN/quenta-sim --bench BIN/quenta-bench
                 --grab screen-grab --picture OUT.png"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "atspi"))
from session import module_desktop, run_tests  # noqa: E402  (first: it finds the pieces)
import demo_pieces as pieces  # noqa: E402
from simulator import ControlSocket  # noqa: E402
from wizard import WAIT_S, Wizard, await_on_bus  # noqa: E402

args = None
desktop = None

GAP = 12  # between the windows

# Room for the bench's two cards and the wizard's widest page side by side.
setUpModule, tearDownModule = module_desktop(globals(), screen="1920x1080")


class DemoInMode0(unittest.TestCase):
    def setUp(self):
        self.desktop = desktop
        import accessible

        self.a = accessible
        folder = self.desktop.folder
        self.sim = pieces.Simulator(self.desktop.processes, args.sim, folder, self.desktop.env)
        self.control = ControlSocket(self.sim.socket)
        self.addCleanup(self.control.close)
        # The bench in the top left corner and the wizard to its right, where the wizard's
        # last page, wider than the others, still has room.
        bench = pieces.start_bench(self.desktop.processes, args.bench, self.sim,
                                   self.desktop.env, "+0+0")
        bench_app = await_on_bus(self.desktop, bench, "the bench window")
        self.bench = self.a.wait_until(
            lambda: next((w for w in self.a.windows(bench_app)
                          if w.name == "Quenta bench" and self.a.showing(w)), None),
            WAIT_S, "the bench window")
        box = self.extents(self.bench)
        copy = pieces.program_copy(args.program, os.path.join(folder, "program"),
                                   pieces.wizard_settings(left=box.x + box.width + GAP, top=0))
        self.wizard = Wizard(self.desktop, pieces.start_program(
            self.desktop.processes, copy, self.sim.port_map, self.desktop.env))

    def extents(self, node):
        return node.queryComponent().getExtents(self.a.pyatspi.DESKTOP_COORDS)

    def card(self, name):
        """The bench's card of module "m1" or "m2"."""
        title = f"Module {name[1:]}: {name}"
        return self.a.wait_until(lambda: self.a.find(self.bench, self.a.pyatspi.ROLE_PANEL, title),
                                 WAIT_S, f"the card {title!r}")

    def module(self, name, **expected):
        """Waits until the simulator has the module so: module("m1", power="on")."""
        self.a.wait_until(
            lambda: all(self.control.state(name).get(k) == v for k, v in expected.items()),
            WAIT_S, f"{name} with {expected}")

    def power(self, name, on):
        """Switches the module through its card's power switch."""
        a = self.a
        switch = a.find(self.card(name), a.pyatspi.ROLE_CHECK_BOX, "Power on")
        self.assertIsNotNone(switch, name)
        self.assertNotEqual(a.checked(switch), on, name)
        a.click(switch)
        self.module(name, power="on" if on else "off")
        a.wait_until(lambda: a.checked(switch) == on, WAIT_S, f"the card showing {name}'s power")

    def plug(self, name, port):
        """Moves the module into the port with its card's port list."""
        self.a.choose(self.a.labelled_by(self.card(name), "Plugged into:"), port, WAIT_S)
        self.module(name, port=port)

    def lamp(self, name, shows):
        """Waits for a lamp on the module's card that says so ("Link up with m1")."""
        self.a.wait_until(lambda: self.a.shows_name(self.card(name), shows), WAIT_S,
                          f"{name}'s card showing {shows!r}")

    def test_the_wizard_reaches_the_link_beside_the_bench(self):
        w = self.wizard
        a = self.a
        w.take_mode("Set up two modules and test their link", pieces.FIRST_PORT)

        w.await_page("Switch the first module on")
        self.power("m1", True)
        w.await_page("Baud rate, flow control and PIN")
        a.wait_until(lambda: not a.busy(w.sheet), WAIT_S, "the page ready")
        w.press("Next >")

        w.await_page("Switch the first module off")
        self.power("m1", False)
        w.press("Next >")

        w.await_page("Connect the second module")
        self.plug("m2", pieces.FIRST_PORT)
        w.press("Next >")

        w.await_page("Switch the second module on")
        self.power("m2", True)
        w.await_page("Testing the link")
        # As the page asks: the first module gets power again, elsewhere.
        self.power("m1", True)
        self.module("m2", link="m1")
        a.wait_until(lambda: a.find(w.sheet, a.pyatspi.ROLE_LABEL, LINKED_TEXT), WAIT_S,
                     "the wizard showing the link")
        w.button("Finish")
        for name, peer in (("m1", "m2"), ("m2", "m1")):
            self.lamp(name, f"Link up with {peer}")

        self.take_picture()

    def take_picture(self):
        boxes = [self.extents(self.wizard.sheet), self.extents(self.bench)]
        left = min(b.x for b in boxes)
        top = min(b.y for b in boxes)
        right = max(b.x + b.width for b in boxes)
        bottom = max(b.y + b.height for b in boxes)
        os.makedirs(os.path.dirname(args.picture), exist_ok=True)
        # Written beside and then put in place: a reader never sees half a picture.
        partial = tempfile.NamedTemporaryFile(dir=os.path.dirname(args.picture), suffix=".png",
                                              delete=False).name
        try:
            subprocess.run([args.grab, partial, str(left), str(top), str(right - left),
                            str(bottom - top)], env=self.desktop.env, check=True, timeout=WAIT_S)
            self.assertEqual(png_size(partial), (right - left, bottom - top))
            os.replace(partial, args.picture)
        finally:
            if os.path.exists(partial):
                os.unlink(partial)


def png_size(path):
    """(width, height) from the picture's header."""
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG picture")
    return struct.unpack(">II", header[16:24])


LINKED_TEXT = "The second module has connected to the first one: the link works. Press Finish."


if __name__ == "__main__":
    run_tests(globals(), ("--bench", "--grab", "--picture"))
