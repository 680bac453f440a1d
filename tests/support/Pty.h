// A pty pair for tests: the slave is the port under test, the master plays the far end.
#pragma once

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

// Opens a pty pair and keeps only the master descriptor; the slave is handed out as a path for the
// code under test to open. Bytes go out through send and come in through receive, both on the
// non-blocking master, so each polls before it touches the descriptor. Once closeMaster has run,
// no further traffic is possible.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pty");
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pty name");
        slave_ = name;
        // The far end sees bytes as sent: no echo, no translation.
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return slave_; }
    int master() const { return master_; }
    void closeMaster() {
        if (master_ >= 0)
            ::close(master_);
        // Marks it closed, so that the destructor after an explicit call does not close a
        // descriptor number that may be in use again.
        master_ = -1;
    }

    // On Linux the master's termios calls act on the slave, so this shows what the port's opener
    // has set.
    termios settings() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

    void send(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            pollfd fd{master_, POLLOUT, 0};
            poll(&fd, 1, 5000);
            // May take only part of the data, hence the loop; if the pty stays full for the 5 s of
            // the poll, this fails with EAGAIN and send throws.
            const ssize_t w = ::write(master_, p, n);
            if (w < 0)
                throw std::runtime_error("pty write failed");
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    void send(const std::string& s) { send(s.data(), s.size()); }

    // Reads until n bytes arrived or the time-out passed.
    std::vector<uint8_t>
    receive(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::vector<uint8_t> out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            uint8_t buf[4096];
            // Never takes more than was asked for, so later bytes stay for the next call: for n =
            // 5000, at most 4096 and then the remaining 904.
            const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0)
                out.insert(out.end(), buf, buf + r);
            else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        // Shorter than n after a time-out, end of file or a read error such as EIO once the slave
        // is closed.
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

} // namespace testing_support
