// quentacfg-cli: identify, set up and reset Quenta modules from a shell or a production line.
#include "ActivityLog.h"
#include "CommandLine.h"
#include "ExitCode.h"
#include "Json.h"
#include "Output.h"
#include "PinInput.h"
#include "PlanWriting.h"
#include "PortProblem.h"
#include "PortsCommand.h"
#include "Printable.h"
#include "Session.h"
#include "engine/BaudRates.h"
#include "engine/DeviceType.h"
#include "flash/FlashCommand.h"
#include "profiles/Assignments.h"
#include "profiles/ModuleProfile.h"
#include "trace/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace cli;

namespace {

// The start of every --json object: which port, whether it worked, the exit status, and for
// a failure why.
Json result(const CommandLine& line, ExitCode code, const Failure& failure = {}) {
    Json out{{"port", utf8Text(line.port)}, {"ok", code == ExitCode::ok}, {"rc", status(code)}};
    // The failure is read only for a code other than ok, so a caller can pass session.failure() on
    // success too, as report does.
    if (code != ExitCode::ok) {
        out["reason"] = failure.reason;
        out["message"] = utf8Text(failure.message);
    }
    return out;
}

// A failure of the session before any module was reached, or of the module's identification.
int failed(const CommandLine& line, Session& session, ExitCode code) {
    if (line.json) {
        Json out = result(line, code, session.failure());
        // An unsupported module still gets the type, typeName and info keys that a successful
        // identify has, but info holds only the product text the listener kept, because none of
        // the other values are read from such a module.
        if (code == ExitCode::unsupported) {
            out["type"] = 0;
            out["typeName"] = "unsupported";
            out["info"] = Json{{"product", utf8Text(session.listener().identification())}};
        }
        outLine(jsonLine(out));
    }
    return status(code);
}

// A negative number stands for a value the module did not give, and becomes null in JSON; 0 is a
// real value and stays 0.
Json numberOrNull(int32_t value) {
    return value < 0 ? Json(nullptr) : Json(value);
}

std::string numberText(int32_t value) {
    return value < 0 ? std::string("(no answer)") : std::to_string(value);
}

// Identification must succeed before any parameter is read. All values are then collected first
// and the port is checked once, so the output is either complete or a failure, whether it goes out
// as JSON or as rows.
int runIdentify(const CommandLine& line, ActivityLog& log) {
    Session session(line, log);
    if (const ExitCode found = session.identify(); found != ExitCode::ok)
        return failed(line, session, found);

    engine::ModuleParameters& p = session.engine().parameters();
    const engine::DeviceType type = session.listener().type();
    struct Info {
        const char* word;
        const char* name;
        std::string text;
    };
    // The initialisers run in the order written, so the values are fetched as i, i99, i77, i4, i6.
    // The second entry has to stay the firmware, since the activity record below takes info[1].
    const Info info[] = {
        {"i", "product", p.getInfo()},   {"i99", "firmware", p.getInfo99()},
        {"i77", "build", p.getInfo77()}, {"i4", "hardware", p.getInfo4()},
        {"i6", "radio", p.getInfo6()},
    };
    const std::string address = p.getBoad();
    const std::string name = p.getBname();
    const std::string remote = p.getBrad();
    const int32_t powerSave = p.getBpsm();
    const int32_t restriction = p.getBrestr();
    // A port lost during the reads above would leave values that look like missing answers, so
    // this check has to stay after the last getter and before the first output.
    if (session.listener().portLost())
        return failed(line, session, session.portLost());
    const engine::SerialSettings& serial = p.serial;
    // A result of 0 means the br code has no known rate: the JSON then gives baud as null and the
    // text row leaves the rate out.
    const int baud = engine::baudOfCode(serial.br);
    session.record("firmware " + printable(info[1].text));
    if (line.json) {
        Json out = result(line, ExitCode::ok);
        out["type"] = static_cast<int>(type);
        out["typeName"] = std::string(engine::deviceTypeName(type));
        out["bluetooth"] = Json{{"address", utf8Text(address)},
                                {"name", utf8Text(name)},
                                {"remoteAddress", utf8Text(remote)},
                                {"powerSave", numberOrNull(powerSave)},
                                {"restriction", numberOrNull(restriction)}};
        Json infoJson = Json::object();
        for (const auto& i : info)
            infoJson[i.name] = utf8Text(i.text);
        out["info"] = infoJson;
        Json serialJson = Json::object();
        for (const auto& w : serial.words) {
            // Each entry of words pairs a name with a pointer to a member of the settings, so a
            // word added to that table shows up here and in the text row without further code.
            serialJson[std::string(w.name)] = numberOrNull(serial.*w.field);
            if (w.name == "br")
                serialJson["baud"] = baud != 0 ? Json(baud) : Json(nullptr);
        }
        out["serial"] = serialJson;
        outLine(jsonLine(out));
        return status(ExitCode::ok);
    }
    auto row = [](std::string label, const std::string& text) {
        // Labels are padded to 18 columns and never cut: "port" gets 14 blanks, "firmware (i99)"
        // has 14 characters and gets 4, and a label of 18 or more would run straight into its
        // text.
        label.resize(std::max<size_t>(label.size(), 18), ' ');
        outLine(label + text);
    };
    row("port", printable(line.port));
    row("type", std::string(engine::deviceTypeName(type)) + " (" +
                    std::to_string(static_cast<int>(type)) + ")");
    row("address", printable(address));
    row("name", printable(name));
    row("remote address", remote.empty() ? "(none)" : printable(remote));
    row("power-save", numberText(powerSave));
    row("restriction", numberText(restriction));
    for (const auto& i : info)
        row(std::string(i.name) + " (" + i.word + ")", printable(i.text));
    std::string words;
    for (const auto& w : serial.words) {
        words += (words.empty() ? "" : " ") + std::string(w.name) + '=' +
                 std::to_string(serial.*w.field);
        if (w.name == "br" && baud != 0)
            words += " (" + std::to_string(baud) + " baud)";
    }
    row("serial", words);
    return status(ExitCode::ok);
}

// Turns the module's words into the ones a user types, one for one and in the same order, so
// duplicates stay.
std::vector<std::string> userWords(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& w : words)
        out.push_back(profiles::userWord(w));
    return out;
}

// Prints what happened to the commands and gives the exit status for it. A set (outcome
// given) also tells which words the module acknowledged, which it saved, which it refused or
// left unanswered, which never left, and which refused words kept their earlier saved value.
int report(const CommandLine& line, Session& session, const std::string& done,
           const PlanOutcome* outcome, const std::vector<std::string>& lacking = {}) {
    CliListener& listener = session.listener();
    // The words are translated before the search for "pin" below, which looks for the user's word
    // and not the module's.
    const std::vector<std::string> failedWords = userWords(listener.failed.words());
    const std::vector<std::string> kept = listener.kept();
    const bool lost = listener.portLost();
    const bool ok = !listener.failed.failed() && !lost;
    const bool wrongPin =
        std::find(failedWords.begin(), failedWords.end(), "pin") != failedWords.end();
    ExitCode code = ExitCode::ok;
    // A lost port goes before refused words: the failure is then the port's, and the list of
    // refusals is not said, though the JSON still carries it in "failed".
    if (lost) {
        code = session.portLost();
    } else if (ok) {
        session.say(done);
        session.record(done);
    } else {
        std::string list;
        for (const auto& w : failedWords)
            list += (list.empty() ? "" : ", ") + printable(w);
        // Each sentence collected here is said on its own line, and the same sentences joined with
        // "; " become the one message of the failure.
        std::vector<std::string> said{"the module refused or did not answer: " + list};
        if (wrongPin)
            said.emplace_back("the old PIN is wrong: the module refused the PIN change (both "
                              "PINs were well-formed), so it keeps its PIN");
        // When nothing was saved at all, naming single words that kept their value would be
        // misleading, so that case shuts out the per-word lines and those about the save.
        if (listener.setNotSaved()) {
            said.emplace_back("nothing was saved: a refused value could not be put back, so the "
                              "module keeps its earlier saved settings");
        } else {
            for (const auto& w : kept)
                said.push_back(printable(w) + " kept its earlier saved value");
            // No answer to the save leaves the module's state open, while a save that was never
            // sent leaves the earlier settings in place; the two are told apart. A factory reset
            // has no outcome and skips both.
            if (outcome != nullptr && outcome->save == WordFate::unknown)
                said.emplace_back("\"save\" got no answer: whether the module saved the set is "
                                  "unknown");
            else if (outcome != nullptr && outcome->save == WordFate::notSent)
                said.emplace_back("nothing was saved: the module was not reached for the save, "
                                  "so it keeps its earlier saved settings");
        }
        std::string message;
        for (const auto& s : said) {
            session.say(s);
            message += (message.empty() ? "" : "; ") + s;
        }
        // The reason is "wrong-old-pin" only when the PIN is the sole failure. If pin and one
        // other word fail, it is "commands-failed", and only the message still tells of the PIN.
        code = session.fail(
            ExitCode::commandsFailed,
            wrongPin && failedWords.size() == 1 ? "wrong-old-pin" : "commands-failed", message);
    }
    if (line.json) {
        Json out = result(line, code, session.failure());
        if (outcome != nullptr) {
            const std::vector<std::string> written = outcome->userWords(WordFate::written);
            out["written"] = written;
            // Saving is all or nothing here: "saved" repeats the written words if the save
            // succeeded and is an empty array otherwise, so both keys are present for every set.
            out["saved"] = outcome->saved() ? written : std::vector<std::string>{};
        }
        out["failed"] = failedWords;
        if (outcome != nullptr) {
            out["kept"] = kept;
            out["refused"] = outcome->userWords(WordFate::refused);
            out["unknown"] = outcome->userWords(WordFate::unknown);
            out["notSent"] = outcome->userWords(WordFate::notSent);
            out["save"] = fateName(outcome->save);
            // The key depends on a file having been given, not on something being left out, so
            // with a file that fits entirely it is an empty array.
            if (!line.fromFile.empty())
                out["lacking"] = lacking;
        }
        outLine(jsonLine(out));
    }
    return status(code);
}

// The file's words, each left out where the command line gives the same word.
std::vector<std::string> fileWords(const std::vector<std::string>& given, const std::string& file) {
    if (file.empty())
        return {};
    const auto wordOf = [](const std::string& assignment) {
        // Without a '=' find gives npos and substr returns the whole text, so "name=Lab" and a
        // bare "name" both count as the word "name".
        return assignment.substr(0, assignment.find('='));
    };
    std::vector<std::string> out;
    for (const std::string& w : profiles::readProfile(file).words)
        if (std::none_of(given.begin(), given.end(),
                         [&](const std::string& g) { return wordOf(g) == wordOf(w); }))
            out.push_back(w);
    return out;
}

// All input is read and parsed before the session is made, so a bad word or an unreadable file
// ends as a usage error with no module involved. Then the module is identified, the file's part is
// fitted to its type, both parts are merged, and report turns the outcome into the exit status.
int runSet(const CommandLine& line, ActivityLog& log) {
    std::vector<std::string> assignments = line.assignments;
    profiles::SetPlan fromFile;
    profiles::SetPlan plan;
    try {
        // The PIN joins the assignments before the file is filtered, so a PIN given this way also
        // displaces one in the file.
        if (const std::string pin = readPinAssignment(line.pin); !pin.empty())
            assignments.push_back(pin);
        const std::vector<std::string> fromFileWords = fileWords(assignments, line.fromFile);
        fromFile = profiles::parseAssignments(fromFileWords);
        // Checked together, so that a word given twice on the command line is still told.
        std::vector<std::string> all = fromFileWords;
        all.insert(all.end(), assignments.begin(), assignments.end());
        // The result is dropped; this parse matters only for what it throws about the combined
        // list. File words that the command line overrides are already gone, so they do not count
        // as given twice.
        profiles::parseAssignments(all);
        plan = profiles::parseAssignments(assignments);
    } catch (const std::exception& e) {
        throw UsageError(e.what());
    }
    Session session(line, log);
    if (const ExitCode found = session.identify(); found != ExitCode::ok)
        return failed(line, session, found);
    // Only the file is fitted to the type: what the command line names is sent as given, and
    // a refusal is reported as for any set.
    profiles::Fitted fitted = profiles::fitTo(fromFile, session.listener().type());
    // The file's words go in front of the command line's, each group keeping its order: a, b from
    // the file and c from the command line are written as a, b, c.
    plan.serial.insert(plan.serial.begin(), fitted.fits.serial.begin(), fitted.fits.serial.end());
    plan.bluetooth.insert(plan.bluetooth.begin(), fitted.fits.bluetooth.begin(),
                          fitted.fits.bluetooth.end());
    // Words the type lacks are told but are no failure: the exit status depends only on the words
    // that were sent.
    if (!fitted.lacking.empty()) {
        std::string list;
        for (const std::string& lack : fitted.lacking)
            list += (list.empty() ? "" : ", ") + printable(lack);
        session.say(printable(line.fromFile) + ": a " +
                    std::string(engine::deviceTypeName(session.listener().type())) +
                    " does not have " + list + "; not sent");
    }
    const PlanOutcome outcome = writePlan(session.engine(), session.listener(), plan);
    return report(line, session, "written and saved: " + plan.describe(), &outcome, fitted.lacking);
}

int runFactoryReset(const CommandLine& line, ActivityLog& log) {
    Session session(line, log);
    if (const ExitCode found = session.identify(); found != ExitCode::ok)
        return failed(line, session, found);
    // A return of 0 is entered as a failed command by hand, because report judges success by the
    // listener's failed list and not by this return value.
    if (session.engine().parameters().restoreFactorySettings() == 0)
        session.listener().addFailedCommand("&f1");
    return report(line, session, "factory settings restored", nullptr);
}

// Takes the json flag instead of a CommandLine, because parsing may have failed before there was
// one. For the same reason the object has no port, unlike those built by result.
int usageFailure(bool json, const std::string& message) {
    errLine("quentacfg-cli: " + printable(message));
    errLine("(quentacfg-cli --help tells more, and quentacfg-cli COMMAND --help of a command)");
    if (json)
        outLine(jsonLine(Json{{"ok", false},
                              {"rc", status(ExitCode::usage)},
                              {"reason", "usage"},
                              {"message", utf8Text(message)}}));
    return status(ExitCode::usage);
}

int run(const CommandLine& line, ActivityLog& log) {
    switch (line.command) {
    case Command::ports:
        return runPorts({.json = line.json,
                         .probe = line.probe,
                         .roots = line.systemRoot.empty() ? serwire::SystemRoots{}
                                                          : systemRootsUnder(line.systemRoot)});
    case Command::identify:
        return runIdentify(line, log);
    case Command::set:
        return runSet(line, log);
    case Command::factoryReset:
        return runFactoryReset(line, log);
    case Command::flash: {
        const int code = runFlash(line.flash);
        // A flash is recorded here whether it worked or not, for example "fw.bin: uploaded" or
        // "fw.bin: failed (3)", since it does not pass through report, which records successes
        // only.
        log.record(line.port, "flash",
                   printable(line.flash.file) + (code == 0 ? ": uploaded" : ": failed (") +
                       (code == 0 ? "" : std::to_string(code) + ")"));
        return code;
    }
    // main hands a batch to runBatch before it would call run, so these cases only complete the
    // switch and end in the usage status.
    case Command::batch:
    case Command::none:
        break;
    }
    return status(ExitCode::usage);
}

} // namespace

int main(int argc, char** argv) {
    // The raw arguments are searched for --json before parsing, so that a command line that cannot
    // be parsed still gets its error as JSON.
    const bool json = std::any_of(argv + 1, argv + argc,
                                  [](const char* a) { return std::string_view(a) == "--json"; });
    CommandLine line;
    try {
        line = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        return usageFailure(json, e.what());
    }
    // Text that is only to be printed goes out before the activity log is opened, so it needs
    // neither a usable log file nor a port.
    if (!line.print.empty()) {
        writeText(1, line.print);
        return status(ExitCode::ok);
    }
    ActivityLog log(line.logFile);
    if (!log.problem().empty())
        return usageFailure(line.json, log.problem());
    for (const auto& notice : portMapNotices(line.port))
        errLine("quentacfg-cli: " + notice);
    if (line.command == Command::flash)
        return run(line, log); // the flash sets up its own trace
    // The batch returns before the common try block below, so it needs its own catch to turn a
    // UsageError into the usage status.
    if (line.command == Command::batch) {
        try {
            return runBatch(line.batch, log); // so does the batch
        } catch (const UsageError& e) {
            return usageFailure(line.json, e.what());
        }
    }
    startTrace(line.traceFile);
    int code = 0;
    // runSet reports bad input by throwing, and catching it here lets control still reach the
    // trace shutdown below.
    try {
        code = run(line, log);
    } catch (const UsageError& e) {
        code = usageFailure(line.json, e.what());
    }
    // By now the command's session, a local of the function that ran it, is destroyed, so what its
    // destructor traces still comes before the trace file is closed and the crash handler library
    // unloaded.
    trace::shutdown();
    return code;
}
