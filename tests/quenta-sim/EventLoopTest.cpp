// The simulator's reactor judges its time limits as a module would, not by how late it ran.
#include "EventLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qsim::test {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        in = fds[0];
        out = fds[1];
    }
    ~Pipe() {
        ::close(in);
        ::close(out);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void put(char c) const { ASSERT_EQ(::write(out, &c, 1), 1); }
    void take() const {
        char buffer[16];
        while (::read(in, buffer, sizeof buffer) > 0) {
        }
    }
    int in = -1;
    int out = -1;
};

// The loop is busy with one line (or not scheduled at all) when another line's time limit falls
// due, and that line's bytes came before it: they are taken in first, as the module's UART had
// them in time.
TEST(EventLoop, BytesThatCameBeforeATimeLimitAreTakenInBeforeItIsJudged) {
    EventLoop loop;
    Pipe busy, line;
    std::vector<std::string> order;
    loop.watch(line.in, POLLIN, [&](short) {
        line.take();
        order.push_back("bytes");
    });
    loop.watch(busy.in, POLLIN, [&](short) {
        busy.take();
        line.put('x');
        // The limit falls due after the bytes came, while this handler still runs.
        const auto limit = EventLoop::Clock::now() + 1ms;
        loop.at(limit, [&] {
            order.push_back("time limit");
            loop.stop();
        });
        std::this_thread::sleep_until(limit + 1ms); // busy with this line past the limit
    });
    busy.put('x');
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"bytes", "time limit"}));
}

// Bytes that come only after the loop has seen the time limit fall due are too late, however
// soon the loop gets to them.
TEST(EventLoop, BytesThatCameAfterATimeLimitFellDueAreTakenInAfterIt) {
    EventLoop loop;
    Pipe line;
    std::vector<std::string> order;
    loop.watch(line.in, POLLIN, [&](short) {
        line.take();
        order.push_back("bytes");
        loop.stop();
    });
    const auto limit = EventLoop::Clock::now() + 1ms;
    loop.at(limit, [&] { order.push_back("time limit"); });
    // From another thread once the limit is past: the loop hears of it while it may be
    // looking at its descriptors again, and the bytes come only after that.
    std::jthread late([&] {
        std::this_thread::sleep_until(limit + 1ms);
        loop.post([&] { line.put('x'); });
    });
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"time limit", "bytes"}));
}

} // namespace
} // namespace qsim::test
