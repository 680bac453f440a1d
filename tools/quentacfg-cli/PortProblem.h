// Why a port could not be opened, said so that a user knows what to do.
#pragma once

#include "ExitCode.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct PortProblem {
    ExitCode code;
    std::string message;
};

// result: what serwire answered to the open.
PortProblem explainOpenFailure(const std::string& port, int32_t result);

// What to tell the user when the port map was there but not used (a FIFO, a device, a huge
// file), for a COM port name or, with an empty port, for the port list.
std::optional<std::string> portMapNotice(const std::string& port);

} // namespace cli
