// quentacfg-cli ports: every serial port, whether it can be used now and what it is.
#pragma once

#include "CommandLine.h"

namespace cli {

// Gives the exit status.
int runPorts(const CommandLine& line);

} // namespace cli
