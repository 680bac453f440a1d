// One port and the module on it, from opening to identification, with the user told what
// happens on standard error.
#pragma once

#include "ActivityLog.h"
#include "CliListener.h"
#include "CommandLine.h"
#include "ExitCode.h"
#include "engine/ModuleEngine.h"

#include <functional>
#include <string>

namespace cli {

// Why a command did not succeed, as --json and the log carry it.
struct Failure {
    std::string reason; // a stable key: "no-module", "port-busy", ...
    std::string message;
};

class Session {
public:
    Session(const CommandLine& line, ActivityLog& log);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the library, opens the port and waits for the module to be identified.
    ExitCode identify();
    engine::ModuleEngine& engine() { return engine_; }
    CliListener& listener() { return listener_; }
    // A line on standard error, with the port first so that parallel runs can be told apart.
    void say(const std::string& text);
    // Where say's lines go instead, without the port, and the lines that name it themselves.
    void sayThrough(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    // identify waits for the module until it comes or the wait is stopped, not for the
    // command line's seconds: a production line's next module comes when the operator has it.
    void waitWithoutLimit() { withoutLimit_ = true; }
    // A port that could not be opened is not said, only kept as the failure: a caller that
    // tries again and again has said it once itself.
    void quietOpenFailure() { quietOpen_ = true; }
    // Called once the port is open, before the wait for the module begins.
    void whenOpen(std::function<void()> opened) { opened_ = std::move(opened); }
    // The port was opened (and may have been lost since).
    bool wasOpen() const { return wasOpen_; }
    // Says why the command fails and keeps it for the result; gives code back.
    ExitCode fail(ExitCode code, std::string reason, const std::string& text);
    // Tells the user that the port went away, and gives the exit status for it.
    ExitCode portLost();
    const Failure& failure() const { return failure_; }
    // A line of the --log record about this port.
    void record(const std::string& text);

private:
    const CommandLine& line_;
    ActivityLog& log_;
    Failure failure_;
    std::function<void(const std::string&)> sink_;
    bool withoutLimit_ = false;
    bool quietOpen_ = false;
    bool wasOpen_ = false;
    std::function<void()> opened_;
    CliListener listener_;
    engine::ModuleEngine engine_;
};

} // namespace cli
