/*
 * Takes one port from loading the serial library through opening it to an identified module.
 * identify runs these steps in order, and each failure ends in fail, which keeps the key and text
 * for the result and writes them to the log; say is the separate way to the user. The engine
 * reports to listener_, on which identify then waits. The sink, the flags and the opened callback
 * are read during identify, so they have to be set before it.
 */
#include "Session.h"

#include "Output.h"
#include "PortLostText.h"
#include "PortProblem.h"
#include "Printable.h"
#include "StartupText.h"
#include "engine/ProgramFolder.h"

namespace cli {

Session::Session(const CommandLine& line, ActivityLog& log) : line_(line), log_(log) {
    // The engine works with the listener from here on. listener_ is declared before engine_ and so
    // is destroyed after it; keep that order.
    engine_.setListener(&listener_);
}

Session::~Session() {
    // A command can end with its port still open, so it is closed before the engine shuts down.
    if (engine_.isPortOpen())
        engine_.closePort();
    engine_.shutdown();
}

namespace {

constexpr const char* againHint =
    " Switch the module off and on again, then run quentacfg-cli again.";

} // namespace

// A sink gets the bare text, since its owner knows the port. Standard error gets the port in
// front, escaped.
void Session::say(const std::string& text) {
    if (sink_)
        sink_(text);
    else
        errLine(printable(line_.port) + ": " + text);
}

void Session::record(const std::string& text) {
    log_.record(line_.port, line_.commandName, text);
}

ExitCode Session::fail(ExitCode code, std::string reason, const std::string& text) {
    // Kept before the early return, so that failure() gives the reason even when nothing is
    // recorded.
    failure_ = {std::move(reason), text};
    // A port tried again and again while it is gone would fill the record with its absence.
    if (quietOpen_ && !wasOpen_)
        return code;
    record("failed (" + std::to_string(status(code)) + " " + failure_.reason + "): " + text);
    return code;
}

ExitCode Session::portLost() {
    say(std::string(portLostText));
    return fail(ExitCode::portLost, "port-lost", std::string(portLostText));
}

ExitCode Session::identify() {
    if (!engine_.loadSerialLibrary()) {
        const std::string text = "The serial library " + engine_.binding().folder().string() + '/' +
                                 engine::SerialLibBinding::fileName +
                                 " is missing or incomplete; reinstall quentacfg-cli with it.";
        // Not sent through say: the missing library has nothing to do with the port that say would
        // put in front.
        sink_ ? sink_(text) : errLine(text);
        return fail(ExitCode::noLibrary, "no-library", text);
    }
    engine_.setPortName(line_.port);
    if (!engine_.openForDetection()) {
        // A failed open has three cases, tested in this order: the port went away, the open worked
        // (result 0) but the set-up did not, or the open itself failed with a result that can be
        // explained.
        if (engine_.portLost()) {
            // portLost would say the loss aloud, so the quiet way goes straight to fail.
            if (quietOpen_)
                return fail(ExitCode::portLost, "port-lost", std::string(portLostText));
            return portLost();
        }
        const int32_t result = engine_.lastOpenResult();
        if (result == 0) {
            const std::string text = "the port opened but could not be set up for the module";
            if (!quietOpen_)
                say(text);
            return fail(ExitCode::portUnusable, "port-setup-failed", text);
        }
        const PortProblem problem = explainOpenFailure(line_.port, result);
        // The message names the port already, so it skips the prefix that say adds.
        if (!quietOpen_)
            sink_ ? sink_(problem.message) : errLine(problem.message);
        return fail(problem.code, problem.reason, problem.message);
    }
    // Set before the callback, which can then rely on wasOpen(). From here on fail records
    // failures even with quietOpen_ set.
    wasOpen_ = true;
    if (opened_)
        opened_();
    // Left empty, it means a wait without a time limit.
    std::optional<std::chrono::seconds> wait;
    if (withoutLimit_) {
        say("waiting for the module: switch it on now");
    } else {
        wait = std::chrono::seconds(line_.waitSeconds);
        say("waiting up to " + std::to_string(line_.waitSeconds) +
            " s for the module: switch it on now");
    }
    const auto outcome =
        listener_.waitForModule(wait, [this](const std::string& text) { say(text); });
    // Gives the user and the kept failure the same text.
    auto failWith = [&](ExitCode code, const char* reason, const std::string& text) {
        say(text);
        return fail(code, reason, text);
    };
    switch (outcome) {
    case CliListener::Outcome::identified: {
        const std::string type(engine::deviceTypeName(listener_.type()));
        say("identified a " + type);
        // The record names the module itself: ports change hands, addresses do not.
        record("identified a " + type + " " + printable(engine_.parameters().getBoad()));
        return ExitCode::ok;
    }
    case CliListener::Outcome::unsupported:
        return failWith(ExitCode::unsupported, "unsupported-module",
                        "this module is not supported; it identifies itself as \"" +
                            printable(listener_.identification()) + "\"");
    case CliListener::Outcome::startupFailed:
        return failWith(ExitCode::noModule, "startup-failed",
                        startupText(listener_.startupFailure()) + againHint);
    case CliListener::Outcome::portLost:
        return portLost();
    // Still waiting when the wait is over: it was stopped or its time ran out. The code after the
    // switch tells which.
    case CliListener::Outcome::waiting:
        break;
    }
    // A stop is kept and recorded but not said, and it must be tested before the texts that blame
    // the module or its connection.
    if (listener_.waitingStopped())
        return fail(ExitCode::noModule, "interrupted", "stopped while waiting for the module");
    const std::string within = " within " + std::to_string(line_.waitSeconds) + " s";
    // A module that showed signs of power needs other advice than one that was never noticed.
    if (listener_.switchedOn())
        return failWith(ExitCode::noModule, "no-start-up",
                        "the module is switched on but did not start up" + within +
                            ": it offers its configuration mode only right after power-on, so "
                            "switch it off and on again while quentacfg-cli waits.");
    return failWith(ExitCode::noModule, "no-module",
                    "no module was identified" + within +
                        ". Check that it is connected to this port, then switch it off and "
                        "on again.");
}

} // namespace cli
