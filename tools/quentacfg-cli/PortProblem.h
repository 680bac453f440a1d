// Why a port could not be opened, said so that a user knows what to do.
#pragma once

#include "ExitCode.h"

#include <cstdint>
#include <string>

namespace cli {

struct PortProblem {
    ExitCode code;
    std::string message;
};

// result: what serwire answered to the open.
PortProblem explainOpenFailure(const std::string& port, int32_t result);

} // namespace cli
