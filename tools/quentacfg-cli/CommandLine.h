// What the user asked for on the command line, and the pieces every command's parser shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class Command { help, ports, identify, set, factoryReset };

struct CommandLine {
    Command command = Command::help;
    std::string port;
    int waitSeconds = 60;
    bool json = false;
    std::string traceFile;
    std::vector<std::string> assignments; // "word=value" of set
};

// Throws std::invalid_argument with a message for the user.
CommandLine parseCommandLine(int argc, char** argv);
std::string usageText();

// The words after the command, one at a time, for the parser of each command.
class ArgumentWalk {
public:
    ArgumentWalk(int argc, char** argv) : argc_(argc), argv_(argv) {}
    // Steps to the next word; false after the last.
    bool next() { return ++at_ < argc_; }
    std::string_view word() const { return argv_[at_]; }
    // The word after the current option, taken; throws when there is none.
    std::string value();
    [[noreturn]] void unexpected() const;

private:
    int argc_;
    char** argv_;
    int at_ = 1; // argv[1] is the command
};

// text as a whole number from low to high; otherwise throws "<wants> from low to high, not
// 'text'", wants being such as "--wait wants seconds".
uint32_t wholeNumber(std::string_view text, uint32_t low, uint32_t high, std::string_view wants);
// Throws when a command that needs --port was given none.
void requirePort(const std::string& port);
// Points our trace and the library's at --trace's file, then starts ours.
void startTrace(const std::string& traceFile);

} // namespace cli
