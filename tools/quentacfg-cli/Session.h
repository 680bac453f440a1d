// One port and the module on it, from opening to identification, with the user told what
// happens on standard error.
#pragma once

#include "CliListener.h"
#include "CommandLine.h"
#include "ExitCode.h"
#include "engine/ModuleEngine.h"

#include <iosfwd>
#include <string>

namespace cli {

class Session {
public:
    Session(const CommandLine& line, std::ostream& err);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the library, opens the port and waits for the module to be identified.
    ExitCode identify();
    engine::ModuleEngine& engine() { return engine_; }
    CliListener& listener() { return listener_; }
    // A line on standard error, with the port first so that parallel runs can be told apart.
    void say(const std::string& text);
    // Tells the user that the port went away, and gives the exit status for it.
    ExitCode portLost();

private:
    const CommandLine& line_;
    std::ostream& err_;
    CliListener listener_;
    engine::ModuleEngine engine_;
};

} // namespace cli
