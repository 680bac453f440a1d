// `ports`: every serial port with what keeps a user from it, as a table or as JSON.
#pragma once

#include "serial_library/PortEnumeration.h"

#include <string>
#include <string_view>

namespace cli {

struct PortsOptions {
    bool json = false;
    bool probe = false; // open the free-looking ports too: finds locks /proc hides, raises DTR
    // Where /sys and /dev are read from: a made-up system tree stands in for USB adapters
    // on a machine without any. /proc and the port map stay the real ones.
    serwire::SystemRoots roots;
};

// Takes "DIR" of the hidden --system-root option: DIR/sys and DIR/dev.
serwire::SystemRoots systemRootsUnder(const std::string& dir);

// Writes the list to standard output and returns the exit status.
int runPorts(const PortsOptions& options);

// Outside text (a device's strings, a program's name) made safe for a terminal: control bytes,
// backslashes and bytes that are no UTF-8 as \xHH; printable UTF-8 passes.
std::string terminalSafe(std::string_view text);

} // namespace cli
