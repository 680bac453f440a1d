#include "CommandLine.h"

#include "trace/Trace.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace cli {

namespace {

// Any address inside the program, for the trace banner.
void programAnchor() {}

Command commandOf(std::string_view word) {
    if (word == "ports")
        return Command::ports;
    if (word == "identify")
        return Command::identify;
    if (word == "set")
        return Command::set;
    if (word == "factory-reset")
        return Command::factoryReset;
    if (word == "help" || word == "--help" || word == "-h")
        return Command::help;
    throw std::invalid_argument("unknown command '" + std::string(word) + "'");
}

} // namespace

std::string ArgumentWalk::value() {
    if (at_ + 1 >= argc_)
        throw std::invalid_argument(std::string(word()) + " wants a value");
    return argv_[++at_];
}

void ArgumentWalk::unexpected() const {
    throw std::invalid_argument("unexpected argument '" + std::string(word()) + "'");
}

uint32_t wholeNumber(std::string_view text, uint32_t low, uint32_t high, std::string_view wants) {
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw std::invalid_argument(std::string(wants) + " from " + std::to_string(low) + " to " +
                                    std::to_string(high) + ", not '" + std::string(text) + "'");
    return value;
}

void requirePort(const std::string& port) {
    if (port.empty())
        throw std::invalid_argument("--port is missing (a COM name such as COM5, or a device)");
}

void startTrace(const std::string& traceFile) {
    if (!traceFile.empty()) {
        // Both trace sinks, ours and the library's, read these when they write first.
        ::setenv("QUENTACFG_TRACE", traceFile.c_str(), 1);
        ::setenv("SERWIRE_TRACE", traceFile.c_str(), 1);
    }
    trace::initialise("quentacfg", __DATE__, __TIME__,
                      reinterpret_cast<const void*>(&programAnchor));
}

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    if (argc < 2)
        return line;
    line.command = commandOf(argv[1]);
    for (ArgumentWalk args(argc, argv); args.next();) {
        const std::string_view arg = args.word();
        if (arg == "--port")
            line.port = args.value();
        else if (arg == "--wait")
            line.waitSeconds =
                static_cast<int>(wholeNumber(args.value(), 1, 3600, "--wait wants seconds"));
        else if (arg == "--json")
            line.json = true;
        else if (arg == "--trace")
            line.traceFile = args.value();
        else if (arg == "--help" || arg == "-h")
            line.command = Command::help;
        else if (line.command == Command::set && arg.find('=') != std::string_view::npos)
            line.assignments.emplace_back(arg);
        else
            args.unexpected();
    }
    if (line.command == Command::identify || line.command == Command::set ||
        line.command == Command::factoryReset)
        requirePort(line.port);
    if (line.command == Command::set && line.assignments.empty())
        throw std::invalid_argument("set wants at least one WORD=VALUE");
    return line;
}

std::string usageText() {
    return R"(usage: quentacfg-cli COMMAND [OPTIONS]

Configures Quenta serial Bluetooth modules without the desktop program.

commands:
  ports                    the serial ports with their friendly names
  identify --port PORT     waits for the module to be switched on, identifies it and
                           prints its type, own address, info texts and serial settings
  set --port PORT WORD=VALUE...
                           identifies the module, writes the Bluetooth settings one by
                           one, then the serial settings in one transfer, and saves
  factory-reset --port PORT
                           identifies the module and restores its factory settings
  flash --port PORT FILE   uploads the firmware image FILE into the module's loader, or
                           with --raw into any XMODEM-1K receiver (flash --help tells more)

options:
  --port PORT    a COM name (COM5, resolved through the serwire port map) or a device
                 path (/dev/ttyUSB0) or a network port (rfc2217://host:port)
  --wait SECONDS how long to wait for the module to be switched on (default 60)
  --json         machine-readable output on standard output
  --trace FILE   write the developer trace to FILE (- for standard error)

words of set:
  serial (codes as the module uses them):
    br (1-9: 1200 ... 115200 = 8, 230400 = 9), dbits (7, 8), sbits (1, 2),
    prty (0 none, 1 odd, 2 even), flc (0 none, 3 hardware), ccts, cdcd, cdsr, cdtr, cmds
  Bluetooth:
    bname=NAME, brad=12 HEX DIGITS (remote address), pin=OLD:NEW, bpsm (0-3), brestr (0, 1)

exit status:
  0  done
  1  the module refused or did not answer some commands (they are listed)
  2  bad command line
  3  libserwire.so missing or incomplete beside the program
  4  the port is in use by another program
  5  no permission for the port (join the dialout group)
  6  no such port, or it cannot be opened
  7  no module was identified: none within the wait, or its start-up failed (the cause
     is named)
  8  the module is not a Quenta module
  9  flash: the file is not a firmware image (nothing was sent)
  10 flash: the loader did not start or did not answer in time
  11 flash: the transfer failed part way
  12 the port went away: the adapter was unplugged or the network port closed
)";
}

} // namespace cli
