"""quenta-sim as a process of its own: its ports in a port map, its control commands on
standard input or its control socket, what the modules received in its transcript."""

import os
import socket
import subprocess

from demo_pieces import Lines  # session.py makes it importable


class _Commands:
    """Control commands and their answers; `_send` and `_lines` come from the channel."""

    def call(self, command):
        """A control command; its answer lines without the closing "ok"."""
        self._send(command.encode() + b"\n")
        lines = []
        while True:
            line = self._lines.next()
            if line == "ok":
                return lines
            if line.startswith("error"):
                raise AssertionError(f"quenta-sim refused {command!r}: {line}")
            lines.append(line)

    def _module_lines(self, module):
        """The module's lines of the status: its own ("module 1 m1 port=COM5 link=none ...")
        first, then its settings ("  saved br=4 ...")."""
        lines = []
        current = None
        for line in self.call("status"):
            if line.startswith("module "):
                current = line.split()[2]
            if current == module and (line.startswith("module ") or line.startswith("  ")):
                lines.append(line)
        return lines

    @staticmethod
    def _words(line):
        return dict(word.split("=", 1) for word in line.split() if "=" in word)

    def state(self, module="m1"):
        """The module's state as its status shows it: {"power": "on", "link": "m1", ...}."""
        return self._words(self._module_lines(module)[0])

    def saved(self, module="m1"):
        """The module's saved settings as its status shows them: {"br": "8", ...}."""
        for line in self._module_lines(module):
            if line.startswith("  saved "):
                return self._words(line)
        return {}


class Simulator(_Commands):
    def __init__(self, processes, program, folder, port_count, modules, attach=(), env=None):
        self.port_map = os.path.join(folder, "ports")
        self.transcript = os.path.join(folder, "transcript")
        argv = [program, "--port-map", self.port_map, "--transcript", self.transcript]
        # RFC 2217 ports carry the modem lines that tell the wizard a module is switched on.
        argv += ["--rfc2217", "127.0.0.1:0"] * port_count
        for module in modules:
            argv += ["--module", module]
        for plug in attach:
            argv += ["--attach", plug]
        self._processes = processes
        self._process = processes.start(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self._lines = Lines(self._process.stdout.fileno(), "quenta-sim")
        # One port-map line per port once every port listens.
        self.ports = dict(self._lines.next().split("=", 1) for _ in range(port_count))

    def _send(self, data):
        self._process.stdin.write(data)
        self._process.stdin.flush()

    def transcript_lines(self):
        with open(self.transcript, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def received(self, module="m1"):
        """The command lines this module received, in order."""
        lines = []
        for line in self.transcript_lines():
            parts = line.split(" ", 3)
            if len(parts) == 4 and parts[1] == module and parts[2] == "<":
                lines.append(parts[3])
        return lines

    def stop(self):
        self._processes.stop(self._process)


class ControlSocket(_Commands):
    """A running simulator's control socket (--control), as the bench window talks to it."""

    def __init__(self, path):
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.connect(path)
        self._lines = Lines(self._socket.fileno(), "quenta-sim's control socket")

    def _send(self, data):
        self._socket.sendall(data)

    def close(self):
        self._socket.close()
