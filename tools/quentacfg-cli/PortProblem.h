// Why a port could not be opened, said so that a user knows what to do.
#pragma once

#include "ExitCode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct PortProblem {
    ExitCode code;
    std::string reason; // a stable key for --json: "port-busy", "no-such-port", ...
    std::string message;
};

// result: what serwire answered to the open.
PortProblem explainOpenFailure(const std::string& port, int32_t result);

// What to tell the user about the port map before anything else, each said once: a map file
// named by SERWIRE_PORTS that is not there, a map that was there but not used (a FIFO, a
// device, a huge file), and its lines that are no "COMn = target". For the map a COM name
// goes through or, with an empty port, for the port list.
std::vector<std::string> portMapNotices(const std::string& port);

} // namespace cli
