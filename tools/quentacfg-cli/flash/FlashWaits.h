// What flash waits for: the engine's notices, the upload's status and the signals, gathered
// in one place that the main thread waits on.
#pragma once

#include "engine/EngineListener.h"
#include "firmware/UploadController.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace cli::flash {

using Clock = std::chrono::steady_clock;

enum class Found { waiting, identified, unsupported, startupFailed, portLost };

// What the waiting main thread has heard so far from the engine, the upload and the signals.
struct Seen {
    Found found = Found::waiting;
    engine::DeviceType type = engine::DeviceType::unsupported;
    std::string identification;
    engine::StartupFailure why = engine::StartupFailure::noPrompt;
    bool dsrOn = false;
    Clock::time_point dsrSince{};
    int signal = 0;
    firmware::UploadStatus upload;
    uint64_t changes = 0;
};

// The one place the main thread waits: every notice, from whichever thread, changes it and
// wakes the waiter, an interruption included.
class Waits final : public engine::EngineListener {
public:
    void onModuleActive() override {
        change([](Seen& s) {
            s.dsrOn = true;
            s.dsrSince = Clock::now();
        });
    }
    void onModuleInactive() override {
        change([](Seen& s) { s.dsrOn = false; });
    }
    void setDeviceType(engine::DeviceType type) override {
        change([&](Seen& s) { s.type = type; });
    }
    void onModuleIdentified() override {
        change([](Seen& s) { s.found = Found::identified; });
    }
    void onUnsupportedModule(std::string_view identification) override {
        change([&](Seen& s) {
            s.identification = identification;
            s.found = Found::unsupported;
        });
    }
    void onLinkConnected() override {}
    void addFailedCommand(std::string_view) override {}
    void onStartupFailed(engine::StartupFailure why) override {
        change([&](Seen& s) {
            if (s.found != Found::waiting)
                return;
            s.why = why;
            s.found = Found::startupFailed;
        });
    }
    void onPortLost() override {
        change([](Seen& s) {
            if (s.found == Found::waiting)
                s.found = Found::portLost;
        });
    }

    void interrupted(int signal) {
        change([&](Seen& s) { s.signal = signal; });
    }
    void uploadChanged(const firmware::UploadStatus& status) {
        change([&](Seen& s) { s.upload = status; });
    }
    // Before the module is looked for again: what was found before is history.
    void newSearch() {
        change([](Seen& s) {
            s.found = Found::waiting;
            s.type = engine::DeviceType::unsupported;
            s.identification.clear();
        });
    }
    Seen now() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Until done holds, the deadline passes or (unless ignored) a signal has come.
    Seen wait(Clock::time_point deadline, const std::function<bool(const Seen&)>& done,
              bool ignoreSignal = false) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline,
                            [&] { return (!ignoreSignal && seen_.signal != 0) || done(seen_); });
        return seen_;
    }

private:
    void change(const std::function<void(Seen&)>& edit) {
        {
            std::lock_guard lock(mutex_);
            edit(seen_);
            ++seen_.changes;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
};

} // namespace cli::flash
