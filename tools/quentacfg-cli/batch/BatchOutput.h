// Everything quentacfg-cli batch prints, through one owner so that the workers' lines never
// mix: a line per event on standard error with its port first, below them on a terminal the
// station view redrawn in place, with --json an object per event on standard output for a
// line controller, and with --log-dir every event in its station's file.
#pragma once

#include "Json.h"
#include "StationLogs.h"
#include "StationView.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

struct BatchOutputOptions {
    bool json = false;
    bool bell = false; // a bell on the terminal when a module fails
    StationLogs* logs = nullptr;
};

class BatchOutput {
public:
    BatchOutput(std::vector<std::string> ports, BatchOutputOptions options);
    ~BatchOutput();
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // "PORT: text" (the text as printable as module text must be), and its event.
    void say(std::size_t port, const std::string& text);
    // What the port's worker does now ("waiting", "flash", "write", "verify", "no port",
    // "ended"), for the view and as an event.
    void step(std::size_t port, const std::string& step);
    // The module now on the port, from its record so far (number, address, name), again when
    // its name is known.
    void identified(std::size_t port, const Json& record);
    // A module's end: its record as an event, and the port's counts.
    void ended(std::size_t port, const std::string& result, const Json& record);
    // A line of the port's log alone, not shown.
    void logOnly(std::size_t port, const std::string& text);
    // A line without a port, such as the totals.
    void note(const std::string& text);
    // An event of the whole run, such as its start or its totals.
    void event(Json object);
    // An event of one port, with the port added, in --json only.
    void portEvent(std::size_t port, Json object);

private:
    // The line (empty: none) on standard error and the view after it, in one write.
    void writeLocked(const std::string& line, bool bell = false);
    void logLocked(std::size_t port, const std::string& text);

    std::mutex mutex_;
    std::vector<StationState> ports_;
    std::vector<bool> logFailed_;
    BatchOutputOptions options_;
    bool tty_;
    bool colour_;
    std::size_t shownLines_ = 0;
};

} // namespace cli
