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
// this process itself is never its own holder.
std::optional<PortHolder> findPortHolder(const std::string& device,
                                         const std::string& procRoot = "/proc");

} // namespace serwire
