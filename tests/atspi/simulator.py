"""quenta-sim as a process of its own: its ports in a port map, its control commands on
standard input, what the modules received in its transcript."""

import os
import select
import subprocess
import time


class Simulator:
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
        self._buffer = b""
        # One port-map line per port once every port listens.
        self.ports = dict(self._line().split("=", 1) for _ in range(port_count))

    def _line(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self._process.stdout], [], [], max(remaining, 0))
            if not ready:
                raise AssertionError("quenta-sim did not answer in time")
            chunk = os.read(self._process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"quenta-sim ended ({self._process.wait()})")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode()

    def call(self, command):
        """A control command; its answer lines without the closing "ok"."""
        self._process.stdin.write(command.encode() + b"\n")
        self._process.stdin.flush()
        lines = []
        while True:
            line = self._line()
            if line == "ok":
                return lines
            if line.startswith("error"):
                raise AssertionError(f"quenta-sim refused {command!r}: {line}")
            lines.append(line)

    def saved(self, module="m1"):
        """The module's saved settings as its status shows them: {"br": "8", ...}."""
        values = {}
        current = None
        for line in self.call("status"):
            if line.startswith("module "):
                current = line.split()[2]
            elif current == module and line.startswith("  saved "):
                values.update(word.split("=", 1) for word in line.split()[1:] if "=" in word)
        return values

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
