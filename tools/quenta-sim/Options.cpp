/*
 * Turns the command line into an Options object, using CLI11 for the parsing and the help text.
 * declareOptions ties every option to an Options and a Switches object, and both usageText and
 * parseOptions call it, so help and parsing cannot drift apart. Ports, modules and attachments are
 * collected in the order given. After the parse, parseOptions adds the default module, applies the
 * switches meant for all modules and has the finished configuration checked. Errors in the user's
 * input leave as std::runtime_error with the message to show.
 */
#include "Options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qsim {

namespace {

// Splits at the first c only, so "info=a=b" gives "info" and "a=b". Without c the second part is
// empty, which callers cannot tell from "name=".
std::pair<std::string, std::string> splitAt(const std::string& s, char c) {
    auto at = s.find(c);
    if (at == std::string::npos) {
        return {s, ""};
    }
    return {s.substr(0, at), s.substr(at + 1)};
}

// The first part is the type, each later one a KEY=VALUE pair: "K2,name=left,split=1" gives kind
// k2, name "left" and splitBanner true. Commas always separate, so a value cannot contain one. A
// key given twice keeps its last value.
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
            // The length decides first, then any character that is not a hex digit turns the
            // result false for good.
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
            // Anything but "0" switches it on, even a bare "split" without a value.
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

// std::stoi throws on text without a leading number and on values too large for an int. The empty
// catch lets these fall through to the same message as the values refused by the test.
int parseNumber(const std::string& option, const std::string& value) {
    try {
        std::size_t used = 0;
        int v = std::stoi(value, &used);
        // std::stoi stops at the first character it cannot use: for "5x" used is 1 while the size
        // is 2, so the value is refused.
        if (used == value.size() && v >= 0) {
            return v;
        }
    } catch (const std::exception&) {
    }
    throw std::runtime_error(option + " wants a number, got " + value);
}

// The usage line first, then what the program does; one blank line between the groups.
class HelpFormat : public CLI::Formatter {
public:
    // Left empty because make_usage prints the description itself, after the usage line; otherwise
    // it would appear twice.
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_usage(const CLI::App* app, std::string name) const override {
        return "usage: " + name + " [OPTIONS]\n\n" + app->get_description() + "\n\n";
    }
    std::string make_group(std::string group, bool positional,
                           std::vector<const CLI::Option*> options) const override {
        // CLI11 begins a group with a line break; dropping that one character leaves a single
        // blank line between groups.
        return CLI::Formatter::make_group(std::move(group), positional, std::move(options))
            .substr(1);
    }
};

// What the options set besides the configuration.
struct Switches {
    // These two wait here until the parse is over, since a --module may still follow the switch on
    // the command line.
    bool splitAll = false;
    bool eotAll = false;
    bool noStdin = false;
};

// Every option, with its help in its group. The callbacks run as each option is read, so that
// the ports and modules keep the order they were given in.
void declareOptions(CLI::App& app, Options& o, Switches& s) {
    // The callbacks and bound options keep references into o and s, so both objects must stay in
    // place until the parse is done.
    Config& c = o.config;
    app.description("Simulates Quenta serial Bluetooth modules behind ptys or RFC 2217 ports, so a "
                    "configurator\ncan be run and tested without hardware. Prints one port-map "
                    "line per port on standard\noutput (COM5=rfc2217://127.0.0.1:40123), ready for "
                    "$SERWIRE_PORTS, then reads control\ncommands.");
    std::string commands = controlCommandHelp();
    commands.pop_back(); // the help puts the line end back
    app.footer(commands);
    app.formatter(std::make_shared<HelpFormat>());
    // Sets the width on the HelpFormat installed just above; done before that, it would go to the
    // formatter being replaced.
    app.get_formatter()->column_width(24);
    // Removes CLI11's own help flag, so that -h,--help below can be an ordinary flag in a group of
    // its own.
    app.set_help_flag();
    // Unknown words are named as the program always named them (below).
    app.allow_extras();
    // Defaults reach only options added after them, so this stands before the first one. With
    // "--state a --state b" the file is b.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // The group holds for each option declared from here until the next group call.
    app.option_defaults()->group(
        "ports (give one or more; port i is named COM<base+i-1> and holds module i)");
    // Each one adds a port after those before it.
    const auto addPort = [&app, &c](const char* name, Port::Kind kind, const char* where,
                                    const char* help) {
        // kind is captured by value because addPort's arguments are gone when the callback runs; c
        // is the caller's Config and still there.
        app.add_option_function<std::string>(
               name,
               [&c, kind](const std::string& at) {
                   c.ports.push_back({kind, at});
               },
               help)
            ->type_name(where);
    };
    addPort("--pty", Port::Kind::pty, "PATH", "a pty with a symlink at PATH");
    addPort("--rfc2217", Port::Kind::rfc2217, "HOST:PORT",
            "an RFC 2217 server; PORT 0 picks a free port (see the port map)");
    addPort("--tty", Port::Kind::tty, "DEVICE",
            "an existing tty, such as a USB gadget's /dev/ttyGS0: open while\n"
            "the module is on, so the host sees DSR and DCD follow its power");
    // Read as text and converted by parseNumber, so a bad number gets a message that names the
    // option.
    app.add_option_function<std::string>(
           "--com-base", [&c](const std::string& n) { c.comBase = parseNumber("--com-base", n); },
           "number of the first COM name (default 5; the last is COM255)")
        ->type_name("N");
    app.add_option("--port-map", c.portMapFile, "also write the port-map lines to FILE")
        ->type_name("FILE");

    app.option_defaults()->group("modules (default: one QuentaX)");
    app.add_option_function<std::string>(
           "--module", [&c](const std::string& text) { c.modules.push_back(parseModule(text)); },
           "add a module; DESC is TYPE[,KEY=VALUE...] with TYPE one of\n"
           "X, M, K2 (QuentaX, QuentaM, QuentaK2), Z (another Quenta) or\n"
           "none (no Quenta name: unsupported); KEYs: name=NAME,\n"
           "boad=12 HEX DIGITS, info=TEXT (answer of \"i\"), split=1 (banner\n"
           "in two writes), eot=ack (loader ACKs the first EOT)")
        ->type_name("DESC");
    app.add_option_function<std::string>(
           "--attach",
           [&c](const std::string& text) {
               // "COM5=2" gives port "COM5" and module "2". Both stay text here, so --attach may
               // come before the ports and modules it names. A missing "=" and nothing after it
               // both leave module empty.
               auto [port, module] = splitAt(text, '=');
               if (module.empty()) {
                   throw std::runtime_error("--attach wants PORT=MODULE");
               }
               c.attach.emplace_back(port, module);
           },
           "plug MODULE (number, name or none) into PORT (number or COM name);\n"
           "a port holds one module and a module sits in one port")
        ->type_name("PORT=MODULE");
    app.add_option("--state", c.stateFile, "keep the saved settings in FILE across runs")
        ->type_name("FILE");
    app.add_option("--image-dir", c.imageDir,
                   "where the loader writes received images (default /tmp; must exist)")
        ->type_name("DIR");
    app.add_option_function<std::string>(
           "--window",
           [&c](const std::string& ms) {
               c.window = std::chrono::milliseconds(parseNumber("--window", ms));
           },
           "length of the banner window after power-on (default 3000)")
        ->type_name("MS");
    // Both flags go to Switches, not Config, because the setting belongs to each module.
    app.add_flag("--split-banner", s.splitAll, "every module sends its banner in two writes");
    app.add_flag("--eot-ack-first", s.eotAll, "every loader ACKs the first EOT");

    app.option_defaults()->group("behaviour");
    app.add_flag("--auto-power", c.autoPower,
                 "switch the plugged module on 0.5 s after the host opens the port\n"
                 "and off 1 s after it closed it (unless it opened it again)");
    app.add_flag("--pace", c.pace,
                 "bytes cross the line at its rate, both ways (10 bits per byte at\n"
                 "the sender's baud rate)");
    app.add_option("--transcript", c.transcriptFile,
                   "write the transcript (commands, answers, events) to FILE, - = stderr")
        ->type_name("FILE");

    app.option_defaults()->group("control");
    app.add_option("--control", c.controlSocket,
                   "read control commands on the unix socket PATH too")
        ->type_name("PATH");
    app.add_flag("--no-stdin", s.noStdin, "do not read control commands from standard input");
    app.add_option("--script", c.scriptFile,
                   "run control commands at given times: lines \"SECONDS COMMAND\"\n"
                   "(from the start) or \"+SECONDS COMMAND\" (after the line before)")
        ->type_name("FILE");
    // Both flags only record the wish and parsing goes on, so a bad option elsewhere on the line
    // still raises its error.
    app.add_flag("-h,--help", o.help, "this text");
    app.add_flag("--version", o.version, "print the version and exit");

    // Must follow the last declaration, or an option added later would miss it. With "--pty a
    // --rfc2217 b --pty c" the ports are a, b, c, so COM5, COM6 and COM7 with the default base.
    // Run after the whole parse instead, the --pty callback would get only c under TakeLast.
    for (CLI::Option* option : app.get_options()) {
        option->trigger_on_parse();
    }
}

} // namespace

std::string usageText() {
    CLI::App app{"", "quenta-sim"};
    // Nothing is parsed here; the two objects only give the declarations something to refer to.
    Options o;
    Switches s;
    declareOptions(app, o, s);
    return app.help();
}

Options parseOptions(int argc, char** argv) {
    Options o;
    Config& c = o.config;
    Switches s;
    CLI::App app{"", "quenta-sim"};
    declareOptions(app, o, s);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch&) {
        // An option takes whatever follows it, so only the last argument can lack its value.
        const std::string last = argv[argc - 1];
        // Cuts off "=" and what follows, so the message shows the bare option name: a final
        // "--state" gives "--state wants a value".
        throw std::runtime_error(last.substr(0, last.find('=')) + " wants a value");
    } catch (const CLI::ParseError& e) {
        throw std::runtime_error(e.what());
    }
    // allow_extras makes CLI11 collect unknown words instead of throwing; stray words without
    // dashes end up here too, and the first one is named.
    if (const auto extra = app.remaining(); !extra.empty()) {
        throw std::runtime_error("unknown option " + extra.front() + " (try --help)");
    }
    c.controlStdin = !s.noStdin;
    // Comes before the loop below, so that --split-banner and --eot-ack-first reach the default
    // module as well.
    if (c.modules.empty()) {
        c.modules.push_back(ModuleDescription{});
    }
    for (auto& m : c.modules) {
        // The switch can only turn this on: a module given with split=0 still splits its banner
        // under --split-banner.
        m.splitBanner = m.splitBanner || s.splitAll;
        m.eotAckFirst = m.eotAckFirst || s.eotAll;
    }
    // Help and version need no ports, so a command line with just one of them passes without the
    // configuration being checked.
    const bool answerOnly = o.help || o.version;
    if (!answerOnly && c.ports.empty()) {
        throw std::runtime_error(
            "give at least one --pty PATH, --rfc2217 HOST:PORT or --tty DEVICE");
    }
    if (!answerOnly) {
        // Runs last, when the default module and the switches are in place, so it sees the
        // configuration as it is returned.
        checkConfig(c);
    }
    return o;
}

} // namespace qsim
