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

} // namespace cli
