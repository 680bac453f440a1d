// Network serial ports (RFC 2217) and COM names, through the exported functions.
#include "serwire/serwire.h"
#include "support/BuildPaths.h"
#include "support/Channels.h"
#include "support/EventLog.h"
#include "support/Loopback.h"
#include "support/Pty.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// Covers each byte value in every round, so 4 rounds give 1024 bytes. The value 0xFF matters most,
// since Telnet uses it as its escape byte and it must be doubled on the way.
std::vector<uint8_t> everyByte(int times) {
    std::vector<uint8_t> v;
    for (int t = 0; t < times; ++t)
        for (int i = 0; i < 256; ++i)
            v.push_back(static_cast<uint8_t>(i));
    return v;
}

// A listening socket on 127.0.0.1 that plays whatever server a test needs.
class TestPeer {
public:
    TestPeer() {
        uint16_t port = 0;
        // The port goes in as 0 and comes back as the one that was bound, so tests running side by
        // side do not compete for a fixed number.
        listen_ = testing_support::bindLoopback(4, port);
        port_ = port;
    }
    ~TestPeer() {
        // The thread uses both sockets and sets client_, so it has to finish before they are
        // closed. Destroying a peer therefore takes as long as its serving function still runs.
        join();
        if (client_ >= 0)
            close(client_);
        close(listen_);
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // Waits until the server is through, so that what it found may be read.
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    // Runs `serve(fd)` on the first connection, on a thread of its own.
    void serve(std::function<void(int)> fn) {
        // The thread keeps a pointer to this object, which must stay where it is. Only one serve
        // or serveEach may be started per peer: assigning to a std::thread that is still joinable
        // ends the program.
        thread_ = std::thread([this, fn] {
            pollfd p{listen_, POLLIN, 0};
            // A client that does not come within ten seconds ends the thread, so that join cannot
            // hang; client_ then stays -1.
            if (poll(&p, 1, 10000) != 1)
                return;
            // The connection stays open after fn returns, until the destructor closes it, so a
            // serving function that is through does not look like a lost server to the library.
            client_ = accept(listen_, nullptr, nullptr);
            fn(client_);
        });
    }
    // Runs `serve(fd, n)` on each connection in turn, closing it after, until none came for
    // half a second.
    void serveEach(std::function<void(int, int)> fn) {
        thread_ = std::thread([this, fn] {
            pollfd p{listen_, POLLIN, 0};
            // The first connection gets ten seconds to arrive and the later ones half a second
            // each, which is how the loop notices that the client has stopped trying.
            for (int n = 0; poll(&p, 1, n == 0 ? 10000 : 500) == 1; ++n) {
                const int fd = accept(listen_, nullptr, nullptr);
                fn(fd, n);
                close(fd);
            }
        });
    }
    // Reads until `wanted` came, keeping what came; false when the client went first.
    static bool readUntil(int fd, const std::vector<uint8_t>& wanted, std::vector<uint8_t>& got) {
        for (;;) {
            // The search covers everything kept so far, so a sequence split over two reads is
            // found, and so is one that arrived during an earlier call with the same got.
            if (std::search(got.begin(), got.end(), wanted.begin(), wanted.end()) != got.end())
                return true;
            uint8_t buf[4096];
            pollfd p{fd, POLLIN, 0};
            // Ten seconds without a byte also count as failure, so a client that stays connected
            // but silent cannot hold the thread.
            if (poll(&p, 1, 10000) != 1)
                return false;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            got.insert(got.end(), buf, buf + n);
        }
    }
    // Reads what the client sent for a while, counting it.
    static size_t drain(int fd, std::chrono::milliseconds quiet) {
        size_t total = 0;
        uint8_t buf[4096];
        pollfd p{fd, POLLIN, 0};
        // The quiet time starts anew with each chunk: drain returns once nothing came for that
        // long, or as soon as the client closes. A client that keeps sending keeps it here.
        while (poll(&p, 1, static_cast<int>(quiet.count())) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            total += static_cast<size_t>(n);
        }
        return total;
    }
    static void sendAll(int fd, const std::vector<uint8_t>& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            // With MSG_NOSIGNAL a client that has gone gives an error instead of a SIGPIPE, which
            // would end the whole test program.
            const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }

private:
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A network port with no settings text, its events into `log`.
int openPort(const std::string& url, EventLog& log, ComHandle& h) {
    // The log's address travels as the callback's context number, so the log must outlive the open
    // port.
    return comOpen(url.c_str(), "", EventLog::callback, reinterpret_cast<uintptr_t>(&log), &h);
}

// The four line properties in the order the configurator sets them, each expected to succeed.
void setLine(ComHandle h, int32_t rate, int32_t dataBits, int32_t parity, int32_t stopBits) {
    const std::pair<uint32_t, int32_t> settings[] = {{propBaudRate, rate},
                                                     {propByteSize, dataBits},
                                                     {propParity, parity},
                                                     {propStopBits, stopBits}};
    for (const auto& [property, value] : settings)
        EXPECT_EQ(comSetProperty(h, property, &value, 4), 0) << property;
}

constexpr uint8_t IAC = 255, SB = 250, SE = 240, DO = 253, WILL = 251;
// The Telnet answer that lets a port open: DO 44 accepts the client's offer of COM port control,
// and WILL 0 with DO 0 agree on binary transmission in both directions.
const std::vector<uint8_t> acceptComPort = {IAC, DO, 44, IAC, WILL, 0, IAC, DO, 0};

} // namespace

TEST(NetworkPort, DataBothWaysAndLineSettingsThroughSer2net) {
    Pty pty;
    Ser2net server(pty.slavePath());
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(openPort(server.url(), log, h), 0);
    ASSERT_TRUE(log.waitForEvent(comeOpened));

    int32_t value = 57600;
    EXPECT_EQ(comSetProperty(h, propBaudRate, &value, 4), 0);
    value = 2;
    EXPECT_EQ(comSetProperty(h, propStopBits, &value, 4), 0);
    // ser2net sets the device as it is told; the pty shows speed and stop bits.
    ASSERT_TRUE(log.waitFor(
        [&](const auto&) {
            // The settings reach the pty through another process, some time after comSetProperty
            // has returned, so they are waited for rather than checked once.
            const termios t = pty.settings();
            return cfgetospeed(&t) == B57600 && (t.c_cflag & CSTOPB);
        },
        std::chrono::seconds(10)));

    const auto bytes = everyByte(4); // 0xFF, CR and NUL among them
    ASSERT_EQ(comWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_EQ(pty.receive(bytes.size()), bytes);
    pty.send(bytes.data(), bytes.size());
    ASSERT_TRUE(log.waitForBytes(bytes.size()));
    EXPECT_EQ(log.received(), bytes);
    EXPECT_EQ(closeChannel(h), 0);
}

TEST(NetworkPort, ALostServerIsAnUnplugAndCostsNothingAfter) {
    Pty pty;
    Ser2net server(pty.slavePath());
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(openPort(server.url(), log, h), 0);
    ASSERT_TRUE(log.waitForEvent(comeOpened));
    server.kill();
    ASSERT_TRUE(log.waitForEvent(comeClosed));
    // The whole list is compared, so an event that came twice or in another order fails the test
    // as well.
    EXPECT_EQ(log.numbers(), (std::vector<uint32_t>{comeOpened, comeAdapterPlugout, comeClosed}));
    EXPECT_TRUE(awaitChannelThreads(0)) << "no thread is left to spin on the dead connection";
    // The host still has to close its handle after comeClosed, and that close succeeds although
    // the connection is gone.
    EXPECT_EQ(closeChannel(h), 0);
}

TEST(NetworkPort, DeadOrSilentPeersFailWithinTheOpenBudget) {
    TestPeer silent; // accepts, never answers
    // The silent peer keeps the connection for six quiet seconds, longer than the five allowed
    // below, so the open has to end by its own time limit and not because the peer hung up.
    silent.serve([](int fd) { TestPeer::drain(fd, std::chrono::milliseconds(6000)); });
    const std::string nobody = "rfc2217://127.0.0.1:" + std::to_string(freeTcpPort());
    struct Case {
        std::string url;
        int expected;
    };
    // In order: a port nobody listens on, a peer that does not answer, an address without a port,
    // a port number above 65535, and a name under .invalid, a domain reserved so that it does not
    // resolve.
    const Case cases[] = {{nobody, ECONNREFUSED},
                          {silent.url(), ETIMEDOUT},
                          {"rfc2217://127.0.0.1", EINVAL},
                          {"rfc2217://127.0.0.1:99999", EINVAL},
                          {"rfc2217://no-such-host.invalid:7000", ENOENT}};
    for (const auto& c : cases) {
        EventLog log;
        // The handle starts as something other than null, so the check below shows that a failed
        // open clears it.
        ComHandle h = reinterpret_cast<ComHandle>(1);
        const auto t0 = Clock::now();
        EXPECT_EQ(openPort(c.url, log, h), c.expected) << c.url;
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << c.url << " must not hang";
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(log.events().empty());
    }
}

TEST(NetworkPort, ASlowServerHasTheWholeOpenNotASecondPerStep) {
    // A loaded server: each step of opening the port is answered 0.9 s after it was asked.
    constexpr auto late = std::chrono::milliseconds(900);
    TestPeer peer;
    peer.serve([&](int fd) {
        std::vector<uint8_t> got;
        // The client's offer of COM port control is the first step; answering before it came would
        // not measure a late reply.
        if (!TestPeer::readUntil(fd, {IAC, WILL, 44}, got))
            return;
        std::this_thread::sleep_for(late);
        TestPeer::sendAll(fd, acceptComPort);
        if (!TestPeer::readUntil(fd, {IAC, SB, 44, 10}, got)) // both masks
            return;
        // The lines as they are, at once, as ser2net tells them: DSR on.
        TestPeer::sendAll(fd, {IAC, SB, 44, 107, 0x20 | 0x02, IAC, SE});
        std::this_thread::sleep_for(late);
        // A server's reply carries the client's command number plus 100, so 10 and 11 are answered
        // with 110 and 111. The mask value 255 equals IAC and has to be doubled, hence three IAC
        // bytes before SE.
        TestPeer::sendAll(
            fd, {IAC, SB, 44, 111, IAC, IAC, IAC, SE, IAC, SB, 44, 110, IAC, IAC, IAC, SE});
        const std::vector<uint8_t> setRate = {IAC, SB, 44, 1};
        if (!TestPeer::readUntil(fd, {IAC, SB, 44, 2}, got)) // the rate and what follows it
            return;
        // Skips the four header bytes to the rate itself, which the reply repeats as it came. A
        // rate of 9600 is the bytes 0, 0, 0x25, 0x80; a byte of 255 would arrive doubled, but
        // neither 9600 nor 115200 contains one.
        const auto rate = std::search(got.begin(), got.end(), setRate.begin(), setRate.end()) + 4;
        std::this_thread::sleep_for(late);
        TestPeer::sendAll(fd, {IAC, SB, 44, 101, rate[0], rate[1], rate[2], rate[3], IAC, SE});
        TestPeer::drain(fd, std::chrono::milliseconds(5000));
    });
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(openPort(peer.url(), log, h), 0);
    ASSERT_TRUE(log.waitForEvent(comeDsrChanged));
    // As the configurator opens a port: the rate, then the rest of the line.
    setLine(h, 9600, 8, 0, 1);
    EXPECT_EQ(closeChannel(h), 0);
}

TEST(NetworkPort, AServerThatStillHoldsThePortIsAskedAgainThenBusy) {
    // The server drops a connection at once while the port is another client's, or while the
    // one before has not quite gone.
    struct Case {
        const char* what;
        int dropped; // connections dropped before one is served
        int expected;
    };
    // With 2 dropped, connections 0 and 1 are closed unanswered and the third is served, so the
    // open succeeds after retrying. With 1000 the client gives up long before it is served and
    // reports busy.
    for (const Case c : {Case{"released soon", 2, 0}, Case{"held on", 1000, comErrBusy}}) {
        TestPeer peer;
        peer.serveEach([&](int fd, int n) {
            // Returning is the drop: serveEach closes the connection as soon as this function is
            // through.
            if (n < c.dropped)
                return;
            TestPeer::drain(fd, std::chrono::milliseconds(50));
            TestPeer::sendAll(fd, acceptComPort);
            TestPeer::drain(fd, std::chrono::milliseconds(5000));
        });
        EventLog log;
        ComHandle h = nullptr;
        EXPECT_EQ(openPort(peer.url(), log, h), c.expected) << c.what;
        // Only the case that opened has a handle to close. Closing it also ends the serving
        // function's last drain, so the peer's destructor need not wait the full five seconds.
        if (h != nullptr) {
            EXPECT_EQ(closeChannel(h), 0);
        }
    }
}

TEST(NetworkPort, ALongAddressIsUsedWhole) {
    TestPeer peer;
    peer.serve([](int fd) {
        TestPeer::drain(fd, std::chrono::milliseconds(50));
        TestPeer::sendAll(fd, acceptComPort);
        TestPeer::drain(fd, std::chrono::milliseconds(3000));
    });
    // 127.0.0.000…01 is 127.0.0.1, padded so that a name cut to 79 characters loses the
    // last digit of the port.
    const std::string port = peer.url().substr(peer.url().rfind(':') + 1);
    std::string host = "127.0.0.";
    // With a five-digit port, 79 - 11 - 5 gives 63 characters, and the final 1 makes the host 64.
    // The address is then 10 + 64 + 1 + 5 = 80 characters, one over the cut this test guards
    // against.
    host.resize(79 - std::string("rfc2217://:").size() - port.size(), '0');
    host += "1";
    const std::string url = "rfc2217://" + host + ":" + port;
    ASSERT_EQ(url.size(), 80u);
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(openPort(url, log, h), 0);
    EXPECT_TRUE(log.waitForEvent(comeOpened));
    EXPECT_EQ(closeChannel(h), 0);
}

TEST(NetworkPort, ModemStateOfOneNotificationGivesDsrBeforeRing) {
    TestPeer peer;
    std::atomic<bool> sent{false};
    peer.serve([&](int fd) {
        TestPeer::drain(fd, std::chrono::milliseconds(50));
        TestPeer::sendAll(fd, acceptComPort);
        // Leaves the client time to finish its part of the negotiation before the modem state
        // arrives.
        TestPeer::drain(fd, std::chrono::milliseconds(200));
        // DSR and RI on, with their delta bits, in one NOTIFY-MODEMSTATE.
        TestPeer::sendAll(fd, {IAC, SB, 44, 107, 0x20 | 0x40 | 0x02 | 0x04, IAC, SE});
        sent = true;
        TestPeer::drain(fd, std::chrono::milliseconds(3000));
    });
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(openPort(peer.url(), log, h), 0);
    ASSERT_TRUE(log.waitForEvent(comeRingChanged));
    std::vector<uint32_t> lines;
    // Other events, such as the opening, are passed over; what counts is that each line is
    // reported once, as on, and DSR before ring.
    for (const auto& e : log.events())
        if (e.event == comeDsrChanged || e.event == comeRingChanged) {
            lines.push_back(e.event);
            EXPECT_EQ(e.p1, 1u);
        }
    EXPECT_EQ(lines, (std::vector<uint32_t>{comeDsrChanged, comeRingChanged}));
    EXPECT_EQ(closeChannel(h), 0);
}

TEST(NetworkPort, AHostilePeerCannotFloodOrBreakTheChannel) {
    // Declared before the peer, so that it still exists while the peer's thread stores into it.
    std::atomic<size_t> answered{0};
    TestPeer peer;
    const std::vector<uint8_t> after = {'o', 'k', IAC, IAC, '\r', 0};
    peer.serve([&](int fd) {
        TestPeer::drain(fd, std::chrono::milliseconds(50));
        TestPeer::sendAll(fd, acceptComPort);
        std::vector<uint8_t> junk;
        // That makes 40000 requests for two options. Refusing each of them would cost 120000
        // bytes, at three bytes a refusal; refusing each option once stays far below the limit of
        // 100 checked at the end.
        for (int i = 0; i < 20000; ++i) // the same requests over and over
            junk.insert(junk.end(), {IAC, DO, 99, IAC, WILL, 98});
        junk.insert(junk.end(), {IAC, SB, 44, 107}); // a subnegotiation that runs on and on
        // Each of these bytes has the DSR bit set, so treating the overlong subnegotiation as a
        // modem state would raise comeDsrChanged, and treating it as data would put 200000 blanks
        // before the expected bytes.
        junk.insert(junk.end(), 200000, 0x20);
        junk.insert(junk.end(), {IAC, SE});
        // The 7 after IAC breaks off the subnegotiation, and what follows is data again, so x is
        // the first byte the host receives.
        junk.insert(junk.end(), {IAC, SB, 44, 107, IAC, 7, 'x'}); // broken: IAC then not SE
        junk.insert(junk.end(), after.begin(), after.end());
        TestPeer::sendAll(fd, junk);
        answered = TestPeer::drain(fd, std::chrono::milliseconds(500));
        TestPeer::drain(fd, std::chrono::milliseconds(3000));
    });
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(openPort(peer.url(), log, h), 0);
    // The doubled IAC arrives as a single 0xFF, while CR and NUL both stay, as binary transmission
    // requires.
    const std::vector<uint8_t> expected = {'x', 'o', 'k', IAC, '\r', 0};
    ASSERT_TRUE(log.waitForBytes(expected.size()));
    EXPECT_EQ(log.received(), expected);
    EXPECT_EQ(EventLog::countOf(log.events(), comeDsrChanged), 0u);
    EXPECT_EQ(closeChannel(h), 0);
    // The count is stored on the peer's thread, so it may be read only after the join.
    peer.join();
    EXPECT_LT(answered.load(), 100u) << "each unwanted option is refused once";
}

TEST(PortNames, ComNamesGoThroughThePortMap) {
    Pty a, b;
    // An array and not a pointer to a literal, because mkstemp writes the name it chose over the X
    // characters.
    char map[] = "/tmp/serwire-ports-XXXXXX";
    const int fd = mkstemp(map);
    // The map mixes a comment line, blanks around the name and the equals sign, and a comment
    // behind a path; COM12 is found only if all of them are stripped.
    const std::string text = "# test ports\nCOM7=" + a.slavePath() +
                             "\n  COM12 = " + b.slavePath() + "  # a comment\nCOM8=relative/path\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    setenv("SERWIRE_PORTS", map, 1);
    struct Case {
        const char* name;
        Pty* pty;
    };
    // The second name is \\.\COM12 once the escapes are read, the Windows device form, and must
    // lead to the same entry as plain COM12.
    for (const Case& c : {Case{"COM7", &a}, Case{"\\\\.\\COM12", &b}}) {
        EventLog log;
        ComHandle h = nullptr;
        ASSERT_EQ(comOpen(c.name, "", EventLog::callback, reinterpret_cast<uintptr_t>(&log), &h), 0)
            << c.name;
        c.pty->send("hi");
        EXPECT_TRUE(log.waitForBytes(2)) << c.name;
        EXPECT_EQ(closeChannel(h), 0);
    }
    ComHandle h = nullptr;
    EXPECT_EQ(comOpen("COM8", "", nullptr, 0, &h), ENOENT) << "a relative target is no target";
    EXPECT_EQ(comOpen("ttyQQ", "", nullptr, 0, &h), ENOENT);
    unsetenv("SERWIRE_PORTS");
    unlink(map);
}

namespace {

// The module simulator as a child process, driven on its standard input.
class SimProcess {
public:
    SimProcess() {
        int in[2], out[2];
        // Close-on-exec keeps the simulator from inheriting the pipe ends it should not have. If
        // it held the write end of its own input, closing toSim_ would not give it an end of
        // input. The copies made by dup2 lack the flag and survive the exec.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        // The path is built before the fork, so that the child makes only system calls until it
        // becomes the simulator.
        const std::string program = std::string(testing_support::runtimeDir()) + "/quenta-sim";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(program.c_str(), "quenta-sim", "--rfc2217", "127.0.0.1:0", nullptr);
            // Reached only when the exec failed. _exit leaves without running the test program's
            // exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        close(in[0]);
        // With the parent's copy of the write end closed, a simulator that dies gives an end of
        // file here, and readUntil stops at once instead of using up its ten seconds.
        close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
        const std::string line = readUntil("\n");
        const auto eq = line.find('=');
        // Takes what lies between the first equals sign and the line end. Without an equals sign,
        // as when the simulator did not start, the address is empty and the test's check on it
        // fails.
        url_ = eq == std::string::npos ? "" : line.substr(eq + 1, line.find('\n') - eq - 1);
    }
    ~SimProcess() {
        close(toSim_); // end of input ends the simulator
        close(fromSim_);
        // The signal covers a simulator that does not react to the end of its input, and waitpid
        // then collects it so that no zombie is left.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& url() const { return url_; }
    std::string call(const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(write(toSim_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // A reply ends with a line that holds just ok, and that line is part of the returned text.
        return readUntil("\nok\n");
    }

private:
    std::string readUntil(const std::string& end) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // Polls in steps of a second so that the deadline is looked at even when nothing arrives.
        while (buffer_.find(end) == std::string::npos && Clock::now() < deadline) {
            pollfd p{fromSim_, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1)
                continue;
            char chunk[4096];
            const ssize_t n = read(fromSim_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        const auto at = buffer_.find(end);
        // Bytes behind the end mark stay in buffer_ for the next call. After a timeout or end of
        // file, everything that came is returned, so the caller sees a partial answer instead of
        // none.
        const size_t cut = at == std::string::npos ? buffer_.size() : at + end.size();
        std::string got = buffer_.substr(0, cut);
        buffer_.erase(0, cut);
        return got;
    }

    pid_t pid_ = -1;
    int toSim_ = -1, fromSim_ = -1;
    std::string buffer_;
    std::string url_;
};

} // namespace

TEST(NetworkPort, EveryLineSettingReachesTheServer) {
    // A pty behind ser2net keeps 8 data bits and no parity; the simulator records them all.
    if (access((std::string(testing_support::runtimeDir()) + "/quenta-sim").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the simulator is not built";
    SimProcess sim;
    ASSERT_FALSE(sim.url().empty());
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(openPort(sim.url(), log, h), 0);
    ASSERT_TRUE(log.waitForEvent(comeOpened));
    // Each value differs from the usual 8 data bits, no parity and one stop bit, so a setting that
    // was not sent cannot pass unnoticed.
    setLine(h, 19200, 7, 2, 2);
    // The commands after the rate's echo may still be on their way: ask until they are in.
    const char* const wanted[] = {"baud=19200", "datasize=7", "parity=even", "stopsize=2"};
    auto allIn = [&](const std::string& status) {
        for (const char* want : wanted)
            if (status.find(want) == std::string::npos)
                return false;
        return true;
    };
    std::string status = sim.call("status");
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         !allIn(status) && Clock::now() < deadline;)
        status = sim.call("status");
    EXPECT_TRUE(allIn(status)) << status;
    EXPECT_EQ(closeChannel(h), 0);
}

namespace {

// The lines are written on the thread that opens the port and read on the test's own.
std::mutex portMapLinesMutex;
std::vector<std::string> portMapLines;
void capturePortMapLines(const char* line) {
    if (strstr(line, "port map") == nullptr)
        return;
    std::lock_guard lock(portMapLinesMutex);
    portMapLines.emplace_back(line);
}

} // namespace

TEST(PortNames, APortMapThatIsNoFileIsIgnoredAndSaidSo) {
    Pty pty;
    const testing_support::TempDir dir;
    const std::string line = "COM65=" + pty.slavePath() + "\n";
    const std::string fifo = dir / "fifo";
    // Opening a fifo for reading blocks until a writer comes, and /dev/zero has no end, so reading
    // either one as a map would hang the open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir / "zero";
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::string huge = dir / "huge";
    // The file starts with a valid COM65 line, so the open would succeed if the first part were
    // used; the 2 MiB of # behind it put it over the limit.
    std::ofstream(huge) << line << std::string(2 << 20, '#') << "\n";
    struct Case {
        std::string map;
        const char* why;
    };
    const Case cases[] = {{fifo, "it is not a regular file"},
                          {zero, "it is not a regular file"},
                          {huge, "it is larger than 1 MiB"}};
    debugCaptureOutput(capturePortMapLines);
    for (const auto& c : cases) {
        setenv("SERWIRE_PORTS", c.map.c_str(), 1);
        portMapLines.clear();
        ComHandle h = nullptr;
        // Runs on another thread so that an open that hangs is reported as a failure of its case.
        auto opened =
            std::async(std::launch::async, [&] { return comOpen("COM65", "", nullptr, 0, &h); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.map << " holds the open";
            // The writer's open releases a reader stuck on the fifo, so that get() below can
            // return. O_NONBLOCK makes it fail at once when there is no such reader.
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); // lets a blocked reader go
        }
        EXPECT_EQ(opened.get(), ENOENT) << c.map << ": COM65 has no device without the map";
        std::lock_guard lock(portMapLinesMutex);
        ASSERT_EQ(portMapLines.size(), 1u) << c.map;
        EXPECT_NE(portMapLines[0].find("! port map <" + c.map + "> ignored: " + c.why),
                  std::string::npos)
            << portMapLines[0];
    }
    // The capture function and the variable apply to the whole process, so both are reset for the
    // tests that follow.
    debugCaptureOutput(nullptr);
    unsetenv("SERWIRE_PORTS");
}
