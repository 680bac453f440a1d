/*
 * Gives tests the host's end of a simulated serial line, over a pty or over an RFC 2217 TCP
 * connection. Both kinds append received data to one shared buffer through readSome(), and the
 * waiting calls of HostLine cut their results from its front, so each byte is handed out once. The
 * TCP client also strips the telnet framing and keeps COM-PORT messages in a separate list with
 * its own read position. The helpers at the end work on either kind: after power-on,
 * bannerToConfig() comes first, then configToGo(), and then the caller changes the host's rate.
 */
#pragma once

#include "TelnetCodec.h"
#include "support/Loopback.h"
#include "support/SimRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qsim::test {

using namespace std::chrono_literals;

// The host's side of a line: what it sends and what it has received so far.
class HostLine {
public:
    virtual ~HostLine() = default;
    virtual void send(std::string_view bytes) = 0;

    // Waits for `text` after what earlier calls consumed; returns everything up to and
    // including it, or nothing when it did not come in time.
    std::optional<std::string> expect(std::string_view text, Ms timeout = kWait) {
        // One deadline for the whole call, so data that trickles in does not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // The buffer is searched before any read, so text that is already there is found even
            // with a zero timeout. It is searched from the start each time because the text may
            // arrive split over several reads.
            auto at = buf_.find(text);
            if (at != std::string::npos) {
                std::string got = buf_.substr(0, at + text.size());
                buf_.erase(0, at + text.size());
                return got;
            }
            auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            // A read that brings nothing does not end the wait by itself; only the deadline does.
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    return std::nullopt;
                }
            }
        }
    }
    // Everything that arrives within `window` (for checks that something does not come).
    std::string collect(Ms window) {
        // Runs for the whole window even when data arrives early. The result also holds whatever
        // was still unconsumed before the call.
        const auto deadline = std::chrono::steady_clock::now() + window;
        while (true) {
            auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            readSome(static_cast<int>(left.count()));
        }
        return std::exchange(buf_, {});
    }
    // Sends a command line and returns the answer up to the final line of its mode.
    std::optional<std::string> atCommand(const std::string& cmd, Ms timeout = kWait) {
        send(cmd + "\r");
        // The first two are whole lines, while -ERR is only the start of one; untilFinal() adds
        // the rest of that line. The result begins at the front of the buffer and so includes the
        // echo of the command.
        return untilFinal({"OK\r\n", "ERROR\r\n", "-ERR"}, timeout);
    }
    std::optional<std::string> confCommand(const std::string& cmd, Ms timeout = kWait) {
        send(cmd + "\r");
        // Stops at the first #, so a command that contains one would end the wait at its own echo.
        return expect("#", timeout);
    }
    // Drops only what has been read so far; bytes still waiting in the descriptor turn up with the
    // next read.
    void clear() { buf_.clear(); }

protected:
    // Appends what arrives within `timeoutMs` to buf_; false when nothing did.
    virtual bool readSome(int timeoutMs) = 0;
    // Line data received and not yet consumed, with any telnet framing already removed.
    std::string buf_;

private:
    // The endings are tried in list order, not by their position in the buffer, so leftovers of an
    // earlier command can decide the result.
    std::optional<std::string> untilFinal(std::vector<std::string> finals, Ms timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            for (const auto& f : finals) {
                auto at = buf_.find(f);
                if (at != std::string::npos) {
                    // Extends the match to its line end. In "AT\r\nOK\r\n" the ending is found at
                    // 4 and its line break at 6, so 8 characters are cut.
                    auto end = buf_.find("\r\n", at);
                    if (end == std::string::npos) {
                        // The line has begun but its end is still on the way; keep it buffered and
                        // read on.
                        continue;
                    }
                    std::string got = buf_.substr(0, end + 2);
                    buf_.erase(0, end + 2);
                    return got;
                }
            }
            auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            readSome(static_cast<int>(left.count()));
        }
    }
};

// Any rate not listed gives B115200, so a new rate needs its own case or it is silently replaced.
inline speed_t speedOf(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 230400:
        return B230400;
    default:
        return B115200;
    }
}

// The host end of a pty port, opened through the simulator's symlink in raw mode.
class PtyHost : public HostLine {
public:
    // O_NONBLOCK leaves the waiting to poll() and its timeouts, and O_NOCTTY keeps the pty from
    // becoming the test's controlling terminal. A failed open is not reported here; callers check
    // ok().
    explicit PtyHost(const std::string& path, int baud = 9600)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        // Raw mode switches off echo and line-end translation, which would spoil the exact
        // comparisons in the tests.
        termios tio{};
        ::tcgetattr(fd_.get(), &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, speedOf(baud));
        ::tcsetattr(fd_.get(), TCSANOW, &tio);
    }
    bool ok() const { return static_cast<bool>(fd_); }
    void setSpeed(int baud) {
        // The current settings are read first so that raw mode survives and only the rate changes.
        termios tio{};
        ::tcgetattr(fd_.get(), &tio);
        ::cfsetspeed(&tio, speedOf(baud));
        ::tcsetattr(fd_.get(), TCSANOW, &tio);
    }
    void send(std::string_view bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                // No progress, usually because the pty is full: wait up to a second for room, then
                // try the same bytes again. The loop ends only when everything is written.
                pollfd p{fd_.get(), POLLOUT, 0};
                ::poll(&p, 1, 1000);
            }
        }
    }
    // True once the simulator hung the line up (read fails with EIO).
    bool hungUp(Ms timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_.get(), POLLIN, 0};
            ::poll(&p, 1, 100);
            if (p.revents & (POLLHUP | POLLERR)) {
                return true;
            }
            // Data that arrives during this wait is read and discarded, so it will not show up in
            // a later expect().
            char c[256];
            if (p.revents & POLLIN) {
                auto n = ::read(fd_.get(), c, sizeof c);
                if (n < 0 && errno == EIO) {
                    return true;
                }
            }
        }
        return false;
    }

protected:
    bool readSome(int timeoutMs) override {
        pollfd p{fd_.get(), POLLIN, 0};
        // A hangup without data wakes poll() too, but it is not readable input and counts as
        // nothing received.
        if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) {
            return false;
        }
        char chunk[4096];
        auto n = ::read(fd_.get(), chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

private:
    Fd fd_;
};

// A minimal RFC 2217 client: telnet framing done here, in the test, byte by byte.
class RfcHost : public HostLine {
public:
    // Server codes are the client's command plus 100, so 101 answers command 1. The payload leaves
    // out the option and command bytes and may be empty.
    struct Notice {
        std::uint8_t command;
        std::vector<std::uint8_t> payload;
    };

    // A failed connect only shows in connected(). The agreement is sent but not awaited; with
    // `negotiate` false the test sends its own opening bytes.
    explicit RfcHost(std::uint16_t port, bool negotiate = true) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        connected_ = testing_support::connectLoopback(fd_.get(), port);
        int one = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connected_ && negotiate) {
            sendRaw({telnet::IAC, telnet::WILL, telnet::OPT_COM_PORT});
        }
    }
    bool connected() const { return connected_; }
    void sendRaw(const std::vector<std::uint8_t>& raw) {
        std::size_t done = 0;
        while (done < raw.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the test program. The rest of the data is then dropped silently.
            auto n = ::send(fd_.get(), raw.data() + done, raw.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    void send(std::string_view bytes) override {
        std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
        // Data bytes of 0xFF are doubled so that they are not read as telnet commands: 61 FF
        // becomes 61 FF FF.
        sendRaw(TelnetCodec::escape(raw));
    }
    void comPort(std::uint8_t command, std::vector<std::uint8_t> payload) {
        sendRaw(TelnetCodec::subnegotiation(command, payload));
    }
    void setBaud(std::uint32_t baud) {
        // The rate travels as four bytes, highest first: 9600 is 00 00 25 80.
        comPort(1, {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                    static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    }
    // Waits for a server COM-PORT message that `pred` accepts, reading data meanwhile.
    std::optional<Notice> notice(const std::function<bool(const Notice&)>& pred,
                                 Ms timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            for (std::size_t i = seen_; i < notices_.size(); ++i) {
                if (pred(notices_[i])) {
                    // Notices skipped on the way to the match are consumed with it, so waits must
                    // follow the order of arrival. A wait that times out consumes nothing.
                    seen_ = i + 1;
                    return notices_[i];
                }
            }
            auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            // Tested after the scan, so notices that came in before the peer closed are still
            // found.
            if (left.count() <= 0 || closed_) {
                return std::nullopt;
            }
            readSome(static_cast<int>(left.count()));
        }
    }
    // The latest NOTIFY-MODEMSTATE value, waiting until one with `bits` set (or clear) arrives.
    bool modemLine(std::uint8_t bit, bool on, Ms timeout = kWait) {
        // Looks at reports not yet consumed, not at a stored level. If the line already has the
        // wanted state and its report was consumed, this times out.
        return notice(
                   [&](const Notice& n) {
                       return n.command == 107 && n.payload.size() == 1 &&
                              ((n.payload[0] & bit) != 0) == on;
                   },
                   timeout)
            .has_value();
    }
    const std::vector<std::uint8_t>& negotiation() const { return negotiation_; }
    bool closedByPeer(Ms timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) {
            // Short slices keep the deadline in view; data that arrives meanwhile is still decoded
            // and kept.
            readSome(100);
        }
        return closed_;
    }

protected:
    bool readSome(int timeoutMs) override {
        pollfd p{fd_.get(), POLLIN, 0};
        if (closed_ || ::poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        std::uint8_t chunk[4096];
        auto n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        // An orderly close and a receive error both count as closed, and from then on reads return
        // at once.
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            decode(chunk[i]);
        }
        return true;
    }

private:
    // Takes one byte at a time because a telnet sequence may be split between two reads. States: 0
    // data, 1 after IAC, 2 waiting for the option of a WILL to DONT verb, 3 inside a
    // subnegotiation, 4 after IAC inside one.
    void decode(std::uint8_t b) {
        using namespace telnet;
        switch (state_) {
        case 0:
            if (b == IAC) {
                state_ = 1;
            } else {
                buf_ += static_cast<char>(b);
            }
            break;
        case 1:
            if (b == IAC) {
                buf_ += static_cast<char>(IAC);
                state_ = 0;
            } else if (b == SB) {
                sb_.clear();
                state_ = 3;
            } else if (b >= WILL && b <= DONT) {
                negotiation_.push_back(b);
                state_ = 2;
            } else {
                // Other two-byte commands carry no option, so dropping this byte finishes them.
                state_ = 0;
            }
            break;
        case 2:
            negotiation_.push_back(b);
            state_ = 0;
            break;
        case 3:
            if (b == IAC) {
                state_ = 4;
            } else {
                sb_.push_back(b);
            }
            break;
        case 4:
            if (b == SE) {
                // The size check guards the access to the command byte. The body 2C 65 00 00 25 80
                // becomes command 101 with the payload 00 00 25 80; bodies of other options are
                // ignored.
                if (sb_.size() >= 2 && sb_[0] == OPT_COM_PORT) {
                    notices_.push_back({sb_[1], {sb_.begin() + 2, sb_.end()}});
                }
                state_ = 0;
            } else {
                // Stores a doubled 0xFF as one byte and goes on with the same body.
                sb_.push_back(b);
                state_ = 3;
            }
            break;
        }
    }

    Fd fd_;
    bool connected_ = false;
    bool closed_ = false;
    int state_ = 0;
    std::vector<std::uint8_t> sb_;
    std::vector<Notice> notices_;
    // Index of the first unconsumed entry in `notices_`, which only grows.
    std::size_t seen_ = 0;
    std::vector<std::uint8_t> negotiation_;
};

inline const std::string kEscape = "\r\r\x1b\x1b";

// After power-on: the banner, then the escape into configuration mode and its prompt.
inline void bannerToConfig(HostLine& host) {
    // Waiting for the whole banner line also takes it out of the buffer, so the later answers can
    // be compared exactly.
    ASSERT_TRUE(host.expect("configurator +++\r\n"));
    host.send(kEscape);
    ASSERT_TRUE(host.expect("#"));
}

// From configuration mode out through "go" to the working rate of 115200 baud; the host's
// own line is left at the old rate.
inline void configToGo(HostLine& host) {
    // The new rate takes effect only after "go", so this answer and the echo of "go" are still
    // read at the old one.
    ASSERT_EQ(host.confCommand("br=8"), "br=8\r\n#");
    host.send("go\r");
    ASSERT_TRUE(host.expect("go\r\n"));
}

} // namespace qsim::test
