// What the upload tests share: the simulator's module behind a pty reached through the real
// serwire, a scripted XMODEM receiver on a pty for answers the simulator never gives, images,
// and a listener that records the upload's states.
#pragma once

#include "../quenta-sim/SimTestSupport.h"
#include "engine/ModuleEngine.h"
#include "firmware/UploadController.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace firmware::test {

using namespace std::chrono_literals;
using qsim::test::Ms;
using qsim::test::RunningSim;
using qsim::test::TempDir;

inline constexpr Ms kLong{30000};

// size bytes with the marker near the start, the protocol's own bytes and 0xFF among them.
inline std::vector<uint8_t> makeImage(std::size_t size, bool marker = true) {
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>((i * 37 + 0xFF) & 0xFF);
    const std::string head = "NwF@4.30 test image";
    if (marker)
        std::copy_n(head.begin(), std::min(head.size(), size), image.begin());
    return image;
}

inline std::vector<uint8_t> padded(std::vector<uint8_t> image) {
    image.resize((image.size() + 1023) / 1024 * 1024, 0xFF);
    return image;
}

inline std::string writeFile(const TempDir& dir, const std::string& name,
                             const std::vector<uint8_t>& bytes) {
    const std::string path = dir / name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return path;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Closes the line's port when it goes: declared after the controller or sender that uses
// the line, it runs before they go, so no event can reach them afterwards.
struct ClosesFirst {
    engine::SerialCommandEngine& line;
    ~ClosesFirst() { line.closePort(); }
};

// Every status the controller reported, in order.
class StatusLog : public UploadListener {
public:
    void uploadChanged(const UploadStatus& status) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
        changed_.notify_all();
    }
    std::vector<UploadStatus> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    // Until the latest status reported satisfies done.
    bool waitFor(const std::function<bool(const UploadStatus&)>& done, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return !statuses_.empty() && done(statuses_.back()); });
    }
    // The bar's positions after each acknowledged block.
    std::vector<double> percents() {
        std::vector<double> out;
        uint32_t blocks = 0;
        for (const auto& s : statuses())
            if (s.blocksAcked != blocks) {
                blocks = s.blocksAcked;
                out.push_back(s.percentShown());
            }
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UploadStatus> statuses_;
};

// The simulator's QuentaX in normal operation at 115200 baud behind a pty, and the engine
// on it through the library's port map, as the upload finds them.
// One QuentaX behind a pty in `dir`, its port map and received images there too.
inline qsim::Config uploadSimConfig(const TempDir& dir) {
    qsim::Config c;
    c.ports.push_back({qsim::Port::Kind::pty, dir / "ttyQ0"});
    c.modules = {{}};
    c.window = Ms(200);
    c.portMapFile = dir / "ports";
    c.imageDir = dir.path();
    return c;
}

class SimModule {
public:
    explicit SimModule(const std::vector<std::string>& setup = {}) {
        sim = std::make_unique<RunningSim>(uploadSimConfig(dir));
        ::setenv("SERWIRE_PORTS", (dir / "ports").c_str(), 1);
        engine = std::make_unique<engine::ModuleEngine>(QUENTA_RUNTIME_DIR);
        EXPECT_TRUE(engine->loadSerialLibrary());
        engine->setPortName("COM5");
        EXPECT_EQ(sim->call("set saved br 8"), "ok");
        for (const auto& command : setup)
            EXPECT_EQ(sim->call(command), "ok") << command;
        EXPECT_TRUE(engine->openForAtCommands());
        EXPECT_EQ(sim->call("power on"), "ok");
        EXPECT_TRUE(sim->statusHas("mode=at line=115200"));
    }
    ~SimModule() {
        if (engine->isPortOpen())
            engine->closePort();
        ::unsetenv("SERWIRE_PORTS");
    }
    std::vector<uint8_t> receivedImage() { return readFile(dir / "quenta-sim-m1.img"); }
    bool transcriptHas(const std::string& text, Ms timeout = kLong) {
        return sim->transcriptHas(text, timeout);
    }
    std::size_t count(const std::string& text) {
        const std::string t = sim->transcript();
        std::size_t n = 0;
        for (auto at = t.find(text); at != std::string::npos; at = t.find(text, at + 1))
            ++n;
        return n;
    }

    TempDir dir;
    std::unique_ptr<RunningSim> sim;
    std::unique_ptr<engine::ModuleEngine> engine;
};

// An XMODEM-1K receiver played by the test on a pty: every block or EOT that arrives goes
// to the handler, which answers with bytes; bytes can also be sent at any time.
class ScriptedReceiver {
public:
    struct Arrival {
        bool eot = false;
        uint8_t number = 0;
        uint8_t complement = 0;
        std::vector<uint8_t> data;
        uint16_t crc = 0;
        int index = 0; // of all arrivals, from 0
    };
    using Handler = std::function<std::string(const Arrival&)>;

    explicit ScriptedReceiver(Handler handler)
        : handler_(std::move(handler)), thread_([this](std::stop_token stop) { run(stop); }) {}
    ~ScriptedReceiver() {
        thread_.request_stop();
        thread_.join();
    }
    const std::string& path() const { return pty_.slavePath(); }
    void send(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        pty_.send(bytes);
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    bool waitForArrivals(std::size_t n, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return arrivals_.size() >= n; });
    }
    // The bytes that came outside blocks and EOTs, in order.
    std::string strays() {
        std::lock_guard lock(mutex_);
        return strays_;
    }
    bool waitForStrays(const std::string& tail, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return strays_.ends_with(tail); });
    }

private:
    void run(std::stop_token stop) {
        std::vector<uint8_t> block;
        while (!stop.stop_requested()) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            uint8_t buf[4096];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (!block.empty() || buf[i] == 0x02) {
                    block.push_back(buf[i]);
                    if (block.size() == 1029) {
                        Arrival a;
                        a.number = block[1];
                        a.complement = block[2];
                        a.data.assign(block.begin() + 3, block.begin() + 1027);
                        a.crc = static_cast<uint16_t>(block[1027] << 8 | block[1028]);
                        arrive(std::move(a));
                        block.clear();
                    }
                } else if (buf[i] == 0x04) {
                    Arrival a;
                    a.eot = true;
                    arrive(std::move(a));
                } else {
                    std::lock_guard lock(mutex_);
                    strays_ += static_cast<char>(buf[i]);
                    changed_.notify_all();
                }
            }
        }
    }
    void arrive(Arrival a) {
        std::lock_guard lock(mutex_);
        a.index = static_cast<int>(arrivals_.size());
        const std::string answer = handler_(a);
        arrivals_.push_back(std::move(a));
        if (!answer.empty())
            pty_.send(answer);
        changed_.notify_all();
    }

    testing_support::Pty pty_;
    Handler handler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Arrival> arrivals_;
    std::string strays_;
    std::jthread thread_;
};

} // namespace firmware::test
