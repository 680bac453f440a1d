// Everything quentacfg-cli batch prints, through one owner so that the workers' lines never
// mix: a line per event on standard error with its port first, a summary line kept at the
// bottom of a terminal and redrawn in place, and with --json an object per event on standard
// output for a line controller.
#pragma once

#include "Json.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

class BatchOutput {
public:
    BatchOutput(std::vector<std::string> ports, bool json);
    ~BatchOutput();
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // "PORT: text" (the text as printable as module text must be), and its event.
    void say(std::size_t port, const std::string& text);
    // What the port's worker does now ("waiting", "identify", "flash", "write", "verify",
    // "ended"), for the summary and as an event.
    void step(std::size_t port, const std::string& step);
    // A module's end: its record as an event, and the port's counts.
    void ended(std::size_t port, const std::string& result, const Json& record);
    // A line without a port, such as the totals.
    void note(const std::string& text);
    // An event of the whole run, such as its start or its totals.
    void event(Json object);

private:
    struct PortView {
        std::string name;
        std::string step = "starting";
        int done = 0;
        int failed = 0;
        int interrupted = 0;
    };
    // The line (empty: none) on standard error and the summary after it, in one write.
    void writeLocked(const std::string& line);
    std::string summaryLocked() const;

    std::mutex mutex_;
    std::vector<PortView> ports_;
    bool json_;
    bool tty_;
    bool summaryShown_ = false;
};

} // namespace cli
