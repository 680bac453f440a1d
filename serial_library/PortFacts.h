// What a port list shows of each port: where it leads, whether this user can have it now and,
// when not, why (who holds it, or no permission), and the USB adapter's ids and strings.
// Unlike comEnumAdapters(), which offers only the ports a caller can open, this lists every
// port the library would offer, busy or not, so that a user sees why one is missing.
//
// Looking never disturbs a port: a held port is not opened, and by default no port is (an open
// raises DTR, which resets some boards, and makes a simulator see a host). Probe::open opens
// the free-looking ones as comEnumAdapters() does, to find a port that another user's program
// holds locked, which /proc does not show to this user.
//
// For a machine-readable list the state's name (portStateName) and these fields serve as keys:
// name, comName, path, device, friendlyName, state, holder {pid, program}, usb {vendorId,
// productId, manufacturer, product, serialNumber}.
#pragma once

#include "PortEnumeration.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serwire {

enum class PortState {
    free,         // no other program has it open and this user may open it
    busy,         // another program has it open or locked: `holder` names it when it can
    noPermission, // this user may not open it (on Debian: not in the dialout group)
    absent,       // the name leads to no serial device now: `error` says why
    network,      // an rfc2217:// port: not looked at, as a connection could take it over
};

// "free", "busy", "no-permission", "absent", "network": stable, for output that programs read.
std::string_view portStateName(PortState state);

struct UsbFacts {
    std::string vendorId, productId; // four hex digits each, as sysfs gives them: "0403"
    std::string manufacturer, product, serialNumber; // empty when the device has none
};

struct PortFacts {
    int number = 0;           // n of COMn; 0 when the port has no COM name
    std::string name;         // as callers open it: "COM5", "\\.\COM33" or a path
    std::string comName;      // "COM5", "COM33" (without the "\\.\"), empty without a number
    std::string path;         // the device path or network address the name leads to
    std::string device;       // the device node behind `path` after links ("/dev/pts/3");
                              // empty for a network port or when there is none
    std::string friendlyName; // "FT232R USB UART (COM33)"
    PortState state = PortState::absent;
    std::optional<PortHolder> holder; // busy only, and only when /proc shows who
    int error = 0;                    // errno behind absent and noPermission, else 0
    std::optional<UsbFacts> usb;      // for a USB adapter
};

enum class Probe {
    lookOnly, // /proc, permissions and sysfs only; nothing is opened
    open,     // also open (and close) a port that looks free, as comEnumAdapters() does
};

// Every port findPorts() lists, in its order (by COM number): real serial hardware that sysfs
// shows and every port of the port map, ptys among them. One pass over /proc serves all.
std::vector<PortFacts> describePorts(const SystemRoots& roots = {}, Probe probe = Probe::lookOnly);
std::vector<PortFacts> describePorts(const SystemRoots& roots, const std::vector<PortMapEntry>& map,
                                     Probe probe = Probe::lookOnly);

// One port by the name a user gave: a COM name (through the map and the fixed rule), a device
// path or link (/dev/serial/by-id/...), or a network address. A name that leads nowhere is
// absent with ENOENT, with `path` empty when the name is none the library takes.
PortFacts portFacts(std::string_view nameOrPath, const SystemRoots& roots = {},
                    Probe probe = Probe::lookOnly);

} // namespace serwire
