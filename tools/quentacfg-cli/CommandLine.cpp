/*
 * Turns the program's arguments into one CommandLine and sets up tracing. parseCommandLine builds
 * the CLI11 parser; one add function per subcommand binds its options straight to fields of the
 * shared line and hands back a Subcommand record. After the parse, the finish function of the
 * chosen record, if it has one, takes a missing port from the environment, checks what was left to
 * it and copies common options into the flash or batch part. Requests for help or the version end
 * early with their text in print, and wrong input leaves as a UsageError.
 */
#include "CommandLine.h"

#include "trace/Trace.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Any address inside the program, for the trace banner.
void programAnchor() {}

} // namespace

namespace cli {

namespace {

// The numbers are typed out here as plain text and not built from the values the program returns,
// so a changed or added status must be edited here as well.
constexpr const char* exitStatus = R"(exit status:
  0  done
  1  the module refused or did not answer some commands (they are listed); batch: some
     module failed or was interrupted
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
  13 flash: interrupted (Ctrl-C, SIGTERM or a closed terminal)
  14 flash: the image was sent, but the module did not start up again in time
)";

constexpr const char* portHelp = R"(
PORT is a COM name (COM5, resolved through the serwire port map), a device path
(/dev/ttyUSB0) or a network port (rfc2217://host:port); without --port the environment
variable QUENTACFG_PORT names it.

With --json every outcome, a failure too, is one JSON object on standard output with "ok",
"rc" (the exit status) and, for a failure, "reason" and "message".
)";

// Help text only: nothing in the parse checks a WORD=VALUE against this table, and finishSet looks
// for no word but pin=.
constexpr const char* setWords = R"(
words of set (each at most once):
  serial (codes as the module uses them):
    br     1-9: 1 1200, 2 2400, 3 4800, 4 9600, 5 19200, 6 38400, 7 57600, 8 115200,
           9 230400 baud; the rate itself is taken too (br=115200 is br=8)
    dbits  7, 8            sbits  1, 2          prty  0 none, 1 odd, 2 even
    flc    0 none, 3 hardware                   cmds  0, 6, 8, 12
    ccts   0, 1, 2, 3      cdcd, cdsr  0, 1, 2, 4                cdtr  0, 2, 4
    (2 is for types 1 and 2 only, 3 and 4 for types 3 and 4: the module refuses the
    others, and set reports which)
  Bluetooth:
    bname=NAME             up to 31 bytes (the module counts bytes: a letter beyond
                           ASCII takes two or more)
    brad=ADDRESS           the remote address, 12 hex digits (brad= clears it)
    bpsm=0-3               power-save mode
    brestr=0|1             restriction
    pin=OLD:NEW            two PINs of 4 digits

The PIN: whatever stands on a command line, every user of this computer can read in ps
and /proc while the program runs. --pin-stdin, --pin-fd and --pin-env hand "OLD:NEW" over
privately instead; pin=OLD:NEW stays for a computer of one's own.

--from FILE: a settings file as QuentaCfg's settings sheet saves it, the [serial] and
[bluetooth] tables of a batch recipe (bluetooth's name is the module's name as it is);
it never holds the PIN. A word the module's type lacks, or a value its type does not
offer, is said and not sent; the others are written.
)";

constexpr const char* setJson = R"(
set --json lists the words by what the module did with them: "written" those it
acknowledged, "saved" those it kept after acknowledging "save", "refused" those it answered
with an error, "unknown" those it did not answer (it may have them or not), "notSent" those
that never left; "save" is "done", "refused", "unknown" (no answer) or "not-sent"; "failed"
names every command that did not go through and "kept" the refused words whose earlier
saved value stays.
)";

// A whole number from low to high, with the validator's own words.
CLI::Validator wholeNumber(int low, int high, std::string_view what) {
    // The validator outlives this call, so it keeps its own copy of what. A returned text is the
    // error CLI11 reports, and an empty one means the value is valid.
    return CLI::Validator(
        [=, what = std::string(what)](std::string& text) -> std::string {
            int value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars takes no leading blank or plus sign and stops at the first foreign
            // character, so every test is needed: "abc" or a number too big for int sets ec, "60s"
            // leaves end short of the text's end, and "0" for --wait fails the range. The message
            // must begin with "wants ", because parseArguments looks for ": wants " to drop the
            // colon.
            if (ec != std::errc() || end != text.data() + text.size() || value < low ||
                value > high)
                return "wants " + what + " from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not '" + text + "'";
            return {};
        },
        "");
}

// withPort is false for ports, which lists them all, and for batch, which has --ports and adds a
// --log of its own. The options keep references into line, so line has to outlive the parser.
void addCommon(CLI::App* sub, CommandLine& line, bool withPort) {
    if (withPort)
        sub->add_option("-p,--port", line.port,
                        std::string("the port of the module (see below; default $") + portVariable +
                            ")")
            ->type_name("PORT");
    if (withPort)
        sub->add_option("--wait", line.waitSeconds,
                        "how long to wait for the module to be switched on (default 60)")
            ->type_name("SECONDS")
            ->check(wholeNumber(1, 3600, "seconds"));
    sub->add_flag("--json", line.json, "machine-readable output on standard output");
    sub->add_option("--trace", line.traceFile,
                    "write the developer trace to FILE (- for standard error)")
        ->type_name("FILE");
    if (withPort)
        sub->add_option("--log", line.logFile,
                        "append a plain record of what was done to which module to FILE")
            ->type_name("FILE");
}

void require(bool condition, const std::string& message) {
    if (!condition)
        throw UsageError(message);
}

// A subcommand's options on the parser, and what it checks and completes once it was chosen
// (throwing UsageError).
struct Subcommand {
    // Owned by the CLI::App it was added to, so a record must not be used after that parser is
    // gone.
    CLI::App* app;
    Command command;
    // Empty when there is nothing to check, as for ports; parseCommandLine tests it first, since
    // calling an empty std::function throws.
    std::function<void(CommandLine&)> finish;
};

// Every command but ports and batch works on one port, from --port or the environment.
void requirePort(CommandLine& line) {
    // --port wins over the variable. A variable that is set but empty leaves port empty and ends
    // in the same error as none at all.
    if (line.port.empty())
        if (const char* port = std::getenv(portVariable); port != nullptr)
            line.port = port;
    require(!line.port.empty(), "--port is missing (a COM name such as COM5, or a device; "
                                "or set " +
                                    std::string(portVariable) + ")");
}

Subcommand addPorts(CLI::App& app, CommandLine& line) {
    CLI::App* ports = app.add_subcommand(
        "ports", "every serial port: its device, state (free, in use by whom, no "
                 "permission) and USB ids");
    addCommon(ports, line, false);
    ports->add_flag("--probe", line.probe,
                    "open the ports that look free too: finds a lock another user's program "
                    "holds, but raises DTR, which resets some modules");
    // Tests point it at a made-up system tree: USB adapters on a machine without any.
    ports->add_option("--system-root", line.systemRoot)->group("");
    ports->footer(
        "\nThe state is \"free\", \"in use by PROGRAM (pid N)\", \"no permission: join the "
        "dialout\n"
        "group\", \"absent\" (a port map line naming a missing device, or no serial port) or a\n"
        "network port. Without --probe nothing is opened to find it out: an open raises DTR and\n"
        "may reset a module. A USB adapter shows its VID:PID, manufacturer, product and serial\n"
        "number.\n");
    return {ports, Command::ports, {}};
}

Subcommand addIdentify(CLI::App& app, CommandLine& line) {
    CLI::App* identify = app.add_subcommand(
        "identify", "waits for the module, identifies it and prints its type, info, "
                    "Bluetooth and serial settings");
    addCommon(identify, line, true);
    identify->footer("\nThe module must be switched on while quentacfg-cli waits: it offers its "
                     "configuration mode\nonly right after power-on. Its PIN is never shown.\n" +
                     std::string(portHelp));
    return {identify, Command::identify, requirePort};
}

void finishSet(CommandLine& line) {
    requirePort(line);
    // To CLI11 pin= is just one more settings word, so it cannot be excluded against the --pin
    // options there; the clash is looked for here. Even pin= with nothing after it counts.
    const bool pinGiven = std::any_of(line.assignments.begin(), line.assignments.end(),
                                      [](const std::string& a) { return a.starts_with("pin="); });
    // The message is built even when the condition holds. With no --pin option it falls through to
    // "--pin-env", which does no harm because nothing is thrown then.
    require(!(pinGiven && line.pin.kind != PinSource::Kind::none),
            "the PIN change is given twice: pin= and " +
                std::string(line.pin.kind == PinSource::Kind::standardInput    ? "--pin-stdin"
                            : line.pin.kind == PinSource::Kind::fileDescriptor ? "--pin-fd"
                                                                               : "--pin-env"));
    // One source is enough: "set --pin-stdin" or "set --from FILE" passes this check without a
    // single WORD=VALUE.
    require(!line.assignments.empty() || line.pin.kind != PinSource::Kind::none ||
                !line.fromFile.empty(),
            "set wants at least one WORD=VALUE or --from FILE");
}

Subcommand addSet(CLI::App& app, CommandLine& line) {
    CLI::App* set = app.add_subcommand(
        "set", "identifies the module, writes the given settings and saves them");
    addCommon(set, line, true);
    // A name without dashes makes this positional, and it takes every bare word: "set br=8 bpsm=0"
    // gives two entries, kept as typed and not split here.
    set->add_option("settings", line.assignments, "the settings to write")->type_name("WORD=VALUE");
    set->add_option("--from", line.fromFile,
                    "write the settings of a settings file (TOML, below) too; a WORD=VALUE of "
                    "the same word wins")
        ->type_name("FILE");
    // The three --pin options only note where the PIN change is to come from; nothing is read
    // during the parse. Their lambdas refer to the caller's line, which lives until the parse is
    // over.
    auto* pinStdin = set->add_flag_function(
        "--pin-stdin", [&](std::int64_t) { line.pin.kind = PinSource::Kind::standardInput; },
        "read the PIN change OLD:NEW from the first line of standard input");
    auto* pinFd = set->add_option_function<int>(
                         "--pin-fd",
                         [&](const int& fd) {
                             line.pin.kind = PinSource::Kind::fileDescriptor;
                             line.pin.fd = fd;
                         },
                         "read OLD:NEW from the first line of file descriptor FD")
                      ->type_name("FD")
                      ->check(wholeNumber(0, 65535, "a descriptor"));
    auto* pinEnv = set->add_option_function<std::string>(
                          "--pin-env",
                          [&](const std::string& name) {
                              line.pin.kind = PinSource::Kind::environment;
                              line.pin.variable = name;
                          },
                          "take OLD:NEW from the environment variable NAME")
                       ->type_name("NAME");
    // excludes works in both directions in CLI11, so these three pairs cover every combination of
    // the options. Without them the callback run last would silently decide the source.
    pinStdin->excludes(pinFd)->excludes(pinEnv);
    pinFd->excludes(pinEnv);
    set->footer("\nThe Bluetooth settings are written one by one, then the serial settings in one "
                "transfer.\n" +
                std::string(setWords) + setJson + portHelp);
    return {set, Command::set, finishSet};
}

Subcommand addFactoryReset(CLI::App& app, CommandLine& line) {
    CLI::App* reset = app.add_subcommand("factory-reset",
                                         "identifies the module and restores its factory settings");
    addCommon(reset, line, true);
    reset->footer(portHelp);
    return {reset, Command::factoryReset, requirePort};
}

void finishFlash(CommandLine& line) {
    requirePort(line);
    require(!line.flash.file.empty(), "the firmware file is missing");
    // Copied only after requirePort, because the port may have come from the environment and
    // line.flash would otherwise get an empty one.
    line.flash.port = line.port;
    line.flash.waitSeconds = line.waitSeconds;
    line.flash.json = line.json;
    line.flash.traceFile = line.traceFile;
}

Subcommand addFlash(CLI::App& app, CommandLine& line) {
    CLI::App* flash = app.add_subcommand(
        "flash", "uploads a firmware image into the module, or with --raw into any "
                 "XMODEM-1K receiver");
    addCommon(flash, line, true);
    flash->add_option("FILE", line.flash.file, "the firmware image");
    // The pointer is kept because --baud names it in needs: CLI11 then refuses a speed given
    // without --raw.
    auto* raw = flash->add_flag(
        "--raw", line.flash.raw,
        "do not start a module's loader: wait for any XMODEM-1K receiver to ask with \"C\"");
    flash
        ->add_option("--baud", line.flash.baud,
                     "the line speed of --raw, and only of it (default 115200)")
        ->type_name("RATE")
        ->check(wholeNumber(50, 4000000, "a rate"))
        ->needs(raw);
    flash->footer(std::string(flashHelpText()) + portHelp);
    return {flash, Command::flash, finishFlash};
}

// "a,b,c" as its ports, each once.
std::vector<std::string> splitPorts(const std::string& portList) {
    std::vector<std::string> ports;
    // The bound is <= so that a trailing comma is noticed: for "COM5," the first round sets at to
    // 5, which is the size, and the second round finds an empty entry and refuses it. For
    // "COM5,COM6" at ends at 10, past the size of 9, and the loop stops.
    for (size_t at = 0; at <= portList.size();) {
        // find gives npos for the last entry, and min turns that into the end of the text. Without
        // it comma + 1 would wrap to 0 and the list would be read again from the start.
        const size_t comma = std::min(portList.find(',', at), portList.size());
        const std::string port = portList.substr(at, comma - at);
        require(!port.empty(), "--ports has an empty entry: '" + portList + "'");
        // Compared as typed: a COM name and the device path it stands for count as two different
        // ports here.
        require(std::find(ports.begin(), ports.end(), port) == ports.end(),
                "--ports names " + port + " twice");
        ports.push_back(port);
        at = comma + 1;
    }
    return ports;
}

// portList as typed after --ports.
void finishBatch(CommandLine& line, std::string portList) {
    // Checking a report needs no port, so this returns before the environment is read: a port
    // variable that happens to be set is neither used nor an error.
    if (!line.batch.checkReport.empty()) {
        require(line.batch.recipe.empty() && portList.empty() && line.batch.report.empty() &&
                    !line.batch.loop && !line.batch.redo && !line.batch.firstNumber,
                "--check-report only reads a report: it takes no other batch option");
        return;
    }
    require(!line.batch.recipe.empty(), "--recipe is missing: what to do to every module");
    // The same variable as for a single port, but here it may hold a list separated by commas,
    // since its text goes through splitPorts like a typed one.
    if (portList.empty())
        if (const char* fromEnvironment = std::getenv(portVariable); fromEnvironment != nullptr)
            portList = fromEnvironment;
    // Tested before splitPorts, which would call a missing list an empty entry.
    require(!portList.empty(), "--ports is missing (COM names, devices or rfc2217://host:port, "
                               "separated by commas; or set " +
                                   std::string(portVariable) + ")");
    line.batch.ports = splitPorts(portList);
    line.batch.json = line.json;
    line.batch.traceFile = line.traceFile;
}

Subcommand addBatch(CLI::App& app, CommandLine& line) {
    CLI::App* batch = app.add_subcommand(
        "batch", "the production line: every module on many ports set up from one recipe, "
                 "flashed when needed, read back and recorded");
    // As typed: split and checked once the parse is over.
    auto portList = std::make_shared<std::string>();
    batch->add_option("--recipe", line.batch.recipe, "what to do to every module (TOML, below)")
        ->type_name("FILE");
    batch
        ->add_option("--ports", *portList,
                     std::string("the ports, separated by commas (default $") + portVariable + ")")
        ->type_name("PORT,...");
    batch->add_flag("--loop", line.batch.loop,
                    "after each module wait for the next one on its port, until Ctrl-C");
    batch->add_option("--report", line.batch.report, "append one JSON line per module to FILE")
        ->type_name("FILE");
    batch
        ->add_option("--first-number", line.batch.firstNumber,
                     "the first module's number {n} in a new report (default 1)")
        ->type_name("N")
        ->check(wholeNumber(1, 999999, "a number"));
    batch->add_flag("--redo", line.batch.redo,
                    "write a module the report holds as done again, under its number (default: "
                    "only read it back)");
    batch
        ->add_option("--check-report", line.batch.checkReport,
                     "only check the report FILE: its modules left unfinished and bad lines")
        ->type_name("FILE");
    batch->add_flag("--bell", line.batch.bell, "ring the terminal's bell when a module fails");
    batch
        ->add_option("--log-dir", line.batch.logDir,
                     "append every event of a station to a file of its own in DIR (made when "
                     "missing; files 0600, named after the port)")
        ->type_name("DIR");
    auto* onModule =
        batch
            ->add_option("--on-module", line.batch.onModule,
                         "run CMD (by /bin/sh -c) after each module, its record as one JSON "
                         "line on standard input")
            ->type_name("CMD");
    batch
        ->add_option("--on-module-limit", line.batch.onModuleLimit,
                     "seconds an --on-module command may take before it is stopped (default 30)")
        ->type_name("SECONDS")
        ->check(wholeNumber(1, 3600, "seconds"))
        ->needs(onModule);
    addCommon(batch, line, false);
    batch
        ->add_option("--log", line.logFile,
                     "append a plain record of what was done to which module to FILE")
        ->type_name("FILE");
    batch->footer(batchHelpText());
    // The lambda holds its own share of portList, so the string bound to --ports stays alive after
    // this function returns; a plain local would be gone by the time the parse writes to it.
    return {batch, Command::batch, [portList](CommandLine& chosen) {
                finishBatch(chosen, *portList);
            }};
}

// Parses the arguments into the options the subcommands bound. Gives the help or the version
// when they were asked for, nothing when a command is to be run; throws UsageError.
std::optional<std::string> parseArguments(CLI::App& app, int argc, char** argv) {
    // "help" and "help COMMAND" as many tools take them.
    std::vector<std::string> args(argv + 1, argv + argc);
    // "help flash" becomes "flash --help" and a bare "help" becomes "--help". Only the first
    // argument is looked at, so the same word further on is left alone.
    if (!args.empty() && args.front() == "help") {
        args.erase(args.begin());
        args.emplace_back("--help");
    }
    std::reverse(args.begin(), args.end()); // CLI11 takes them last first
    // The order of the handlers matters: the other exceptions all derive from CLI::ParseError, so
    // its handler must come last, or a request for help would turn into a UsageError.
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        // CLI11 passes this call on to the subcommand that was parsed, so "flash --help" gives the
        // help of flash and a bare "--help" the general one.
        return app.help();
    } catch (const CLI::CallForAllHelp&) {
        return app.help("", CLI::AppFormatMode::All);
    } catch (const CLI::CallForVersion& e) {
        return std::string(e.what()) + "\n";
    } catch (const CLI::ValidationError& e) {
        // "--wait: wants seconds ..." reads better as "--wait wants seconds ...".
        std::string message = e.what();
        if (const auto colon = message.find(": wants "); colon != std::string::npos)
            message.erase(colon, 1);
        throw UsageError(message);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    return std::nullopt;
}

} // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    // Declared before app and so destroyed after it: the options in app hold references to fields
    // of line.
    CommandLine line;
    CLI::App app{"Configures Quenta serial Bluetooth modules without the desktop program.",
                 "quentacfg-cli"};
    app.set_version_flag("--version", std::string("quentacfg-cli ") + QUENTA_VERSION);
    // Zero is allowed so that a call without a command reaches the general help below instead of
    // an error.
    app.require_subcommand(0, 1);
    app.footer(std::string(portHelp) + "\n" + exitStatus);
    const Subcommand subcommands[] = {
        addPorts(app, line),        addIdentify(app, line), addSet(app, line),
        addFactoryReset(app, line), addFlash(app, line),    addBatch(app, line),
    };
    // Returns before any finish function runs, so "set --help" works without a port. No command is
    // chosen in this case; the text in print is what the caller gets.
    if (auto text = parseArguments(app, argc, argv)) {
        line.print = std::move(*text);
        return line;
    }
    const auto chosen = std::find_if(std::begin(subcommands), std::end(subcommands),
                                     [](const Subcommand& s) { return s.app->parsed(); });
    if (chosen == std::end(subcommands)) {
        line.print = app.help();
        return line;
    }
    line.command = chosen->command;
    line.commandName = chosen->app->get_name();
    // Runs after the parse because it judges options together, and a UsageError from it reaches
    // the caller just like one from the parse.
    if (chosen->finish)
        chosen->finish(line);
    return line;
}

void startTrace(const std::string& traceFile) {
    // Without a file, variables already set in the environment stay as they are; a given file
    // replaces them, and "-" is passed on unchanged. setenv must not run beside threads that read
    // the environment, so call this before others start.
    if (!traceFile.empty()) {
        // Both trace sinks, ours and the library's, read these when they write first.
        ::setenv("QUENTACFG_TRACE", traceFile.c_str(), 1);
        ::setenv("SERWIRE_TRACE", traceFile.c_str(), 1);
    }
    // Comes after the variables: should this call already write, the sinks read them at that
    // moment.
    trace::initialise("quentacfg", __DATE__, __TIME__,
                      reinterpret_cast<const void*>(&programAnchor));
}

} // namespace cli
