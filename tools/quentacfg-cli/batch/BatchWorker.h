// One port of quentacfg-cli batch: waits for a module, identifies it, flashes it when its
// firmware is not the recipe's, writes the recipe's settings, reads them back and records the
// module; with --loop the next module on the port follows.
#pragma once

#include "ActivityLog.h"
#include "BatchOutput.h"
#include "BatchReport.h"
#include "CliListener.h"
#include "Json.h"
#include "ModuleHook.h"
#include "Recipe.h"
#include "flash/FlashCommand.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

// What all workers share.
struct BatchRun {
    const Recipe& recipe;
    BatchOutput& output;
    BatchReport& report;
    ActivityLog& log;
    bool loop = false;
    // A module the report holds as done is written again under its number, not only checked.
    bool redo = false;
    ModuleHook* onModule = nullptr;
    // 0 running; 1 no new module, the current steps finish; 2 uploads stop at once.
    std::atomic<int> stopping{0};
    std::atomic<int> done{0};
    std::atomic<int> alreadyDone{0};
    std::atomic<int> failed{0};
    std::atomic<int> interrupted{0};
};

class BatchWorker {
public:
    BatchWorker(BatchRun& run, std::size_t index, std::string port);
    // Joins the worker, which must have been told to stop unless it ends by itself.
    ~BatchWorker();
    BatchWorker(const BatchWorker&) = delete;
    BatchWorker& operator=(const BatchWorker&) = delete;

    void start();
    void join();
    // From the signal thread: stop waiting for a module; with level 2 stop an upload too.
    void stop(int level, int signal);

private:
    // portGone: the port could not be opened or went away, with --loop only.
    enum class Next { another, end, portGone };
    // One module's steps and what they learn of it.
    class ModuleRun;
    void run();
    Next oneModule();
    // Says once that the port is gone, then waits a while before the next try; false when the
    // run stops meanwhile.
    bool awaitPort();
    void portOpened();
    void say(const std::string& text) { run_.output.say(index_, text); }
    void step(const char* name);

    BatchRun& run_;
    std::size_t index_;
    std::string port_;
    std::mutex current_; // what stop() reaches into
    std::condition_variable wake_;
    bool portWaiting_ = false;
    std::chrono::milliseconds backOff_;
    CliListener* listener_ = nullptr;
    ModuleFlash* flash_ = nullptr;
    std::jthread thread_;
};

} // namespace cli
