// quentacfg-cli flash: a firmware upload into a module's loader, or into any XMODEM-1K
// receiver with --raw, with a live progress bar.
#pragma once

namespace cli {

// argv[1] is "flash". Gives the exit status.
int runFlash(int argc, char** argv);

} // namespace cli
