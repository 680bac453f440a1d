#include "PortEnumeration.h"

#include "Utf8Text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serwire {
namespace {

std::string readLine(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    // Device strings come from the device itself: printable and short, and in UTF-8 (or
    // Latin-1) so that "Läb" keeps its letters.
    return printableUtf8(line, 64);
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The USB device above a tty's device: the nearest folder with a product string.
void describeUsb(const std::string& deviceDir, const std::string& sysfsRoot, PortInfo& info) {
    std::string dir = realPath(deviceDir);
    const std::string root = realPath(sysfsRoot);
    for (int depth = 0; depth < 8 && dir.size() > root.size(); ++depth) {
        if (exists(dir + "/product") || exists(dir + "/idVendor")) {
            info.product = readLine(dir + "/product");
            info.manufacturer = readLine(dir + "/manufacturer");
            info.serialNumber = readLine(dir + "/serial");
            info.vendorId = readLine(dir + "/idVendor");
            info.productId = readLine(dir + "/idProduct");
            return;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
}

bool isPty(dev_t device) {
    return major(device) >= 136 && major(device) <= 143;
}

std::string bracketName(int number, const std::string& device) {
    return number > 0 ? "COM" + std::to_string(number) : device;
}

// The device itself, not its name: links, /dev/serial/by-id names and the node all match.
std::optional<struct stat> characterDevice(const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    return st;
}

// Each pty namespace (a container's) numbers its ptys anew: only ours count.
bool sameDevice(dev_t heldRdev, dev_t heldDev, const struct stat& wanted) {
    return heldRdev == wanted.st_rdev && (!isPty(wanted.st_rdev) || heldDev == wanted.st_dev);
}

PortHolder holderNamed(pid_t pid, const std::string& procRoot) {
    return PortHolder{pid, readLine(procRoot + "/" + std::to_string(pid) + "/comm")};
}

unsigned ptyIndex(dev_t device) {
    return (major(device) - 136) * 256 + minor(device);
}

// The pty a master descriptor leads to, as its fdinfo says ("tty-index:\t3"); none for any
// other descriptor.
std::optional<unsigned> masterOf(const std::string& fdInfo, const struct stat& held) {
    if (held.st_rdev != makedev(5, 2)) // /dev/ptmx and every devpts' ptmx
        return std::nullopt;
    std::ifstream info(fdInfo);
    for (std::string line; std::getline(info, line);) {
        constexpr std::string_view key = "tty-index:";
        if (line.compare(0, key.size(), key) == 0)
            return static_cast<unsigned>(std::strtoul(line.c_str() + key.size(), nullptr, 10));
    }
    return std::nullopt;
}

// Every character device that other processes hold open, until `seen` returns false. The
// process that holds a pty's master (socat, a simulator) made the pty and may hold its slave
// beside it: it is the pty's owner, not another user of it, and is left out for that pty
// unless `owners` says to count them.
template <class Seen>
void scanHeldDevices(const std::string& procRoot, Seen&& seen, PtyOwners owners = PtyOwners::left) {
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir(procRoot.c_str()), closedir);
    if (!proc)
        return;
    const std::string self = std::to_string(getpid());
    std::vector<struct stat> devices;
    std::vector<unsigned> owned;
    while (const dirent* p = readdir(proc.get())) {
        const std::string pid = p->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const std::string fdDir = procRoot + "/" + pid + "/fd";
        const std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(fdDir.c_str()), closedir);
        if (!fds)
            continue; // another user's process, or gone
        devices.clear();
        owned.clear();
        while (const dirent* f = readdir(fds.get())) {
            struct stat held {};
            // stat follows the descriptor's link to what is really open.
            if (f->d_name[0] == '.' || stat((fdDir + "/" + f->d_name).c_str(), &held) != 0 ||
                !S_ISCHR(held.st_mode))
                continue;
            if (const auto index = masterOf(procRoot + "/" + pid + "/fdinfo/" + f->d_name, held))
                owned.push_back(*index);
            devices.push_back(held);
        }
        for (const struct stat& held : devices) {
            if (owners == PtyOwners::left && isPty(held.st_rdev) &&
                std::find(owned.begin(), owned.end(), ptyIndex(held.st_rdev)) != owned.end())
                continue;
            if (!seen(static_cast<pid_t>(std::stol(pid)), held))
                return;
        }
    }
}

} // namespace

std::vector<PortInfo> findPorts(const SystemRoots& roots) {
    return findPorts(roots, loadPortMap(roots.portMap).entries);
}

std::vector<PortInfo> findPorts(const SystemRoots& roots, const std::vector<PortMapEntry>& map) {
    std::map<std::string, int> mappedNumber;
    for (const auto& e : map)
        mappedNumber.emplace(e.target, e.number);

    std::vector<PortInfo> ports;
    std::vector<int> taken;
    const std::string ttyClass = roots.sysfs + "/class/tty";
    if (DIR* d = opendir(ttyClass.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string tty = e->d_name;
            if (tty[0] == '.')
                continue;
            const std::string entry = ttyClass + "/" + tty;
            if (!exists(entry + "/device"))
                continue; // virtual: consoles, ptys
            // The 8250 driver lists UARTs that are not there; their type is 0.
            if (tty.rfind("ttyS", 0) == 0 && exists(entry + "/type") &&
                readLine(entry + "/type") == "0")
                continue;
            PortInfo info;
            info.target = roots.dev + "/" + tty;
            if (const auto m = mappedNumber.find(info.target); m != mappedNumber.end())
                info.number = m->second;
            else if (const auto n = fixedRuleNumber(tty))
                info.number = *n;
            describeUsb(entry + "/device", roots.sysfs, info);
            std::string kind = info.product;
            if (kind.empty())
                kind = tty.rfind("ttyS", 0) == 0     ? "Communications Port"
                       : tty.rfind("ttyACM", 0) == 0 ? "USB Serial Device"
                                                     : "Serial Port";
            info.name = info.number > 0 ? comPortName(info.number) : info.target;
            info.friendlyName = kind + " (" + bracketName(info.number, info.target) + ")";
            if (info.number > 0)
                taken.push_back(info.number);
            ports.push_back(std::move(info));
        }
        closedir(d);
    }
    for (const auto& e : map) {
        if (std::find(taken.begin(), taken.end(), e.number) != taken.end())
            continue;
        taken.push_back(e.number);
        PortInfo info;
        info.number = e.number;
        info.name = comPortName(e.number);
        info.target = e.target;
        info.network = isNetworkPort(e.target);
        const std::string what =
            info.network ? "Network serial port " + e.target.substr(networkScheme.size())
                         : "Serial port " + e.target;
        info.friendlyName = what + " (COM" + std::to_string(e.number) + ")";
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
        const int na = a.number > 0 ? a.number : INT_MAX;
        const int nb = b.number > 0 ? b.number : INT_MAX;
        return na != nb ? na < nb : a.target < b.target;
    });
    return ports;
}

std::optional<PortHolder> findPortHolder(const std::string& device, const std::string& procRoot,
                                         PtyOwners owners) {
    const auto wanted = characterDevice(device);
    if (!wanted)
        return std::nullopt;
    const auto scan = [&](PtyOwners counting) {
        std::optional<PortHolder> found;
        scanHeldDevices(
            procRoot,
            [&](pid_t pid, const struct stat& held) {
                if (sameDevice(held.st_rdev, held.st_dev, *wanted))
                    found = holderNamed(pid, procRoot);
                return !found;
            },
            counting);
        return found;
    };
    // Another user of the line first: an owner is named only when nobody else holds it.
    auto found = scan(PtyOwners::left);
    if (!found && owners == PtyOwners::counted)
        found = scan(PtyOwners::counted);
    return found;
}

PortHolders::PortHolders(const std::string& procRoot) : procRoot_(procRoot) {
    scanHeldDevices(procRoot, [this](pid_t pid, const struct stat& held) {
        held_.push_back({held.st_rdev, held.st_dev, pid});
        return true;
    });
}

std::optional<PortHolder> PortHolders::find(const std::string& device) const {
    const auto wanted = characterDevice(device);
    if (!wanted)
        return std::nullopt;
    for (const Held& h : held_)
        if (sameDevice(h.rdev, h.dev, *wanted))
            return holderNamed(h.pid, procRoot_);
    return std::nullopt;
}

} // namespace serwire
