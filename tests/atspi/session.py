"""A desktop of the test's own: an X server without a screen, a session bus, and every process
started for the test, all ended when the test ends, however it ends.

Qt's widgets reach the accessibility bus only through the xcb platform (the offscreen one has
no bridge), so a program driven through AT-SPI needs an X server, even on a machine without a
display. The accessibility bus itself is started by the session bus on first use."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # A test killed without warning (a time-out) still takes its helpers with it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    os.setpgid(0, 0)


class Processes:
    """Owns the processes it starts; stop() ends them, the last started first."""

    def __init__(self):
        self._running = []

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, preexec_fn=_die_with_parent, **kwargs)
        self._running.append(process)
        return process

    def stop(self, process, grace=5.0):
        if process.poll() is None:
            # Its process group: what it started (the accessibility bus) goes too.
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream:
                stream.close()
        if process in self._running:
            self._running.remove(process)

    def ended(self):
        """What has ended of what is still owned: (argv[0], exit status)."""
        return [(p.args[0], p.returncode) for p in self._running if p.poll() is not None]

    def stop_all(self):
        while self._running:
            self.stop(self._running[-1])


def _read_line_from(fd, what, timeout=30.0):
    """The first line a freshly started helper writes to the pipe `fd`."""
    import select

    data = b""
    with os.fdopen(fd, "rb", buffering=0) as pipe:
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([pipe], [], [], timeout)
            if not ready:
                raise RuntimeError(f"{what} did not start within {timeout:.0f} s")
            chunk = pipe.read(256)
            if not chunk:
                raise RuntimeError(f"{what} ended before it was ready")
            data += chunk
    return data.decode().strip()


class Desktop:
    """Xvfb and a session bus in a temporary folder; `env` is what programs on it need."""

    def __init__(self):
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
             "-screen", "0", "1280x1024x24"],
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
