#pragma once

#include "Simulator.h"

#include <optional>
#include <string>

namespace qsim {

struct Options {
    Config config;
    bool help = false;
    bool version = false;
};

// Throws std::runtime_error with a message for the user on a bad command line.
Options parseOptions(int argc, char** argv);
std::string usageText();

} // namespace qsim
