/*
 * Turns each serial port into a report of where it leads and whether it can be had now. Both
 * public entry points gather PortInfo records and hand them to look(), which runs its tests in a
 * fixed order and returns at the first that settles the state. They differ in how a holder is
 * found: the list shares one snapshot of the process table, while a single port gets a scan of its
 * own. Opening the device comes last, only on request and only for a port still judged free.
 */
#include "PortFacts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serwire {
namespace {

using HolderLookup = std::function<std::optional<PortHolder>(const std::string&)>;

// Empty when the path does not resolve, so two paths that both fail would compare equal; callers
// must test for empty first.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// As the library decides before it opens a device: ptys, and what sysfs files as a tty. A
// system tree without the device table leaves it to the open.
bool isTty(dev_t rdev, const std::string& sysfsRoot) {
    // Majors 136 to 143 are the pty slaves, accepted without asking sysfs.
    const unsigned maj = major(rdev);
    if (maj >= 136 && maj <= 143)
        return true;
    // For a device numbered 188:0 this reads the link /sys/dev/char/188:0/subsystem, whose last
    // path component names the subsystem.
    const std::string link = sysfsRoot + "/dev/char/" + std::to_string(maj) + ":" +
                             std::to_string(minor(rdev)) + "/subsystem";
    char target[512];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // No link while the dev/char folder exists means the device is no tty; without the folder
    // nothing can be told, and the device passes.
    if (n < 0)
        return access((sysfsRoot + "/dev/char").c_str(), F_OK) != 0;
    // readlink() adds no terminating zero, so the length has to come from n.
    const std::string_view subsystem(target, static_cast<std::size_t>(n));
    return subsystem.substr(subsystem.rfind('/') + 1) == "tty";
}

bool permissionError(int error) {
    return error == EACCES || error == EPERM;
}

// What the device's open says that looking could not: a lock or TIOCEXCL of a program that
// /proc hides from this user, a device that is gone.
void probeOpen(PortFacts& facts) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal.
    const int fd = ::open(facts.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY) {
            // Busy without a holder: the open tells that the port is taken, not by whom. The error
            // stays 0, as it is kept for absent and noPermission.
            facts.state = PortState::busy;
        } else {
            facts.state = permissionError(error) ? PortState::noPermission : PortState::absent;
            facts.error = error;
        }
        return;
    }
    // The open can succeed on a port whose user only locked it, so the lock is tried too, without
    // waiting. Closing the descriptor gives up a lock gained here.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        facts.state = PortState::busy;
    ::close(fd);
}

// The order of the tests matters. A network target is no file path, so it must leave before
// stat(); and the holder is sought before permissions, so a port that is both held and forbidden
// reads as busy.
PortFacts look(const PortInfo& port, const SystemRoots& roots, const HolderLookup& holderOf,
               Probe probe) {
    PortFacts facts;
    facts.number = port.number;
    facts.name = port.name;
    if (port.number > 0)
        facts.comName = "COM" + std::to_string(port.number);
    facts.path = port.target;
    facts.friendlyName = port.friendlyName;
    // The vendor id decides whether this is a USB adapter; a product string alone does not fill
    // usb.
    if (!port.vendorId.empty())
        facts.usb = UsbFacts{port.vendorId, port.productId, port.manufacturer, port.product,
                             port.serialNumber};
    if (port.network) {
        facts.state = PortState::network;
        return facts;
    }
    struct stat st {};
    if (stat(port.target.c_str(), &st) != 0) {
        // errno is saved first and judged from the copy. EACCES here means a folder on the way may
        // not be searched; ENOENT gives absent.
        facts.error = errno;
        facts.state = permissionError(facts.error) ? PortState::noPermission : PortState::absent;
        return facts;
    }
    facts.device = realPath(port.target);
    if (!S_ISCHR(st.st_mode) || !isTty(st.st_rdev, roots.sysfs)) {
        facts.error = ENOTTY;
        facts.state = PortState::absent;
        return facts;
    }
    if ((facts.holder = holderOf(port.target))) {
        facts.state = PortState::busy;
        return facts;
    }
    // Both directions are needed: a device this user can only read is not free. access() judges by
    // the real user id, not the effective one.
    if (access(port.target.c_str(), R_OK | W_OK) != 0) {
        facts.error = errno;
        facts.state = permissionError(facts.error) ? PortState::noPermission : PortState::absent;
        return facts;
    }
    facts.state = PortState::free;
    if (probe == Probe::open)
        probeOpen(facts);
    return facts;
}

} // namespace

std::string_view portStateName(PortState state) {
    switch (state) {
    case PortState::free:
        return "free";
    case PortState::busy:
        return "busy";
    case PortState::noPermission:
        return "no-permission";
    case PortState::absent:
        return "absent";
    case PortState::network:
        return "network";
    }
    // Reached only by a value outside the enum.
    return "absent";
}

std::vector<PortFacts> describePorts(const SystemRoots& roots, Probe probe) {
    return describePorts(roots, loadPortMap(roots.portMap).entries, probe);
}

std::vector<PortFacts> describePorts(const SystemRoots& roots, const std::vector<PortMapEntry>& map,
                                     Probe probe) {
    // Filled by the first port that gets as far as the holder test, so a list of network ports
    // alone never walks the process table. Later ports reuse that snapshot.
    std::optional<PortHolders> holders;
    const HolderLookup holderOf = [&](const std::string& device) {
        if (!holders)
            holders.emplace(roots.proc);
        return holders->find(device);
    };
    std::vector<PortFacts> all;
    for (const PortInfo& port : findPorts(roots, map))
        all.push_back(look(port, roots, holderOf, probe));
    return all;
}

PortFacts portFacts(std::string_view nameOrPath, const SystemRoots& roots, Probe probe) {
    const PortMap map = loadPortMap(roots.portMap);
    // A stand-alone description built from the name, used when no listed port matches.
    PortInfo given;
    given.target = resolvePortName(nameOrPath, map.entries, roots.dev);
    given.name = std::string(nameOrPath);
    if (given.target.empty()) {
        PortFacts none;
        none.name = given.name;
        // The state keeps its default, absent.
        none.error = ENOENT;
        return none;
    }
    given.number = comNumber(nameOrPath).value_or(0);
    given.network = isNetworkPort(given.target);
    given.friendlyName = (given.network ? "Network serial port " : "Serial port ") +
                         given.target.substr(given.network ? networkScheme.size() : 0) +
                         (given.number > 0 ? " (COM" + std::to_string(given.number) + ")" : "");
    // The port as the list has it, reached by any of its names: its COM name, friendly name
    // and USB facts come with it.
    const std::string device = given.network ? std::string() : realPath(given.target);
    // Points into ports below, which therefore has to outlive the call to look().
    const PortInfo* listed = nullptr;
    const auto ports = findPorts(roots, map.entries);
    for (const PortInfo& port : ports) {
        // Equal text is tried first, then equal resolved paths, so a by-id link finds its
        // /dev/ttyUSB0. The test for an empty device keeps two paths that do not exist from
        // passing as the same port.
        const bool same = port.target == given.target ||
                          (!device.empty() && !port.network && realPath(port.target) == device);
        if (same) {
            listed = &port;
            // The list runs by COM number, so a device listed under two numbers is reported under
            // the lower one.
            break;
        }
    }
    const HolderLookup holderOf = [&](const std::string& d) {
        return findPortHolder(d, roots.proc);
    };
    return look(listed != nullptr ? *listed : given, roots, holderOf, probe);
}

} // namespace serwire
