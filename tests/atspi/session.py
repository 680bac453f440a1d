"""A desktop of the test's own: an X server without a screen, a session bus, and every process
started for the test, all ended when the test ends, however it ends.

Qt's widgets reach the accessibility bus only through the xcb platform (the offscreen one has
no bridge), so a program driven through AT-SPI needs an X server, even on a machine without a
display. The accessibility bus itself is started by the session bus on first use."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# The processes of a test and of the desktop demo are owned alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from demo_pieces import Lines, Processes  # noqa: E402


def _read_line_from(fd, what):
    """The first line a freshly started helper writes to the pipe `fd`."""
    try:
        return Lines(fd, what).next().strip()
    finally:
        os.close(fd)


class Desktop:
    """Xvfb and a session bus in a temporary folder; `env` is what programs on it need."""

    def __init__(self, screen="1280x1024"):
        self.screen = screen
        self.processes = Processes()
        self.folder = tempfile.mkdtemp(prefix="quenta-atspi-")
        self.env = {}
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        for tool in ("Xvfb", "dbus-daemon"):
            if shutil.which(tool) is None:
                raise RuntimeError(f"{tool} is missing (scripts/setup-debian.sh installs it)")
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        # Never the user's settings, caches or accessibility bus: everything lies in here.
        base = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.folder,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.folder, "config"),
            "XDG_CACHE_HOME": os.path.join(self.folder, "cache"),
            "XDG_DATA_DIRS": os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share"),
            "LC_ALL": "C.UTF-8",
            "LANG": "C.UTF-8",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                base[name] = os.environ[name]
        if "ASAN_OPTIONS" in base:
            # The X keyboard library's start-up trips strict string checks (see the file).
            suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "asan.supp")
            base["ASAN_OPTIONS"] += f":suppressions={suppressions}"

        read_end, write_end = os.pipe()
        self.processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
             "-screen", "0", f"{self.screen}x24"],
            pass_fds=(write_end,), env=base,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        display = ":" + _read_line_from(read_end, "Xvfb")

        read_end, write_end = os.pipe()
        self.processes.start(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
            # The accessibility registry it starts makes key presses and clicks on this
            # display.
            pass_fds=(write_end,), env=dict(base, DISPLAY=display),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        bus = _read_line_from(read_end, "the session bus")

        self.env = dict(base, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus,
                        QT_QPA_PLATFORM="xcb",
                        # Qt offers its widgets on the bus only when asked to or when a
                        # screen reader is known to run.
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        # This process is the screen reader: it talks to the same display and bus.
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[name] = self.env[name]

    def close(self):
        self.processes.stop_all()
        shutil.rmtree(self.folder, ignore_errors=True)


def module_desktop(namespace, screen="1280x1024"):
    """setUpModule and tearDownModule for a test module: one desktop for all of its tests, kept
    as the module's `desktop`."""
    def set_up():
        namespace["desktop"] = Desktop(screen)

    def tear_down():
        if namespace.get("desktop"):
            namespace["desktop"].close()

    return set_up, tear_down


def run_tests(namespace, options=()):
    """Reads --program, --sim and the module's own `options` into its `args`, then runs its
    tests."""
    parser = argparse.ArgumentParser()
    for name in ("--program", "--sim") + tuple(options):
        parser.add_argument(name, required=True)
    namespace["args"], rest = parser.parse_known_args()
    unittest.main(module=namespace["__name__"], argv=[sys.argv[0]] + rest, verbosity=2)
