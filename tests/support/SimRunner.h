// The simulator in the test's own process: its ports, the port map serwire reads, and its
// control channel.
#pragma once

#include "Simulator.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qsim::test {

using Ms = std::chrono::milliseconds;
using testing_support::TempDir;

inline constexpr Ms kWait = testing_support::kPatience;

// The simulator running on a thread of its own; stopped and joined when it goes.
class RunningSim {
public:
    explicit RunningSim(Config config) : sim_(std::move(config)), thread_([this] { sim_.run(); }) {}
    ~RunningSim() {
        sim_.stop();
        thread_.join();
    }
    std::string call(const std::string& command) { return sim_.call(command); }
    std::vector<std::string> portMap() const { return sim_.portMapLines(); }
    std::uint16_t rfcPort(std::size_t index) const {
        const std::string line = sim_.portMapLines().at(index);
        return static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    }
    std::string transcript() { return call("transcript"); }
    // Polls the simulator's own view until `pred` holds or the deadline passes.
    template <class Condition> bool eventually(Condition&& pred, Ms timeout = kWait) {
        return testing_support::eventually(std::forward<Condition>(pred), timeout);
    }
    bool statusHas(const std::string& text, Ms timeout = kWait) {
        return eventually([&] { return call("status").find(text) != std::string::npos; }, timeout);
    }
    bool transcriptHas(const std::string& text, Ms timeout = kWait) {
        return eventually([&] { return transcript().find(text) != std::string::npos; }, timeout);
    }

private:
    Simulator sim_;
    std::thread thread_;
};

enum class PortKind { pty, rfc2217 };

// One port of the given kind, its port map in `dir`.
inline Config onePort(PortKind kind, const TempDir& dir,
                      std::vector<ModuleDescription> modules = {{}}) {
    Config c;
    if (kind == PortKind::pty)
        c.ports.push_back({Port::Kind::pty, dir / "ttyQ0"});
    else
        c.ports.push_back({Port::Kind::rfc2217, "127.0.0.1:0"});
    c.modules = std::move(modules);
    c.portMapFile = dir / "ports";
    return c;
}

// The simulator with one port in a folder of its own, and serwire in this process pointed
// at its port map for as long as it runs: the host reaches the port as COM5.
class SimOnPort {
public:
    using Kind = PortKind;

    explicit SimOnPort(Kind kind, std::vector<ModuleDescription> modules = {{}},
                       Ms window = Ms(4000), bool keepImages = false) {
        Config c = onePort(kind, dir, std::move(modules));
        c.window = window;
        if (keepImages)
            c.imageDir = dir.path();
        sim = std::make_unique<RunningSim>(std::move(c));
        ::setenv("SERWIRE_PORTS", (dir / "ports").c_str(), 1);
    }
    ~SimOnPort() { ::unsetenv("SERWIRE_PORTS"); }
    SimOnPort(const SimOnPort&) = delete;
    SimOnPort& operator=(const SimOnPort&) = delete;

    std::string portName() const { return "COM5"; }
    std::string call(const std::string& command) { return sim->call(command); }
    std::string transcript() { return sim->transcript(); }
    bool transcriptHas(const std::string& text, Ms timeout = kWait) {
        return sim->transcriptHas(text, timeout);
    }
    bool statusHas(const std::string& text, Ms timeout = kWait) {
        return sim->statusHas(text, timeout);
    }
    // How often `text` is in the transcript so far.
    std::size_t count(const std::string& text) {
        const std::string t = sim->transcript();
        std::size_t n = 0;
        for (auto at = t.find(text); at != std::string::npos; at = t.find(text, at + 1))
            ++n;
        return n;
    }

    TempDir dir;
    std::unique_ptr<RunningSim> sim;
};

} // namespace qsim::test
