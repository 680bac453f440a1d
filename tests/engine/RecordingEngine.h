// The engine core with the module-specific part played by the test: unsolicited lines and
// raw bytes are recorded.
#pragma once

#include "engine/SerialCommandEngine.h"
#include "support/BuildPaths.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace engine::test {

class RecordingEngine : public SerialCommandEngine {
public:
    RecordingEngine() : SerialCommandEngine(testing_support::runtimeDir()) {}
    // Closes while the mutex and the vector still exist; a line arriving during the base class's
    // destructor would find them gone.
    ~RecordingEngine() override {
        if (isPortOpen())
            closePort();
    }

    bool waitForUnsolicited(const std::string& line, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // Looks through all lines recorded so far, so one that came before the call counts too; a
        // time-out gives false.
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& l : unsolicited_)
                if (l == line)
                    return true;
            return false;
        });
    }
    std::vector<std::string> unsolicited() {
        std::lock_guard lock(mutex_);
        return unsolicited_;
    }

protected:
    void onRawData(std::span<const uint8_t>) override {}
    void onUnsolicitedLine(std::string_view line) override {
        {
            std::lock_guard lock(mutex_);
            // Stored as a string of its own, since the record outlives the view.
            unsolicited_.emplace_back(line);
        }
        // Notified after the lock is released, so a woken waiter need not block on it.
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> unsolicited_;
};

} // namespace engine::test
