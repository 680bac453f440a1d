#include "Options.h"

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace qsim {

std::string usageText() {
    return R"(usage: quenta-sim [OPTIONS]

Simulates Quenta serial Bluetooth modules behind ptys or RFC 2217 ports, so a configurator
can be run and tested without hardware. Prints one port-map line per port on standard
output (COM5=rfc2217://127.0.0.1:40123), ready for $SERWIRE_PORTS, then reads control
commands.

ports (give one or more; port i is named COM<base+i-1> and holds module i):
  --pty PATH            a pty with a symlink at PATH
  --rfc2217 HOST:PORT   an RFC 2217 server; PORT 0 picks a free port (see the port map)
  --com-base N          number of the first COM name (default 5; the last is COM255)
  --port-map FILE       also write the port-map lines to FILE

modules (default: one QuentaX):
  --module DESC         add a module; DESC is TYPE[,KEY=VALUE...] with TYPE one of
                        X, M, K2 (QuentaX, QuentaM, QuentaK2), Z (another Quenta) or
                        none (no Quenta name: unsupported); KEYs: name=NAME,
                        boad=12 HEX DIGITS, info=TEXT (answer of "i"), split=1 (banner
                        in two writes), eot=ack (loader ACKs the first EOT)
  --attach PORT=MODULE  plug MODULE (number, name or none) into PORT (number or COM name);
                        a port holds one module and a module sits in one port
  --state FILE          keep the saved settings in FILE across runs
  --image-dir DIR       where the loader writes received images (default /tmp; must exist)
  --window MS           length of the banner window after power-on (default 3000)
  --split-banner        every module sends its banner in two writes
  --eot-ack-first       every loader ACKs the first EOT

behaviour:
  --auto-power          switch the plugged module on 0.5 s after the host opens the port
                        and off 1 s after it closed it (unless it opened it again)
  --pace                bytes cross the line at its rate, both ways (10 bits per byte at
                        the sender's baud rate)
  --transcript FILE     write the transcript (commands, answers, events) to FILE, - = stderr

control:
  --control PATH        read control commands on the unix socket PATH too
  --no-stdin            do not read control commands from standard input
  --script FILE         run control commands at given times: lines "SECONDS COMMAND"
                        (from the start) or "+SECONDS COMMAND" (after the line before)
  --help                this text
  --version             print the version and exit

)" + controlCommandHelp();
}

namespace {

std::pair<std::string, std::string> splitAt(const std::string& s, char c) {
    auto at = s.find(c);
    if (at == std::string::npos) {
        return {s, ""};
    }
    return {s.substr(0, at), s.substr(at + 1)};
}

ModuleDescription parseModule(const std::string& text) {
    std::istringstream in(text);
    std::string part;
    std::getline(in, part, ',');
    auto kind = deviceKindFromName(part);
    if (!kind) {
        throw std::runtime_error("--module: unknown type " + part + " (X, M, K2, Z or none)");
    }
    ModuleDescription description;
    description.kind = *kind;
    while (std::getline(in, part, ',')) {
        auto [key, value] = splitAt(part, '=');
        if (key == "name") {
            description.name = value;
        } else if (key == "boad") {
            bool hex = value.size() == 12;
            for (char c : value) {
                hex = hex && std::isxdigit(static_cast<unsigned char>(c));
            }
            if (!hex) {
                throw std::runtime_error("--module: boad wants 12 hex digits, got " + value);
            }
            description.boad = value;
        } else if (key == "info") {
            description.info = value;
        } else if (key == "split") {
            description.splitBanner = value != "0";
        } else if (key == "eot") {
            if (value != "ack" && value != "nak") {
                throw std::runtime_error("--module: eot=ack or eot=nak");
            }
            description.eotAckFirst = value == "ack";
        } else {
            throw std::runtime_error("--module: unknown key " + key);
        }
    }
    return description;
}

int parseNumber(const std::string& option, const std::string& value) {
    try {
        std::size_t used = 0;
        int v = std::stoi(value, &used);
        if (used == value.size() && v >= 0) {
            return v;
        }
    } catch (const std::exception&) {
    }
    throw std::runtime_error(option + " wants a number, got " + value);
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options o;
    Config& c = o.config;
    c.controlStdin = true;
    bool splitAll = false;
    bool eotAll = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else {
            value.clear();
        }
        auto needValue = [&]() -> std::string {
            if (!value.empty()) {
                return value;
            }
            if (i + 1 >= argc) {
                throw std::runtime_error(arg + " wants a value");
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--pty") {
            c.ports.push_back({Port::Kind::pty, needValue()});
        } else if (arg == "--rfc2217") {
            c.ports.push_back({Port::Kind::rfc2217, needValue()});
        } else if (arg == "--com-base") {
            c.comBase = parseNumber(arg, needValue());
        } else if (arg == "--port-map") {
            c.portMapFile = needValue();
        } else if (arg == "--module") {
            c.modules.push_back(parseModule(needValue()));
        } else if (arg == "--attach") {
            auto [port, module] = splitAt(needValue(), '=');
            if (module.empty()) {
                throw std::runtime_error("--attach wants PORT=MODULE");
            }
            c.attach.emplace_back(port, module);
        } else if (arg == "--state") {
            c.stateFile = needValue();
        } else if (arg == "--image-dir") {
            c.imageDir = needValue();
        } else if (arg == "--window") {
            c.window = std::chrono::milliseconds(parseNumber(arg, needValue()));
        } else if (arg == "--split-banner") {
            splitAll = true;
        } else if (arg == "--eot-ack-first") {
            eotAll = true;
        } else if (arg == "--auto-power") {
            c.autoPower = true;
        } else if (arg == "--pace") {
            c.pace = true;
        } else if (arg == "--transcript") {
            c.transcriptFile = needValue();
        } else if (arg == "--control") {
            c.controlSocket = needValue();
        } else if (arg == "--no-stdin") {
            c.controlStdin = false;
        } else if (arg == "--script") {
            c.scriptFile = needValue();
        } else {
            throw std::runtime_error("unknown option " + arg + " (try --help)");
        }
    }
    if (c.modules.empty()) {
        c.modules.push_back(ModuleDescription{});
    }
    for (auto& m : c.modules) {
        m.splitBanner = m.splitBanner || splitAll;
        m.eotAckFirst = m.eotAckFirst || eotAll;
    }
    const bool answerOnly = o.help || o.version;
    if (!answerOnly && c.ports.empty()) {
        throw std::runtime_error("give at least one --pty PATH or --rfc2217 HOST:PORT");
    }
    if (!answerOnly) {
        checkConfig(c);
    }
    return o;
}

} // namespace qsim
