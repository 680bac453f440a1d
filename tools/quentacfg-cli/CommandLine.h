// What the user asked for on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Command { help, ports, identify, set, factoryReset };

struct CommandLine {
    Command command = Command::help;
    std::string port;
    int waitSeconds = 60;
    bool json = false;
    bool probe = false;     // ports: open the free-looking ports too
    std::string systemRoot; // ports, hidden: read /sys and /dev below this folder
    std::string traceFile;
    std::vector<std::string> assignments; // "word=value" of set
};

// Throws std::invalid_argument with a message for the user.
CommandLine parseCommandLine(int argc, char** argv);
std::string usageText();

} // namespace cli
