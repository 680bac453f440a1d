// The exit status of quentacfg-cli: stable, scripts depend on it.
#pragma once

namespace cli {

enum class ExitCode : int {
    ok = 0,
    commandsFailed = 1, // the module refused or did not answer some commands
    usage = 2,
    noLibrary = 3,    // libserwire.so missing or incomplete
    portBusy = 4,     // another program holds the port
    portDenied = 5,   // no permission for the port
    portUnusable = 6, // no such port, or it cannot be opened for another reason
    noModule = 7,     // no module identified within the wait
    unsupported = 8,  // a module that is not of the Quenta family
    portLost = 12,    // the port went away: adapter unplugged, network port closed
};

inline int status(ExitCode code) {
    return static_cast<int>(code);
}

} // namespace cli
