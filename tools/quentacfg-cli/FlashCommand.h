// quentacfg-cli flash: a firmware upload into a module's loader, or into any XMODEM-1K
// receiver with --raw, with a live progress bar.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// What the command line asked of a flash.
struct FlashOptions {
    std::string port;
    std::string file;
    bool raw = false;
    uint32_t baud = 115200;
    int waitSeconds = 60;
    bool json = false;
    std::string traceFile;
};

// What flash --help says after its options: how the module is found, the image, the exit
// status.
const char* flashHelpText();

// The flash itself, the trace set up around it. Gives the exit status.
int runFlash(const FlashOptions& options);

} // namespace cli
