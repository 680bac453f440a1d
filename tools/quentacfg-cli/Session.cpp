#include "Session.h"

#include "PortLostText.h"
#include "PortProblem.h"
#include "Printable.h"
#include "engine/ProgramFolder.h"

#include <ostream>

namespace cli {

Session::Session(const CommandLine& line, std::ostream& err) : line_(line), err_(err) {
    engine_.setListener(&listener_);
}

Session::~Session() {
    if (engine_.isPortOpen())
        engine_.closePort();
    engine_.shutdown();
}

namespace {

constexpr const char* againHint =
    " Switch the module off and on again, then run quentacfg-cli again.";

std::string startupText(engine::StartupFailure why) {
    switch (why) {
    case engine::StartupFailure::noPrompt:
        return "the module started but did not answer the escape with its configuration prompt "
               "within 3 s.";
    case engine::StartupFailure::errorAnswer:
        return "the module answered a command of its start-up with an error.";
    case engine::StartupFailure::wentSilent:
        return "the module answered and then stopped answering during its start-up (switched "
               "off, or the line is disturbed).";
    case engine::StartupFailure::noAddress:
        return "the module did not tell its Bluetooth address during its start-up.";
    }
    return "the module's start-up failed.";
}

} // namespace

void Session::say(const std::string& text) {
    err_ << line_.port << ": " << text << '\n' << std::flush;
}

ExitCode Session::portLost() {
    say(std::string(portLostText));
    return ExitCode::portLost;
}

ExitCode Session::identify() {
    if (!engine_.loadSerialLibrary()) {
        err_ << "The serial library " << engine_.binding().folder().string() << '/'
             << engine::SerialLibBinding::fileName
             << " is missing or incomplete; reinstall quentacfg-cli with it.\n";
        return ExitCode::noLibrary;
    }
    engine_.setPortName(line_.port);
    if (!engine_.openForDetection()) {
        if (engine_.portLost())
            return portLost();
        const int32_t result = engine_.lastOpenResult();
        if (result == 0) {
            say("the port opened but could not be set up for the module");
            return ExitCode::portUnusable;
        }
        const PortProblem problem = explainOpenFailure(line_.port, result);
        err_ << problem.message << '\n';
        return problem.code;
    }
    say("waiting up to " + std::to_string(line_.waitSeconds) +
        " s for the module: switch it on now");
    const auto outcome = listener_.waitForModule(std::chrono::seconds(line_.waitSeconds),
                                                 [this](const std::string& text) { say(text); });
    switch (outcome) {
    case CliListener::Outcome::identified:
        say(std::string("identified a ") + std::string(engine::deviceTypeName(listener_.type())));
        return ExitCode::ok;
    case CliListener::Outcome::unsupported:
        say("this module is not supported; it identifies itself as \"" +
            printable(listener_.identification()) + "\"");
        return ExitCode::unsupported;
    case CliListener::Outcome::startupFailed:
        say(startupText(listener_.startupFailure()) + againHint);
        return ExitCode::noModule;
    case CliListener::Outcome::portLost:
        return portLost();
    case CliListener::Outcome::waiting:
        break;
    }
    const std::string within = " within " + std::to_string(line_.waitSeconds) + " s";
    if (listener_.switchedOn())
        say("the module is switched on but did not start up" + within +
            ": it offers its configuration mode only right after power-on, so switch it off "
            "and on again while quentacfg-cli waits.");
    else
        say("no module was identified" + within +
            ". Check that it is connected to this port, then switch it off and on again.");
    return ExitCode::noModule;
}

} // namespace cli
