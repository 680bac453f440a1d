"""The pieces of the desktop demo, started the same way by the demo (scripts/desktop_demo.py,
which scripts/demo.sh runs) and by its test (tests/demo):
quenta-sim with two modules on one COM port and a control socket, the bench window attached
to it, and QuentaCfg run from a copy in a folder of its own, so that its settings file, which
lies beside the program, is never the user's.

Every process is owned by a `Processes`; each dies with the process that started it."""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import time

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)

# In mode 0 the second module is set up to connect to the first; two types show on the bench.
MODULES = ("X", "K2")
FIRST_PORT = "COM5"


def _die_with_parent():
    # Killed without warning (a time-out, a closed terminal), the owner still takes its
    # helpers with it.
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


class Lines:
    """The lines that come on a pipe or a socket, each awaited with a time-out."""

    def __init__(self, fd, what):
        self._fd = fd
        self._what = what
        self._buffer = b""

    def next(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self._fd], [], [], max(remaining, 0))
            if not ready:
                raise RuntimeError(f"{self._what} did not answer within {timeout:.0f} s")
            chunk = os.read(self._fd, 4096)
            if not chunk:
                raise RuntimeError(f"{self._what} has ended")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode()


class Simulator:
    """quenta-sim with both modules switched off, the first in the only port, the second
    beside it; steered through its control socket, which the bench window attaches to."""

    def __init__(self, processes, program, folder, env=None):
        self.port_map = os.path.join(folder, "ports")
        self.socket = os.path.join(folder, "control")
        self.log = os.path.join(folder, "sim.log")
        argv = [program, "--rfc2217", "127.0.0.1:0", "--port-map", self.port_map,
                "--control", self.socket, "--no-stdin"]
        for module in MODULES:
            argv += ["--module", module]
        with open(self.log, "wb") as log:
            self.process = processes.start(argv, stdout=subprocess.PIPE, stderr=log, env=env)
        # The port's line comes once it listens and the control socket is bound.
        try:
            line = Lines(self.process.stdout.fileno(), "quenta-sim").next()
        except RuntimeError as e:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                raise RuntimeError(f"{e}: {log.read().strip()}") from None
        self.ports = dict([line.split("=", 1)])
        self.process.stdout.close()


def start_bench(processes, program, sim, env=None, geometry=None):
    """The bench window on the simulator's control socket; `geometry` as X takes it
    ("+0+0")."""
    argv = [program, "--attach", sim.socket]
    if geometry:
        argv += ["-geometry", geometry]
    return processes.start(argv, env=env)


def program_copy(program, folder, settings=""):
    """A copy of QuentaCfg in `folder` beside links to what it loads, with `settings` as its
    settings file; the build's own folder and the user's settings stay untouched."""
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    runtime = os.path.dirname(os.path.abspath(program))
    for piece in ("libserwire.so", "libQuentaCfgRes.so", "quentacfg.help"):
        os.symlink(os.path.join(runtime, piece), os.path.join(folder, piece))
    if settings:
        with open(settings_file(copy), "w", encoding="utf-8") as f:
            f.write(settings)
    return copy


def settings_file(copy):
    return os.path.join(os.path.dirname(copy), "quentacfg.ini")


def wizard_settings(left=None, top=None):
    """A settings file that offers the simulator's port and, if given, places the wizard."""
    text = f"[PARAMETERS]\nComPort={FIRST_PORT}\n"
    if left is not None and top is not None:
        text += f"[WIZARD]\nLeft={left}\nTop={top}\n"
    return text


def start_program(processes, copy, port_map, env=None):
    """The copied QuentaCfg with the simulator's port map."""
    return processes.start([copy], env=dict(env if env is not None else os.environ,
                                            SERWIRE_PORTS=port_map))
