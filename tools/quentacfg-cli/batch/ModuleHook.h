// batch --on-module: the operator's own command (a label printer, a database loader) run after
// each module with the module's record as JSON on its standard input. Each run has a thread of
// its own and a time limit, so that a slow or hanging command holds up no station.
#pragma once

#include "Json.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

struct HookOutcome {
    std::size_t station = 0;
    int number = 0;  // the module's, 0 when it had none
    int status = -1; // the exit status, -1 when it did not exit by itself
    int signal = 0;  // the signal that ended it
    bool timedOut = false;
    std::string error;  // why it could not be started
    std::string output; // the last of what it printed
    bool ok() const { return status == 0; }
};

class ModuleHook {
public:
    using Told = std::function<void(const HookOutcome&)>;
    // command runs as /bin/sh -c command, as the operator typed it.
    ModuleHook(std::string command, std::chrono::seconds limit, Told told);
    // Waits for every run, each of which ends by its time limit at the latest.
    ~ModuleHook();
    ModuleHook(const ModuleHook&) = delete;
    ModuleHook& operator=(const ModuleHook&) = delete;

    void run(std::size_t station, const Json& record);
    // How many runs have not ended yet.
    std::size_t running();

private:
    struct Run {
        std::atomic<bool> ended{false};
        std::jthread thread;
    };
    HookOutcome runOne(std::size_t station, const std::string& input, int number) const;

    std::string command_;
    std::chrono::seconds limit_;
    Told told_;
    std::mutex mutex_;
    std::list<Run> runs_;
};

} // namespace cli
