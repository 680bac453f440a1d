#!/usr/bin/env python3
"""Boots a small Linux guest under QEMU whose real tty drivers the serial stack is tested on.

The guest runs Debian's own kernel, taken from its package (downloaded once into a cache
folder outside the tree, never installed), from an initramfs made here: busybox, the kernel
modules the checks need, and an init that mounts the host's root read-only over 9p, so the
host's programs run unchanged in the guest (`host PROGRAM`). A check script (busybox sh) runs
in the guest; its output and exit status come back through a shared folder.

Exit status: the script's; 77 when the guest cannot be made here (no QEMU, no kernel), so
that ctest reports a skip; 124 when the guest did not finish in time.
"""

import argparse
import gzip
import hashlib
import io
import json
import os
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIP = 77
TIMED_OUT = 124

# What the checks load in the guest; their dependencies are found from the modules themselves.
MODULES = [
    "virtio_pci", "9pnet_virtio", "9p",
    "dummy_hcd", "libcomposite", "usb_f_acm", "u_serial", "g_serial",
    "cdc-acm", "xhci-pci", "ftdi_sio",
]
# Loaded at boot; the rest wait for the check script to load them (g_serial takes parameters,
# and loading it is the plug).
BOOT_MODULES = ["virtio_pci", "9pnet_virtio", "9p", "dummy_hcd", "cdc-acm", "xhci-pci", "ftdi_sio"]

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# A kernel module with what it needs, in order; parameters go to the module itself.
load() {
    local name; name=$(echo "$1" | tr - _); shift
    while read -r m file; do
        [ -d "/sys/module/$m" ] && continue
        if [ "$m" = "$name" ]; then insmod "/lib/modules/$file" "$@"; else insmod "/lib/modules/$file"; fi \
            || { echo "guest: cannot load $m"; return 1; }
    done < "/lib/modules/order/$name"
}
for m in @BOOT_MODULES@; do load "$m"; done
mkdir -p /host /out
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose hostroot /host
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 out /out
mount --bind /dev /host/dev
mount -t devpts devpts /host/dev/pts 2>/dev/null
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t tmpfs tmp /host/tmp
mount -t tmpfs run /host/run
mkdir -p /host/tmp/out
mount --bind /out /host/tmp/out
mount -t configfs none /sys/kernel/config 2>/dev/null
export PATH=/bin HOME=/tmp
# A host program, run as on the host (its root, its libraries), with the guest's devices.
host() { chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen "$@"; }
( . /out/check.sh ) >/out/output.txt 2>&1
echo $? >/out/status
sync
poweroff -f
"""


def log(text):
    print(f"guest: {text}", flush=True)


def cache_folder():
    base = os.environ.get("QUENTA_KERNEL_CACHE")
    if base:
        return Path(base)
    return Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "quenta-kernel"


def kernel_package():
    """The package linux-image-amd64 stands for, so the cache names one kernel."""
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                         text=True, check=True).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Depends:") and "linux-image-" in line:
            return line.split()[-1]
    raise RuntimeError("apt-cache names no kernel for linux-image-amd64")


def fetch_kernel(cache):
    """The unpacked kernel package in the cache: (vmlinuz, modules folder, version)."""
    package = kernel_package()
    root = cache / package
    if not (root / "done").exists():
        log(f"downloading {package} into {cache}")
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir(parents=True)
        subprocess.run(["apt-get", "download", "-q", package], cwd=root, check=True,
                       stdout=subprocess.DEVNULL)
        deb = next(root.glob("*.deb"))
        subprocess.run(["dpkg-deb", "-x", str(deb), str(root / "unpacked")], check=True)
        deb.unlink()
        (root / "done").write_text(package)
    unpacked = root / "unpacked"
    vmlinuz = next((unpacked / "boot").glob("vmlinuz-*"))
    version = vmlinuz.name[len("vmlinuz-"):]
    return vmlinuz, unpacked / "lib" / "modules" / version, version


def modinfo(path):
    """The .modinfo section of a kernel module: its name and what it depends on."""
    data = path.read_bytes()
    shoff = int.from_bytes(data[0x28:0x30], "little")
    shentsize = int.from_bytes(data[0x3A:0x3C], "little")
    shnum = int.from_bytes(data[0x3C:0x3E], "little")
    shstrndx = int.from_bytes(data[0x3E:0x40], "little")

    def section(i):
        base = shoff + i * shentsize
        name = int.from_bytes(data[base:base + 4], "little")
        offset = int.from_bytes(data[base + 0x18:base + 0x20], "little")
        size = int.from_bytes(data[base + 0x20:base + 0x28], "little")
        return name, offset, size

    _, stroff, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        end = data.index(b"\0", stroff + name)
        if data[stroff + name:end] == b".modinfo":
            fields = {}
            for entry in data[offset:offset + size].split(b"\0"):
                if b"=" in entry:
                    key, value = entry.decode(errors="replace").split("=", 1)
                    fields.setdefault(key, value)
            return fields
    return {}


def module_closure(modules_dir, wanted):
    """Every module file the wanted modules need, as {name: (path, [dependencies])}."""
    by_name = {}
    for ko in (modules_dir / "kernel").rglob("*.ko"):
        by_name[ko.stem.replace("-", "_")] = ko
    closure = {}
    todo = [w.replace("-", "_") for w in wanted]
    while todo:
        name = todo.pop()
        if name in closure:
            continue
        if name not in by_name:
            raise RuntimeError(f"the kernel has no module {name} (built in?)")
        path = by_name[name]
        deps = [d.replace("-", "_") for d in modinfo(path).get("depends", "").split(",") if d]
        closure[name] = (path, deps)
        todo.extend(deps)
    return closure


def load_order(closure, name):
    """The module and what it needs, each after what it needs."""
    order = []

    def visit(n):
        if n not in order:
            for dep in closure[n][1]:
                visit(dep)
            order.append(n)

    visit(name)
    return order


class Cpio:
    """An uncompressed newc archive, the form the kernel unpacks as its initramfs."""

    def __init__(self):
        self.out = io.BytesIO()
        self.ino = 1

    def _entry(self, name, mode, data=b"", nlink=1):
        header = "070701" + "".join(f"{v:08x}" for v in (
            self.ino, mode, 0, 0, nlink, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
        self.ino += 1
        self.out.write(header.encode() + name.encode() + b"\0")
        self._pad()
        self.out.write(data)
        self._pad()

    def _pad(self):
        self.out.write(b"\0" * (-self.out.tell() % 4))

    def folder(self, name):
        self._entry(name, stat.S_IFDIR | 0o755, nlink=2)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def close(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def make_initramfs(cache, modules_dir, version):
    busybox = Path("/bin/busybox")
    if not busybox.exists() or b"statically linked" not in subprocess.run(
            ["file", "-L", str(busybox)], capture_output=True).stdout:
        raise RuntimeError("busybox-static is not installed")
    closure = module_closure(modules_dir, MODULES)
    init = INIT.replace("@BOOT_MODULES@", " ".join(BOOT_MODULES))
    cpio = Cpio()
    for folder in ("bin", "dev", "proc", "sys", "tmp", "lib", "lib/modules"):
        cpio.folder(folder)
    cpio.file("bin/busybox", busybox.read_bytes(), 0o755)
    cpio.symlink("bin/sh", "busybox")
    cpio.file("init", init.encode(), 0o755)
    cpio.folder("lib/modules/order")
    for name, (path, _) in sorted(closure.items()):
        cpio.file(f"lib/modules/{path.name}", path.read_bytes())
        # Each module's load order, itself last; `load` in the guest follows it.
        order = "".join(f"{n} {closure[n][0].name}\n" for n in load_order(closure, name))
        cpio.file(f"lib/modules/order/{name}", order.encode())
    data = cpio.close()
    image = cache / f"initramfs-{hashlib.sha256(data).hexdigest()[:16]}.cpio"
    if not image.exists():
        tmp = image.with_suffix(f".{os.getpid()}")
        tmp.write_bytes(data)
        tmp.rename(image)
    return image


class Qmp:
    """QEMU's machine protocol, for what the checks do to the machine (unplugging a device)."""

    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(str(path))
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")
        self.file.readline()
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply or "error" in reply:
                return reply


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True, help="check script (busybox sh), host path")
    parser.add_argument("--library", help="shell functions put before the script")
    parser.add_argument("--var", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable for the script")
    parser.add_argument("--out", help="folder for the guest's output (default: a temporary one)")
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--ftdi-sim", metavar="QUENTA_SIM",
                        help="run this quenta-sim on the host behind an emulated FT232 (ttyUSB0)")
    parser.add_argument("--sim-arg", action="append", default=[], help="an argument for it")
    parser.add_argument("--memory", default="256")
    args = parser.parse_args()

    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        print("SKIP: qemu-system-x86_64 is not installed (scripts/setup-debian.sh installs it)")
        return SKIP
    cache = cache_folder()
    cache.mkdir(parents=True, exist_ok=True)
    try:
        vmlinuz, modules_dir, version = fetch_kernel(cache)
        initramfs = make_initramfs(cache, modules_dir, version)
    except (RuntimeError, subprocess.CalledProcessError, StopIteration) as failure:
        print(f"SKIP: cannot make the guest here: {failure}")
        return SKIP

    out = Path(args.out or tempfile.mkdtemp(prefix="quenta-guest-"))
    out.mkdir(parents=True, exist_ok=True)
    for stale in ("status", "output.txt", "console.txt"):
        (out / stale).unlink(missing_ok=True)
    qmp_path = out / "qmp.sock"
    qmp_path.unlink(missing_ok=True)
    parts = [f"{name}={shlex.quote(value)}" for name, value in
             (v.split("=", 1) for v in args.var)]
    if args.library:
        parts.append(Path(args.library).read_text())
    parts.append(Path(args.script).read_text())
    (out / "check.sh").write_text("\n".join(parts) + "\n")
    command = [
        qemu, "-accel", "tcg", "-m", args.memory, "-smp", "1", "-nodefaults", "-no-user-config",
        "-display", "none", "-no-reboot",
        "-kernel", str(vmlinuz), "-initrd", str(initramfs),
        "-append", f"console=ttyS0 panic=-1 {os.environ.get('QUENTA_GUEST_KERNEL_LOG', 'quiet loglevel=4')}",
        "-serial", f"file:{out / 'console.txt'}",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
        "-virtfs", f"local,path={out},mount_tag=out,security_model=none",
        "-device", "qemu-xhci,id=xhci",
    ]
    host_sim = None
    if args.ftdi_sim:
        # The simulator's pty is the FT232's far end: QEMU gives it the guest's line settings.
        link = out / "ftdi-pty"
        link.unlink(missing_ok=True)
        answers = out / "sim-answers.txt"
        host_sim = subprocess.Popen(
            [args.ftdi_sim, "--pty", str(link), "--transcript", str(out / "sim.txt")]
            + args.sim_arg, stdin=subprocess.PIPE, stdout=open(answers, "w"),
            stderr=subprocess.STDOUT, text=True)
        # The port-map line comes once the pty is there.
        if not wait_until(lambda: "=" in answers.read_text(errors="replace"), 30):
            print("FAIL: the simulator made no pty")
            host_sim.kill()
            return 1
        command += ["-chardev", f"serial,id=ftdi,path={os.path.realpath(link)}",
                    "-device", "usb-serial,id=ftdi0,chardev=ftdi,bus=xhci.0"]
    started = time.monotonic()
    (out / "host.txt").write_text("")
    guest = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    try:
        finished = serve_guest(guest, out, host_sim, qmp_path, started + args.timeout)
    finally:
        if host_sim:
            host_sim.kill()
            host_sim.wait()
    if not finished:
        guest.kill()
        guest.wait()
        print(f"FAIL: the guest did not finish within {args.timeout:.0f} s")
        show(out)
        return TIMED_OUT
    log(f"guest ran {time.monotonic() - started:.1f} s")
    show(out)
    status = out / "status"
    if not status.exists():
        print("FAIL: the guest ended without a status (see its console above)")
        return 1
    return int(status.read_text().strip() or 1)


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def serve_guest(guest, out, host_sim, qmp_path, deadline):
    """Carries out what the guest asks of the host until it ends: lines it appends to
    host.txt, "sim COMMAND" for the host's simulator and "qmp COMMAND [ID]" for QEMU (such as
    "qmp device_del ftdi0", a real unplug). False when the deadline passed first."""
    requests = out / "host.txt"
    done = 0
    qmp = None
    while guest.poll() is None:
        if time.monotonic() > deadline:
            return False
        text = requests.read_text(errors="replace")
        complete = text[:text.rfind("\n") + 1]
        for line in complete[done:].splitlines():
            verb, _, rest = line.partition(" ")
            if verb == "sim" and host_sim:
                host_sim.stdin.write(rest + "\n")
                host_sim.stdin.flush()
            elif verb == "qmp":
                qmp = qmp or Qmp(qmp_path, 10)
                name, _, device = rest.partition(" ")
                reply = qmp.command(name, **({"id": device} if device else {}))
                log(f"qmp {rest}: {reply}")
        done = len(complete)
        time.sleep(0.02)
    return True


def show(out):
    for name in ("output.txt", "console.txt"):
        path = out / name
        if path.exists() and path.stat().st_size:
            print(f"----- {name}")
            print(path.read_text(errors="replace"), end="")


if __name__ == "__main__":
    sys.exit(main())
