// Finds this system's serial ports and forms the names people pick them by. One place for the
// library's enumeration and the program's port list.
#pragma once

#include "PortNames.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace serwire {

struct SystemRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string portMap = portMapPath();
};

struct PortInfo {
    int number = 0;           // n of COMn; 0 when the port has no COM name
    std::string name;         // as callers open it: "COM5", "\\.\COM12" or a device path
    std::string target;       // the device path or network address behind it
    std::string friendlyName; // "FT232R USB UART (COM33)"
    std::string product, manufacturer, serialNumber;
    bool network = false;
    // The USB device's ids as sysfs gives them, four hex digits each ("0403", "6001"); empty
    // for a port that is no USB adapter.
    std::string vendorId, productId;
};

// Real serial hardware that sysfs shows and every port of the port map, by COM number.
std::vector<PortInfo> findPorts(const SystemRoots& roots = {});
std::vector<PortInfo> findPorts(const SystemRoots& roots, const std::vector<PortMapEntry>& map);

struct PortHolder {
    pid_t pid;
    std::string program;
};
// Another process that has the device open, as /proc shows it (all of them for root, one's
// own otherwise). The device is matched by its device number, whatever name either side used;
// this process itself is never its own holder. The process that holds a pty's master (it made
// the pty: socat, a simulator) is no holder of that pty, unless `owners` counts it: to name
// who holds a port that was refused through its lock.
enum class PtyOwners { left, counted };
std::optional<PortHolder> findPortHolder(const std::string& device,
                                         const std::string& procRoot = "/proc",
                                         PtyOwners owners = PtyOwners::left);

// The same answer for many devices from one pass over /proc, as it stood when taken: a pass
// costs milliseconds on a busy system, too much to repeat for every port of a list.
class PortHolders {
public:
    explicit PortHolders(const std::string& procRoot = "/proc");
    std::optional<PortHolder> find(const std::string& device) const;

private:
    struct Held {
        dev_t rdev, dev;
        pid_t pid;
    };
    std::string procRoot_;
    std::vector<Held> held_; // character devices only, in the order the pass met them
};

// Whether a tty's open looks for another holder itself, or its caller has just done so.
enum class HolderCheck { onOpen, byCaller };

} // namespace serwire
