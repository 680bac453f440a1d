// What the engine tests share: the simulator behind a pty or an RFC 2217 port, a listener
// that records the engine's notices, and a scripted module for answers the simulator never
// gives.
#pragma once

#include "engine/EngineListener.h"
#include "engine/FailedCommandList.h"
#include "engine/ModuleEngine.h"
#include "support/BuildPaths.h"
#include "support/ScriptedPeer.h"
#include "support/SimRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine::test {

using namespace std::chrono_literals;
using qsim::test::Ms;
using qsim::test::TempDir;

inline constexpr Ms kLong{15000};

using Line = qsim::test::SimOnPort::Kind;

inline std::string lineName(const ::testing::TestParamInfo<Line>& info) {
    return info.param == Line::pty ? "Pty" : "Rfc2217";
}

// The simulator with one port of the given kind; the engine reaches it by its COM name
// through the library's port map.
using SimPort = qsim::test::SimOnPort;

using testing_support::eventually;

class RecordingListener final : public EngineListener {
public:
    struct Counts {
        int active = 0;
        int inactive = 0;
        int identified = 0;
        int unsupported = 0;
        int linked = 0;
        DeviceType type = DeviceType::unsupported;
        std::string unsupportedText;
        std::vector<StartupFailure> startupFailures;
        int portLost = 0;
        std::vector<std::string> kept;
        int notSaved = 0;
    };

    void onModuleActive() override {
        change([](Counts& c) { ++c.active; });
    }
    void onModuleInactive() override {
        change([](Counts& c) { ++c.inactive; });
    }
    void setDeviceType(DeviceType type) override {
        change([&](Counts& c) { c.type = type; });
    }
    void onModuleIdentified() override {
        change([](Counts& c) { ++c.identified; });
    }
    void onUnsupportedModule(std::string_view text) override {
        change([&](Counts& c) {
            ++c.unsupported;
            c.unsupportedText = text;
        });
    }
    void onLinkConnected() override {
        change([](Counts& c) { ++c.linked; });
    }
    void addFailedCommand(std::string_view word) override { failed.add(word); }
    void onStartupFailed(StartupFailure why) override {
        change([&](Counts& c) { c.startupFailures.push_back(why); });
    }
    void onPortLost() override {
        change([](Counts& c) { ++c.portLost; });
    }
    void onSettingKept(std::string_view word) override {
        change([&](Counts& c) { c.kept.emplace_back(word); });
    }
    void onSetNotSaved() override {
        change([](Counts& c) { ++c.notSaved; });
    }

    void reset() {
        change([](Counts& c) { c = {}; });
        failed.clear();
    }
    Counts counts() {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    bool waitFor(const std::function<bool(const Counts&)>& pred, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(counts_); });
    }
    bool waitForIdentification(Ms timeout = kLong) {
        return waitFor([](const Counts& c) { return c.identified + c.unsupported > 0; }, timeout);
    }

    FailedCommandList failed;

private:
    void change(const std::function<void(Counts&)>& fn) {
        {
            std::lock_guard lock(mutex_);
            fn(counts_);
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    Counts counts_;
};

// A module played by the test on a pty: every command line (up to its carriage return) goes
// to the handler, which answers with bytes; bytes can also be sent at any time.
class ScriptedModule : public testing_support::ScriptedPeer<std::string> {
public:
    static inline const std::string kEsc = "\x1b\x1b";

    explicit ScriptedModule(Handler handler) : ScriptedPeer(commandLines(), std::move(handler)) {}
    std::vector<std::string> commands() { return events(); }
    bool waitForCommands(size_t n, Ms timeout = kLong) { return waitForEvents(n, timeout); }

private:
    static Framer commandLines() {
        return [pending = std::string()](std::span<const std::uint8_t> bytes,
                                         const Deliver& deliver) mutable {
            pending.append(bytes.begin(), bytes.end());
            for (auto cr = pending.find('\r'); cr != std::string::npos; cr = pending.find('\r')) {
                deliver(pending.substr(0, cr));
                pending.erase(0, cr + 1);
            }
            // The escape of configuration mode ends with two ESC bytes, not with a CR.
            if (const auto esc = pending.find(kEsc); esc != std::string::npos) {
                pending.erase(esc, kEsc.size());
                deliver(kEsc);
            }
        };
    }
};

// The engine loading the library from the build's run-time folder, as the program does from
// its own; it closes its port when it goes.
inline std::unique_ptr<ModuleEngine> makeEngine(RecordingListener* listener = nullptr) {
    auto e = std::make_unique<ModuleEngine>(testing_support::runtimeDir());
    e->setListener(listener);
    EXPECT_TRUE(e->loadSerialLibrary());
    return e;
}

} // namespace engine::test
