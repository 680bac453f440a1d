#include "CommandLine.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace cli {

namespace {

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

int seconds(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 3600)
        throw std::invalid_argument("--wait wants seconds from 1 to 3600, not '" +
                                    std::string(text) + "'");
    return value;
}

} // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    if (argc < 2)
        return line;
    line.command = commandOf(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(std::string(arg) + " wants a value");
            return argv[++i];
        };
        if (arg == "--port")
            line.port = value();
        else if (arg == "--wait")
            line.waitSeconds = seconds(value());
        else if (arg == "--json")
            line.json = true;
        else if (arg == "--probe" && line.command == Command::ports)
            line.probe = true;
        else if (arg == "--system-root" && line.command == Command::ports)
            line.systemRoot = value();
        else if (arg == "--trace")
            line.traceFile = value();
        else if (arg == "--help" || arg == "-h")
            line.command = Command::help;
        else if (line.command == Command::set && arg.find('=') != std::string_view::npos)
            line.assignments.emplace_back(arg);
        else
            throw std::invalid_argument("unexpected argument '" + std::string(arg) + "'");
    }
    const bool needsPort = line.command == Command::identify || line.command == Command::set ||
                           line.command == Command::factoryReset;
    if (needsPort && line.port.empty())
        throw std::invalid_argument("--port is missing (a COM name such as COM5, or a device)");
    if (line.command == Command::set && line.assignments.empty())
        throw std::invalid_argument("set wants at least one WORD=VALUE");
    return line;
}

std::string usageText() {
    return R"(usage: quentacfg-cli COMMAND [OPTIONS]

Configures Quenta serial Bluetooth modules without the desktop program.

commands:
  ports [--probe]          every serial port with its state (free, in use by which
                           program, no permission), its device and its USB adapter;
                           --probe also opens the free-looking ones to find locks of
                           other users' programs (opening raises DTR: some boards reset)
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
