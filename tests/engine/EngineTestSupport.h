// What the engine tests share: the simulator behind a pty or an RFC 2217 port, a listener
// that records the engine's notices, and a scripted module for answers the simulator never
// gives.
#pragma once

#include "../quenta-sim/SimTestSupport.h"
#include "engine/EngineListener.h"
#include "engine/FailedCommandList.h"
#include "engine/ModuleEngine.h"
#include "support/Pty.h"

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
using qsim::test::RunningSim;
using qsim::test::TempDir;

// Upper bound for waits that end as soon as their condition holds, so only a failing test spends
// the full 15 seconds.
inline constexpr Ms kLong{15000};

enum class Line { pty, rfc2217 };

// GoogleTest accepts only letters, digits and underscores in these suffixes, and they must differ
// between the parameters of a suite.
inline std::string lineName(const ::testing::TestParamInfo<Line>& info) {
    return info.param == Line::pty ? "Pty" : "Rfc2217";
}

// The simulator with one port of the given kind; the engine reaches it by its COM name
// through the library's port map.
class SimPort {
public:
    explicit SimPort(Line line, std::vector<qsim::ModuleDescription> modules = {{}},
                     Ms window = Ms(4000)) {
        qsim::Config c;
        if (line == Line::pty)
            c.ports.push_back({qsim::Port::Kind::pty, dir / "ttyQ0"});
        else
            c.ports.push_back({qsim::Port::Kind::rfc2217, "127.0.0.1:0"});
        c.modules = std::move(modules);
        c.window = window;
        // The same path goes into SERWIRE_PORTS below, which ties the name from portName() to the
        // port set up here.
        c.portMapFile = dir / "ports";
        sim = std::make_unique<RunningSim>(std::move(c));
        ::setenv("SERWIRE_PORTS", (dir / "ports").c_str(), 1);
    }
    // The variable belongs to the whole process, so two SimPort objects must not overlap: the
    // first to go would take the map from the other.
    ~SimPort() { ::unsetenv("SERWIRE_PORTS"); }

    std::string call(const std::string& command) { return sim->call(command); }
    std::string portName() const { return "COM5"; }
    bool transcriptHas(const std::string& text, Ms timeout = qsim::test::kWait) {
        return sim->transcriptHas(text, timeout);
    }
    bool statusHas(const std::string& text, Ms timeout = qsim::test::kWait) {
        return sim->statusHas(text, timeout);
    }
    std::string transcript() { return sim->transcript(); }

    // Declared before `sim` so that it is destroyed after it: the simulator is gone before the
    // folder that holds its pty link and port map.
    TempDir dir;
    std::unique_ptr<RunningSim> sim;
};

// Polls `pred` until it holds; false at the deadline.
inline bool eventually(const std::function<bool()>& pred, Ms timeout = kLong) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The deadline is looked at only between calls: `pred` runs at least once, even with a
        // zero timeout, and one that blocks can overrun it.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class RecordingListener final : public EngineListener {
public:
    struct Counts {
        int active = 0;
        int inactive = 0;
        int identified = 0;
        int unsupported = 0;
        int linked = 0;
        // This is also the starting value, so it alone does not show whether setDeviceType() was
        // called.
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
        // Count and text change under one lock, so a waiter that sees the new count also sees the
        // text belonging to it.
        change([&](Counts& c) {
            ++c.unsupported;
            c.unsupportedText = text;
        });
    }
    void onLinkConnected() override {
        change([](Counts& c) { ++c.linked; });
    }
    // Bypasses change(), so a failed command does not wake waitFor().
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

    // The counts and `failed` are cleared one after the other, not as one step; call this while
    // the engine is quiet if both must start afresh together.
    void reset() {
        change([](Counts& c) { c = {}; });
        failed.clear();
    }
    Counts counts() {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    // Counts add up since construction or the last reset(), so a notice that came before the call
    // satisfies it at once. `pred` runs with mutex_ held and must not call counts() or reset(),
    // which lock it again.
    bool waitFor(const std::function<bool(const Counts&)>& pred, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(counts_); });
    }
    bool waitForIdentification(Ms timeout = kLong) {
        return waitFor([](const Counts& c) { return c.identified + c.unsupported > 0; }, timeout);
    }

    FailedCommandList failed;

private:
    // `fn` runs under the lock; the notification follows its release, so a woken waiter need not
    // block on the mutex again.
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
class ScriptedModule {
public:
    using Handler = std::function<std::string(const std::string& command)>;
    static inline const std::string kEsc = "\x1b\x1b";

    explicit ScriptedModule(Handler handler)
        : handler_(std::move(handler)), thread_([this](std::stop_token stop) { run(stop); }) {}
    // run() checks for the stop request once per pass, so the join can take one 50 ms poll plus
    // whatever time a running handler still needs.
    ~ScriptedModule() {
        thread_.request_stop();
        thread_.join();
    }
    const std::string& path() const { return pty_.slavePath(); }
    void send(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        pty_.send(bytes);
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // Counts all commands since construction, and more than `n` also satisfies it; a test that
    // wants an exact number checks commands() afterwards.
    bool waitForCommands(size_t n, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= n; });
    }

private:
    void run(std::stop_token stop) {
        // Outlives the single read, because a command may arrive in pieces or several may arrive
        // together.
        std::string pending;
        while (!stop.stop_requested()) {
            // The 50 ms limit lets the loop notice a stop request while the line is silent.
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[512];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, static_cast<size_t>(n));
            // With "ATi\rATtwo\rAT" pending, the handler gets "ATi", then "ATtwo", and "AT" stays
            // for the next read. A lone carriage return yields an empty command, which is how
            // tries for a prompt are counted.
            for (auto cr = pending.find('\r'); cr != std::string::npos; cr = pending.find('\r')) {
                handle(pending.substr(0, cr));
                pending.erase(0, cr + 1);
            }
            // The escape of configuration mode ends with two ESC bytes, not with a CR.
            if (const auto esc = pending.find(kEsc); esc != std::string::npos) {
                // Takes out just the two ESC bytes; other pending text stays and becomes the start
                // of the next command.
                pending.erase(esc, kEsc.size());
                handle(kEsc);
            }
        }
    }

    void handle(const std::string& command) {
        // Runs before the lock is taken, so a handler may call send() itself; under mutex_ that
        // would deadlock. Bytes it sends that way go out ahead of the answer it returns.
        const std::string answer = handler_(command);
        std::lock_guard lock(mutex_);
        // Recorded before the answer is sent, so a test that has received the returned answer
        // finds its command in commands().
        commands_.push_back(command);
        // An empty answer means the module stays silent; the command is recorded all the same.
        if (!answer.empty())
            pty_.send(answer);
        changed_.notify_all();
    }

    testing_support::Pty pty_;
    Handler handler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> commands_;
    // Declared last because the thread starts during construction and run() uses the members
    // above, which must exist by then.
    std::jthread thread_;
};

// The engine loading the library from the build's run-time folder, as the program does from
// its own; it closes its port when it goes.
inline std::unique_ptr<ModuleEngine> makeEngine(RecordingListener* listener = nullptr) {
    // The engine gets a plain pointer to the listener, so the caller keeps the listener alive for
    // as long as the engine may use it.
    auto e = std::make_unique<ModuleEngine>(QUENTA_RUNTIME_DIR);
    e->setListener(listener);
    // A failed load marks the test as failed but still returns the engine; the ASSERT form cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(e->loadSerialLibrary());
    return e;
}

} // namespace engine::test
