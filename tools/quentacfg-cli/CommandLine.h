// What the user asked for on the command line.
#pragma once

#include "batch/BatchCommand.h"
#include "flash/FlashCommand.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

enum class Command { none, ports, identify, set, factoryReset, flash, batch };

// Where set reads "OLD:NEW" from when it is not on the command line, which every user can
// read in ps and /proc.
struct PinSource {
    enum class Kind { none, standardInput, fileDescriptor, environment };
    Kind kind = Kind::none;
    int fd = -1;
    std::string variable;
};

struct CommandLine {
    Command command = Command::none;
    std::string commandName; // as typed, for messages and the log
    std::string port;
    int waitSeconds = 60;
    bool json = false;
    bool probe = false;     // ports: open the free-looking ports too
    std::string systemRoot; // ports, hidden: read /sys and /dev below this folder
    std::string traceFile;
    std::string logFile;
    std::vector<std::string> assignments; // "word=value" of set
    std::string fromFile;                 // set --from: a settings file; assignments win
    PinSource pin;
    FlashOptions flash;
    BatchOptions batch;
    // Help or the version, to be printed on standard output with exit status 0.
    std::string print;
};

// A command line that cannot be run; the message is for the user.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The environment variable that names the port when --port is not given.
inline constexpr const char* portVariable = "QUENTACFG_PORT";

// Throws UsageError.
CommandLine parseCommandLine(int argc, char** argv);

// Sends our trace and the library's to traceFile (none when empty) and starts the trace.
void startTrace(const std::string& traceFile);

} // namespace cli
