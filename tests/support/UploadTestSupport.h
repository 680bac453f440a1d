// What the upload tests share: the simulator's module behind a pty reached through the real
// serwire, a scripted XMODEM receiver on a pty for answers the simulator never gives, images,
// and a listener that records the upload's states.
#pragma once

#include "engine/ModuleEngine.h"
#include "firmware/UploadController.h"
#include "support/BuildPaths.h"
#include "support/ScriptedPeer.h"
#include "support/SimRunner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace firmware::test {

using namespace std::chrono_literals;
using qsim::test::Ms;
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

// The simulator's QuentaX behind a pty, soon in normal operation, the images its loader
// receives kept in its folder.
class UploadSim : public qsim::test::SimOnPort {
public:
    UploadSim() : SimOnPort(Kind::pty, {{}}, Ms(200), true) {}
};

// That module in normal operation at 115200 baud and the engine on it through the library's
// port map, as the upload finds them.
class SimModule : public UploadSim {
public:
    explicit SimModule(const std::vector<std::string>& setup = {}) {
        engine = std::make_unique<engine::ModuleEngine>(testing_support::runtimeDir());
        EXPECT_TRUE(engine->loadSerialLibrary());
        engine->setPortName(portName());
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
    }
    std::vector<uint8_t> receivedImage() { return readFile(dir / "quenta-sim-m1.img"); }
    bool transcriptHas(const std::string& text, Ms timeout = kLong) {
        return sim->transcriptHas(text, timeout);
    }

    std::unique_ptr<engine::ModuleEngine> engine;
};

// What came on the line: a whole block, or an EOT.
struct XmodemArrival {
    bool eot = false;
    uint8_t number = 0;
    uint8_t complement = 0;
    std::vector<uint8_t> data;
    uint16_t crc = 0;
    int index = 0; // of all arrivals, from 0
};

// An XMODEM-1K receiver played by the test on a pty: every block or EOT that arrives goes
// to the handler, which answers with bytes; bytes can also be sent at any time.
class ScriptedReceiver : public testing_support::ScriptedPeer<XmodemArrival> {
public:
    using Arrival = XmodemArrival;

    explicit ScriptedReceiver(Handler handler)
        : ScriptedReceiver(std::make_shared<Strays>(), std::move(handler)) {}
    std::vector<Arrival> arrivals() { return events(); }
    bool waitForArrivals(std::size_t n, Ms timeout = kLong) { return waitForEvents(n, timeout); }
    // The bytes that came outside blocks and EOTs, in order.
    std::string strays() {
        std::lock_guard lock(strays_->mutex);
        return strays_->bytes;
    }
    bool waitForStrays(const std::string& tail, Ms timeout = kLong) {
        std::unique_lock lock(strays_->mutex);
        return strays_->changed.wait_for(lock, timeout,
                                         [&] { return strays_->bytes.ends_with(tail); });
    }

private:
    // Shared with the framer, which runs on the peer's thread from its start.
    struct Strays {
        std::mutex mutex;
        std::condition_variable changed;
        std::string bytes;
        void add(uint8_t b) {
            std::lock_guard lock(mutex);
            bytes += static_cast<char>(b);
            changed.notify_all();
        }
    };

    ScriptedReceiver(std::shared_ptr<Strays> strays, Handler handler)
        : ScriptedPeer(blocks(strays), std::move(handler)), strays_(std::move(strays)) {}

    static Framer blocks(std::shared_ptr<Strays> strays) {
        return [block = std::vector<uint8_t>(), count = 0,
                strays](std::span<const std::uint8_t> bytes, const Deliver& deliver) mutable {
            for (const uint8_t b : bytes) {
                if (!block.empty() || b == 0x02) {
                    block.push_back(b);
                    if (block.size() == 1029) {
                        Arrival a;
                        a.number = block[1];
                        a.complement = block[2];
                        a.data.assign(block.begin() + 3, block.begin() + 1027);
                        a.crc = static_cast<uint16_t>(block[1027] << 8 | block[1028]);
                        a.index = count++;
                        deliver(std::move(a));
                        block.clear();
                    }
                } else if (b == 0x04) {
                    Arrival a;
                    a.eot = true;
                    a.index = count++;
                    deliver(std::move(a));
                } else {
                    strays->add(b);
                }
            }
        };
    }

    std::shared_ptr<Strays> strays_;
};

} // namespace firmware::test
