// The library through its exported functions only, over real ptys.
#include "serwire/serwire.h"
#include "support/BuildPaths.h"
#include "support/Channels.h"
#include "support/EventLog.h"
#include "support/HoldingProcess.h"
#include "support/InChild.h"
#include "support/Pty.h"
#include "support/SocatPair.h"
#include "support/Spawned.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

using testing_support::closeChannel;
using testing_support::EventLog;
using testing_support::Pty;

namespace {

// A pty with a channel open on its slave end, whose events go to the log. The library is given the
// log's address, so the object must stay where it was built. The destructor closes the channel
// before the members go, so the log and the pty outlive it. A test that closes the channel itself
// sets the handle to null, or the destructor would close it a second time and fail.
struct OpenChannel {
    Pty pty;
    EventLog log;
    ComHandle handle = nullptr;

    explicit OpenChannel(const char* settings = "") {
        const int rc = comOpen(pty.slavePath().c_str(), settings, EventLog::callback,
                               reinterpret_cast<uintptr_t>(&log), &handle);
        EXPECT_EQ(rc, 0);
        EXPECT_NE(handle, nullptr);
        // Waiting here puts the opened event at the front of the log, so tests can compare whole
        // event lists and take the last entry as the newest data.
        EXPECT_TRUE(log.waitForEvent(comeOpened));
    }
    ~OpenChannel() {
        if (handle != nullptr) {
            EXPECT_EQ(closeChannel(handle), 0);
        }
    }
    int setProperty(uint32_t id, int32_t value) {
        // The parameter's address is passed with its size of 4 bytes, since properties travel as
        // raw memory.
        return comSetProperty(handle, id, &value, sizeof value);
    }
};

// From here on the system answers every `syscallNumber` of this process with EPERM, as a
// firewall rule answers a connection it drops.
bool forbid(long syscallNumber) {
    // The first instruction loads the system call's number and the second compares it. On a match
    // it jumps 0 ahead, to the EPERM answer; otherwise it skips 1 and reaches the one that allows
    // the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(syscallNumber), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without extra privileges the kernel takes a filter only after no-new-privileges is set, so
    // that call comes first. A filter cannot be removed again, so this belongs in a child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

TEST(Channel, OpenRaisesOpenedAndCloseRaisesClosed) {
    OpenChannel c;
    EXPECT_EQ(closeChannel(c.handle), 0);
    EXPECT_EQ(c.log.numbers(), (std::vector<uint32_t>{comeOpened, comeClosed}));
    // Once closed, the handle is no longer known, which is a different answer from the bad state
    // of a channel that still exists.
    EXPECT_EQ(comClose(c.handle), comErrUnknownHandle) << "closing twice";
    c.handle = nullptr;
}

TEST(Channel, BurstArrivesWholeInOrderInChunksOfAtMost1024) {
    OpenChannel c;
    std::vector<uint8_t> burst(3000);
    // The i / 256 term keeps the 256-byte blocks from being alike: byte 0 is 0, while byte 256 is
    // 1792 + 1, which is 1 after the cast. Without it, swapped or repeated blocks would compare
    // equal.
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<uint8_t>(i * 7 + i / 256);
    c.pty.send(burst.data(), burst.size());
    ASSERT_TRUE(c.log.waitForBytes(burst.size()));
    EXPECT_EQ(c.log.received(), burst);
    size_t chunks = 0;
    for (const auto& e : c.log.events())
        if (e.event == comeDataReceived) {
            ++chunks;
            EXPECT_LE(e.p3, 1024u);
            EXPECT_EQ(e.p1, 0u);
        }
    // Two chunks of 1024 hold only 2048 of the 3000 bytes, so at least three are needed.
    EXPECT_GE(chunks, 3u);
}

TEST(Channel, ShortAnswerArrivesAsOneChunk) {
    OpenChannel c;
    const std::string answer = "\r\nOK\r\n";
    c.pty.send(answer);
    ASSERT_TRUE(c.log.waitForBytes(answer.size()));
    const auto events = c.log.events();
    ASSERT_EQ(EventLog::countOf(events, comeDataReceived), 1u);
    // The opened event was awaited before the answer was sent, so the last entry is the data.
    EXPECT_EQ(std::string(events.back().data.begin(), events.back().data.end()), answer);
}

TEST(Channel, BytesPassUntranslated) {
    OpenChannel c;
    // The 256 values include carriage return, line feed, the flow-control bytes and the interrupt
    // character, which a terminal line outside raw mode may translate or swallow. They are sent
    // both ways because input and output processing are separate settings.
    const std::vector<uint8_t> all = [] {
        std::vector<uint8_t> v;
        for (int i = 0; i < 256; ++i)
            v.push_back(static_cast<uint8_t>(i));
        return v;
    }();
    c.pty.send(all.data(), all.size());
    ASSERT_TRUE(c.log.waitForBytes(all.size()));
    EXPECT_EQ(c.log.received(), all);
    ASSERT_EQ(comWrite(c.handle, all.data(), all.size()), 0);
    EXPECT_EQ(c.pty.receive(all.size()), all);
}

TEST(Channel, WriteIsReportedWithTheCallersPointer) {
    OpenChannel c;
    static const char text[] = "AT\r";
    ASSERT_EQ(comWrite(c.handle, text, 3), 0);
    ASSERT_TRUE(c.log.waitForEvent(comeDataSent));
    for (const auto& e : c.log.events())
        if (e.event == comeDataSent) {
            // The event carries back the address given to comWrite and the length, so a caller can
            // tell which of its buffers is done.
            EXPECT_EQ(e.p2, reinterpret_cast<uintptr_t>(text));
            EXPECT_EQ(e.p3, 3u);
        }
    EXPECT_EQ(c.pty.receive(3), (std::vector<uint8_t>{'A', 'T', '\r'}));
}

TEST(Channel, EleventhOutstandingWriteIsRefusedUntilTheNextDataSent) {
    OpenChannel c;
    // Nobody reads the far end, so the first write stays in flight.
    std::vector<uint8_t> big(1 << 20, 'x');
    ASSERT_EQ(comWrite(c.handle, big.data(), big.size()), 0);
    const char small[] = "y";
    // One large write and nine small ones make ten outstanding; the next is the eleventh and must
    // be refused.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(comWrite(c.handle, small, 1), 0) << i;
    EXPECT_EQ(comWrite(c.handle, small, 1), comErrNoResources);
    // No write has been reported as sent yet, so the ten are still outstanding when the refusal
    // comes.
    EXPECT_TRUE(c.log.numbers() == (std::vector<uint32_t>{comeOpened}));

    // Reading has to run on its own thread while this one waits for the events. It takes the bytes
    // of the first ten writes.
    std::thread drain([&] { c.pty.receive(big.size() + 9); });
    ASSERT_TRUE(c.log.waitForEvent(comeDataSent));
    EXPECT_EQ(comWrite(c.handle, small, 1), 0);
    // Ten writes before the refusal and one after it were accepted, which makes eleven sent
    // events; the refused one adds none.
    ASSERT_TRUE(c.log.waitForEvent(comeDataSent, 11));
    drain.join();
    const auto events = c.log.events();
    // Writes are reported in the order they were made, so the first sent event belongs to the
    // large buffer.
    auto first = std::find_if(events.begin(), events.end(),
                              [](const auto& e) { return e.event == comeDataSent; });
    EXPECT_EQ(first->p2, reinterpret_cast<uintptr_t>(big.data()));
    EXPECT_EQ(first->p3, big.size());
}

TEST(Channel, MissingPortGivesNotFoundAndNoCallback) {
    EventLog log;
    // The handle starts out non-null, so the check below proves that a failed open sets it to
    // null.
    ComHandle h = reinterpret_cast<ComHandle>(0x1);
    EXPECT_EQ(comOpen("/dev/ttyDoesNotExist7", "", EventLog::callback,
                      reinterpret_cast<uintptr_t>(&log), &h),
              ENOENT);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(log.events().empty());
}

// EPERM is 1, the number of comAccepted: a refusal that came back as it is read as success.
TEST(Channel, AnOpenTheSystemDoesNotPermitIsRefusedWithItsOwnCode) {
    // The child hands its finding back as a number, with refused as 0. The separate values show
    // which step went wrong, and noFilter tells a system that would not install the filter from a
    // wrong answer of the library.
    enum Outcome { refused, readAsAccepted, handleKept, otherResult, noFilter };
    Pty pty;
    const struct {
        const char* what;
        long syscallNumber;
        std::string port;
    } cases[] = {
        {"a network port's connection", SYS_connect, "rfc2217://127.0.0.1:9"},
        {"a tty's lock", SYS_flock, pty.slavePath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The filter stays for the life of a process, so each case gets its own child and the test
        // process keeps its system calls.
        const int outcome = testing_support::runInChild([&] {
            // The filter must be in place before the open, which is the call that has to meet it.
            if (!forbid(c.syscallNumber))
                return int{noFilter};
            EventLog log;
            ComHandle h = reinterpret_cast<ComHandle>(1);
            const int32_t rc = comOpen(c.port.c_str(), "", EventLog::callback,
                                       reinterpret_cast<uintptr_t>(&log), &h);
            if (rc == comAccepted)
                return int{readAsAccepted};
            if (h != nullptr)
                return int{handleKept};
            return int{rc == comErrNotPermitted ? refused : otherResult};
        });
        EXPECT_EQ(outcome, refused);
    }
    // A caller tells the outcomes apart by number alone, so the code for a refused permission must
    // not equal another result of the library.
    for (const int code : {comOk, comAccepted, comErrBusy, comErrNoResources, comErrNotSupported,
                           comErrNoChannel, comErrUnknownHandle, comErrBadState})
        EXPECT_NE(comErrNotPermitted, code);
    EXPECT_STREQ(strerror(comErrNotPermitted), "Unknown error 4096") << "no errno value";
}

TEST(Channel, BusyPortGivesFiveAndLeavesTheFirstChannelWorking) {
    OpenChannel c;
    EventLog second;
    ComHandle h = nullptr;
    EXPECT_EQ(comOpen(c.pty.slavePath().c_str(), "", EventLog::callback,
                      reinterpret_cast<uintptr_t>(&second), &h),
              comErrBusy);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(second.events().empty());
    // The refused open must not have disturbed the first channel, so bytes are passed both ways.
    // The text is 10 bytes long.
    c.pty.send("still here");
    EXPECT_TRUE(c.log.waitForBytes(10));
    ASSERT_EQ(comWrite(c.handle, "ok", 2), 0);
    EXPECT_EQ(c.pty.receive(2).size(), 2u);
}

TEST(Channel, ATtyAnotherProgramHoldsIsRefusedAndLeftToIt) {
    Pty pty;
    // A line in cooked mode: an open of ours would make it raw.
    termios cooked = pty.settings();
    // Echo and line mode serve as marks: an open that set the line up before finding the holder
    // would clear them.
    cooked.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &cooked), 0);
    {
        // The holder lives as long as this block; the open after the block relies on it being
        // gone.
        const testing_support::HoldingProcess cat(pty.slavePath());
        EventLog log;
        ComHandle h = reinterpret_cast<ComHandle>(1);
        EXPECT_EQ(comOpen(pty.slavePath().c_str(), "", EventLog::callback,
                          reinterpret_cast<uintptr_t>(&log), &h),
                  comErrBusy);
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(log.events().empty());
        EXPECT_TRUE(pty.settings().c_lflag & ECHO) << "the holder's line is left as it was";
    }
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(comOpen(pty.slavePath().c_str(), "", EventLog::callback,
                      reinterpret_cast<uintptr_t>(&log), &h),
              0)
        << "once the holder has gone, the port opens";
    EXPECT_EQ(closeChannel(h), 0);
}

// socat holds the slaves it made beside their masters; the simulator holds its masters. The
// maker of a pty is its owner, not a program using the line; another holder of the slave is.
TEST(Channel, AVirtualSerialLineOpensUnlessAnotherProgramHoldsItsEnd) {
    const std::string sim = std::string(testing_support::runtimeDir()) + "/quenta-sim";
    // The helper processes and the directory last for the whole test. They go in reverse order, so
    // the simulator ends before the directory with its link is removed.
    testing_support::SocatPair socat;
    const testing_support::TempDir simDir;
    const std::string simPty = (simDir / "ttyQ0").string();
    const testing_support::Spawned simulator({sim, "--pty", simPty});
    // The simulator makes its pty some time after it starts, so the name is polled before it is
    // opened.
    ASSERT_TRUE(testing_support::eventually([&] { return testing_support::leadsToTty(simPty); }))
        << "the simulator made no pty";
    {
        SCOPED_TRACE("a socat pair, both ends at once, with bytes through them");
        EventLog logA, logB;
        ComHandle a = nullptr, b = nullptr;
        ASSERT_EQ(comOpen(socat.a.c_str(), "", EventLog::callback,
                          reinterpret_cast<uintptr_t>(&logA), &a),
                  0);
        // The second end is opened while the first is still open: a channel on one end must not
        // make the other look busy.
        ASSERT_EQ(comOpen(socat.b.c_str(), "", EventLog::callback,
                          reinterpret_cast<uintptr_t>(&logB), &b),
                  0);
        ASSERT_TRUE(logA.waitForEvent(comeOpened));
        ASSERT_TRUE(logB.waitForEvent(comeOpened));
        ASSERT_EQ(comWrite(a, "over", 4), 0);
        EXPECT_TRUE(logB.waitForBytes(4));
        EXPECT_EQ(closeChannel(a), 0);
        EXPECT_EQ(closeChannel(b), 0);
    }
    // The ends are first opened without a foreign holder and then with one, so a busy answer comes
    // from the holder and not from the kind of pty.
    const struct {
        const char* what;
        std::string port;
        bool heldByCat;
        int result;
    } cases[] = {
        {"the simulator's pty", simPty, false, 0},
        {"a socat end that cat reads", socat.b, true, comErrBusy},
        {"the simulator's pty that cat reads", simPty, true, comErrBusy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Holds a process only in the cases that ask for one, and lets it go at the end of the
        // round.
        std::optional<testing_support::HoldingProcess> cat;
        if (c.heldByCat)
            cat.emplace(c.port);
        EventLog log;
        ComHandle h = nullptr;
        EXPECT_EQ(
            comOpen(c.port.c_str(), "", EventLog::callback, reinterpret_cast<uintptr_t>(&log), &h),
            c.result);
        if (h != nullptr) {
            EXPECT_EQ(closeChannel(h), 0);
        }
    }
}

TEST(Channel, AProbeOfATtyAnotherProgramHoldsIsRefusedToo) {
    // Only the enumeration may skip the look at /proc, having just looked itself.
    Pty pty;
    const testing_support::HoldingProcess cat(pty.slavePath());
    ComHandle h = reinterpret_cast<ComHandle>(1);
    // A null callback makes this a probe, and the holder still has to be noticed.
    EXPECT_EQ(comOpen(pty.slavePath().c_str(), "", nullptr, 0, &h), comErrBusy);
    EXPECT_EQ(h, nullptr);
}

TEST(Channel, ALongNameOpensTheDeviceItNames) {
    // /dev/serial/by-id names are this long; a name cut to 79 characters named the first pty.
    Pty cut, whole;
    const testing_support::TempDir dir;
    std::string prefix = (dir / "usb-FTDI_FT232R_USB_UART_A50285BI").string();
    // Brings the link's path to exactly 79 characters, padding with zeros where it is shorter. The
    // full name adds 11 and has 90.
    prefix.resize(79, '0');
    const std::string name = prefix + "-if00-port0";
    // Both names lead to a working pty, so an open under the shortened name would succeed as well.
    // Only the bytes sent through the second pty show which one was opened.
    ASSERT_EQ(symlink(cut.slavePath().c_str(), prefix.c_str()), 0);
    ASSERT_EQ(symlink(whole.slavePath().c_str(), name.c_str()), 0);
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(comOpen(name.c_str(), "", EventLog::callback, reinterpret_cast<uintptr_t>(&log), &h),
              0);
    ASSERT_TRUE(log.waitForEvent(comeOpened));
    whole.send("whole");
    ASSERT_TRUE(log.waitForBytes(5));
    EXPECT_EQ(log.received(), (std::vector<uint8_t>{'w', 'h', 'o', 'l', 'e'}));
    EXPECT_EQ(closeChannel(h), 0);
}

TEST(Channel, SomethingThatIsNotATtyIsRefusedAndLeftUntouched) {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char path[] = "/tmp/serwire-notatty-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    struct stat before {};
    stat(path, &before);
    // An ordinary file, a character device that is no terminal, and a directory must all give the
    // same code.
    for (const char* name : {static_cast<const char*>(path), "/dev/null", "/tmp"}) {
        EventLog log;
        ComHandle h = nullptr;
        EXPECT_EQ(comOpen(name, "", EventLog::callback, reinterpret_cast<uintptr_t>(&log), &h),
                  ENOTTY)
            << name;
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(log.events().empty());
    }
    struct stat after {};
    stat(path, &after);
    // The 4 bytes are still there and the modification time has not moved, so nothing was written
    // or truncated.
    EXPECT_EQ(after.st_size, 4);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    unlink(path);
}

TEST(Channel, CloseInsideTheCallbackIsRefusedAndALaterCloseWorks) {
    OpenChannel c;
    std::atomic<int> insideResult{-1};
    // The hook runs inside the library's callback. The value -1 means that no close has been tried
    // yet, so just the first data event tries one.
    c.log.setHook([&](const testing_support::Event& e) {
        if (e.event == comeDataReceived && insideResult.load() == -1)
            insideResult = comClose(c.handle);
    });
    c.pty.send("x");
    ASSERT_TRUE(c.log.waitForEvent(comeDataReceived));
    EXPECT_EQ(insideResult.load(), comErrBadState);
    // The refused close still has an effect: the channel takes no more writes, and the handle
    // stays known until a later close succeeds.
    EXPECT_EQ(comWrite(c.handle, "a", 1), comErrBadState) << "the channel is closing";
    EXPECT_EQ(closeChannel(c.handle), 0);
    EXPECT_TRUE(c.log.waitForEvent(comeClosed));
    c.handle = nullptr;
}

TEST(Channel, CloseFromAnotherThreadWhileTheCallbackRunsIsRefusedThenWorks) {
    OpenChannel c;
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    // Two promises fix the order: the callback reports that it has started and then blocks until
    // the main thread has made its close attempt. A promise can be set only once, which holds
    // because a single byte gives a single data event.
    c.log.setHook([&](const testing_support::Event& e) {
        if (e.event == comeDataReceived) {
            entered.set_value();
            releaseFuture.wait();
        }
    });
    c.pty.send("x");
    entered.get_future().wait();
    // Calls comClose directly, because the immediate answer is what counts while the callback is
    // still blocked.
    EXPECT_EQ(comClose(c.handle), comErrBadState);
    release.set_value();
    ASSERT_TRUE(c.log.waitForEvent(comeDataReceived));
    // The hook refers to locals of this test, so it is taken out once its work is done.
    c.log.setHook(nullptr);
    EXPECT_EQ(closeChannel(c.handle), 0);
    c.handle = nullptr;
}

TEST(Channel, LinePropertiesChangeThePortsTermios) {
    OpenChannel c;
    EXPECT_EQ(c.setProperty(propBaudRate, 57600), 0);
    termios t = c.pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B57600);
    EXPECT_TRUE(t.c_cflag & CRTSCTS) << "every line change sets hardware handshake";
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    EXPECT_EQ(c.setProperty(propStopBits, 2), 0);
    t = c.pty.settings();
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // A change of one setting must keep the others: the rate set earlier is still there after the
    // stop bits change.
    EXPECT_EQ(cfgetospeed(&t), B57600);

    // A count of 3 is accepted without an error and the line keeps its 2 stop bits, so a result of
    // 0 does not prove that the line changed.
    EXPECT_EQ(c.setProperty(propStopBits, 3), 0) << "an odd count keeps the stop bits";
    EXPECT_TRUE(c.pty.settings().c_cflag & CSTOPB);
    EXPECT_EQ(c.setProperty(propStopBits, 1), 0);
    EXPECT_FALSE(c.pty.settings().c_cflag & CSTOPB);

    EXPECT_EQ(c.setProperty(propBaudRate, 115200), 0);
    t = c.pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    // Raw mode holds through every change: data must stay untouched.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
}

TEST(Channel, ARefusedLineSettingLeavesTheEarlierOnesAndTheNextChangeWorks) {
    const struct {
        const char* what;
        uint32_t property;
        int32_t value;
    } refusedValues[] = {
        {"no rate", propBaudRate, 0},
        {"4 data bits", propByteSize, 4},
        {"a parity above 4", propParity, 7},
    };
    for (const auto& r : refusedValues) {
        SCOPED_TRACE(r.what);
        // A new channel for each value keeps one refusal from influencing the next.
        OpenChannel c;
        ASSERT_EQ(c.setProperty(propBaudRate, 57600), 0);
        EXPECT_NE(c.setProperty(r.property, r.value), 0);
        termios t = c.pty.settings();
        EXPECT_EQ(cfgetospeed(&t), B57600) << "the earlier settings stay in force";
        EXPECT_FALSE(t.c_cflag & CSTOPB);
        // A line change writes the other wanted settings too. If the refused value had been kept
        // among them, this change would fail as well.
        ASSERT_EQ(c.setProperty(propStopBits, 2), 0) << "another setting changes as asked";
        t = c.pty.settings();
        EXPECT_TRUE(t.c_cflag & CSTOPB);
        EXPECT_EQ(cfgetospeed(&t), B57600);
        EXPECT_EQ(c.setProperty(propBaudRate, 19200), 0);
        t = c.pty.settings();
        EXPECT_EQ(cfgetospeed(&t), B19200);
    }
}

TEST(Channel, SettingsTextTakesEffectOnlyWithTheFirstLineProperty) {
    Pty pty;
    termios t = pty.settings();
    // 38400 is a rate the settings text does not ask for, so finding it after the open shows that
    // the text has not been applied yet.
    cfsetospeed(&t, B38400);
    cfsetispeed(&t, B38400);
    tcsetattr(pty.master(), TCSANOW, &t);
    EventLog log;
    ComHandle h = nullptr;
    ASSERT_EQ(comOpen(pty.slavePath().c_str(), "BAUDRATE=9600 stopbits=2 eventMask=497",
                      EventLog::callback, reinterpret_cast<uintptr_t>(&log), &h),
              0);
    ASSERT_TRUE(log.waitForEvent(comeOpened));
    t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    // Any line property writes all four wanted settings.
    int32_t bits = 8;
    // The length of 1 hands over a single byte of the value, which is 8 on a little-endian
    // machine, so the property must accept fewer than 4 bytes.
    EXPECT_EQ(comSetProperty(h, propByteSize, &bits, 1), 0);
    t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // eventMask 0x1F1 also refreshes the modem status per chunk: no extra event.
    pty.send("abc");
    ASSERT_TRUE(log.waitForBytes(3));
    EXPECT_EQ(log.numbers(), (std::vector<uint32_t>{comeOpened, comeDataReceived}));
    EXPECT_EQ(closeChannel(h), 0);
}

TEST(Channel, BaudRatesBeyondTheStandardOnes) {
    OpenChannel c;
    EXPECT_EQ(c.setProperty(propBaudRate, 250000), 0);
    // This rate has no constant to compare with, so the test passes a byte instead of reading the
    // speed back.
    c.pty.send("z");
    EXPECT_TRUE(c.log.waitForBytes(1)) << "the port still works at an odd rate";
    EXPECT_NE(c.setProperty(propBaudRate, 0), 0) << "no rate is no rate";
}

TEST(Channel, PropertyCallsAndHandles) {
    OpenChannel first;
    // A second channel shows that the null handle reaches the first one and leaves this one alone.
    OpenChannel second;
    const int32_t rate = 19200;
    // A null handle means the channel opened first.
    EXPECT_EQ(comSetProperty(nullptr, propBaudRate, &rate, 4), 0);
    termios t = first.pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    t = second.pty.settings();
    EXPECT_NE(cfgetospeed(&t), B19200);

    // A recognisable value, to show that the call leaves the caller's buffer as it was although it
    // returns 0.
    uint32_t value = 0xDEADBEEF;
    uint32_t length = 4;
    EXPECT_EQ(comGetProperty(first.handle, propBaudRate, &value, &length), 0);
    EXPECT_EQ(value, 0xDEADBEEF) << "a serial channel reports no values";
    EXPECT_EQ(length, 4u);
    // With a null handle, property 0 is answered by the library itself; the line below shows that
    // another property is not.
    EXPECT_EQ(comGetProperty(nullptr, 0, &value, &length), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(comGetProperty(nullptr, propBaudRate, &value, &length), comErrUnknownHandle);
    // The length says how much room the caller has. The value needs 4 bytes, so 2 must be refused.
    length = 2;
    EXPECT_NE(comGetProperty(nullptr, 0, &value, &length), 0) << "a buffer too small";

    // An id without a meaning here is accepted with 0, so callers cannot use the result to find
    // out which properties exist.
    EXPECT_EQ(first.setProperty(99, 1), 0);
    EXPECT_EQ(first.setProperty(propDtr, 1), 0) << "a pty has no lines; still 0";
    EXPECT_EQ(first.setProperty(propRts, 0), 0);
    for (uint32_t op = 64; op <= 68; ++op)
        EXPECT_EQ(comCallControl(first.handle, op, 0), comErrNotSupported) << op;

    // A non-null pointer that comOpen did not return. The library has to recognise it as foreign
    // before using it as a channel.
    const auto bogus = reinterpret_cast<ComHandle>(&value);
    EXPECT_EQ(comClose(bogus), comErrUnknownHandle);
    EXPECT_EQ(comWrite(bogus, "x", 1), comErrUnknownHandle);
    EXPECT_EQ(comSetProperty(bogus, propBaudRate, &rate, 4), comErrUnknownHandle);
    EXPECT_EQ(comGetProperty(bogus, propBaudRate, &value, &length), comErrUnknownHandle);
    EXPECT_EQ(comCallControl(bogus, 64, 0), comErrUnknownHandle);
    // The null handle stands for the first channel when setting a property, but not when writing.
    EXPECT_EQ(comWrite(nullptr, "x", 1), comErrUnknownHandle);
}

TEST(Channel, NullHandlePropertyWithNoChannelOpenIsUnknown) {
    const int32_t rate = 9600;
    // Relies on the tests that ran earlier in this process having closed their channels, or the
    // null handle would find one.
    EXPECT_EQ(comSetProperty(nullptr, propBaudRate, &rate, 4), comErrUnknownHandle);
}

TEST(Channel, HangUpIsAnUnplugAndEndsTheChannelsThreads) {
    // Counted before the open, so the later checks compare with the state without this channel.
    const int idle = testing_support::channelThreadCount();
    OpenChannel c;
    EXPECT_GT(testing_support::channelThreadCount(), idle);
    c.pty.closeMaster();
    ASSERT_TRUE(c.log.waitForEvent(comeClosed));
    // The unplug event comes before the closed one, and both arrive without a call to close.
    EXPECT_EQ(c.log.numbers(), (std::vector<uint32_t>{comeOpened, comeAdapterPlugout, comeClosed}));
    // Both threads end: nothing is left to spin on the dead port.
    EXPECT_TRUE(testing_support::awaitChannelThreads(idle));
    // The handle outlives the port: calls still find the channel, and the owner has to close it to
    // give it up.
    EXPECT_EQ(comWrite(c.handle, "x", 1), comErrBadState);
    EXPECT_EQ(closeChannel(c.handle), 0);
    EXPECT_EQ(EventLog::countOf(c.log.events(), comeClosed), 1u) << "closed only once";
    c.handle = nullptr;
}

TEST(Channel, ProbeModeStartsNoThreadsAndRaisesNoEvents) {
    Pty pty;
    const int idle = testing_support::channelThreadCount();
    ComHandle h = nullptr;
    ASSERT_EQ(comOpen(pty.slavePath().c_str(), "", nullptr, 0, &h), 0);
    EXPECT_EQ(testing_support::channelThreadCount(), idle);
    // A probe has no thread to carry out a write, so writing is refused as a bad state; the handle
    // itself is known.
    EXPECT_EQ(comWrite(h, "x", 1), comErrBadState);
    const termios before = pty.settings();
    EXPECT_EQ(comClose(h), 0);
    const termios after = pty.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag) << "a probe changes nothing";
}

TEST(Channel, CallsRacingACloseOnAnotherThreadNeverTouchAGoneChannel) {
    // Where the close falls among the calls is a matter of timing, so fifty rounds give it many
    // chances to land in different places.
    for (int round = 0; round < 50; ++round) {
        Pty pty;
        EventLog log;
        ComHandle h = nullptr;
        ASSERT_EQ(comOpen(pty.slavePath().c_str(), "", EventLog::callback,
                          reinterpret_cast<uintptr_t>(&log), &h),
                  0);
        ASSERT_TRUE(log.waitForEvent(comeOpened));
        std::atomic<bool> closed{false};
        std::thread caller([&] {
            static const char byte = 'x';
            const int32_t rate = 9600;
            // Every answer is one of these until the handle is gone, then unknown; a write
            // that meets the port just as it closes gets the system's "bad descriptor".
            for (int i = 0; i < 2000 && !closed.load(); ++i) {
                const int w = comWrite(h, &byte, 1);
                EXPECT_TRUE(w == 0 || w == comErrNoResources || w == comErrBadState ||
                            w == comErrUnknownHandle || w == EBADF)
                    << w;
                // The result is ignored because it depends on whether the close came first; the
                // call must merely return without harm.
                comSetProperty(h, propBaudRate, &rate, 4);
            }
        });
        // Empties the far end so that writes can finish. It stops after 1 MiB, or when the 200 ms
        // limit applies.
        std::thread drain([&] { pty.receive(1 << 20, std::chrono::milliseconds(200)); });
        EXPECT_EQ(closeChannel(h), 0);
        // Set after the close has returned, so the caller may still use the handle once it is
        // gone, which is the case under test.
        closed = true;
        // Both threads use locals of this round and must end before those are destroyed.
        caller.join();
        drain.join();
        EXPECT_EQ(comWrite(h, "x", 1), comErrUnknownHandle);
    }
}

TEST(Channel, AReadIntervalOfZeroHandsOverEachReadAtOnce) {
    OpenChannel c;
    // Values outside the range are refused with EINVAL and not clamped: -1 below it and 5000 above
    // it.
    EXPECT_EQ(c.setProperty(propReadInterval, -1), EINVAL);
    EXPECT_EQ(c.setProperty(propReadInterval, 5000), EINVAL);
    EXPECT_EQ(c.setProperty(propReadInterval, 0), 0);
    std::vector<uint8_t> burst(3000);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<uint8_t>(i * 13);
    c.pty.send(burst.data(), burst.size());
    ASSERT_TRUE(c.log.waitForBytes(burst.size()));
    EXPECT_EQ(c.log.received(), burst) << "shorter chunks, the same bytes";
    for (const auto& e : c.log.events()) {
        if (e.event == comeDataReceived) {
            // Handing over at once makes chunks smaller, and the upper limit of 1024 stays.
            EXPECT_LE(e.p3, 1024u);
        }
    }
    EXPECT_EQ(c.setProperty(propReadInterval, 10), 0);
}

// A caller about to judge a time-out has the receive thread hand over what the port holds
// first. Here the receive thread is held in a callback while more bytes reach the port; it is
// let go once the caller has returned, or (where the caller waits long enough) a while after
// the caller has asked.
TEST(Channel, DeliverPendingReturnsOnceWhatThePortHeldIsDelivered) {
    struct Case {
        const char* what;
        int32_t wait;
        bool letGoFirst; // a while after it began to hold, else only once the caller returned
        int result;
        // What the log holds when the call returns. The log takes an event in only after the hook
        // has returned, so in the second case even the held "a" is missing.
        std::string deliveredOnReturn;
    };
    // In the first case the hook lets go after 300 ms, well within the 5000 ms wait, so both bytes
    // are there. In the second the hook holds until the call is back, so the 50 ms run out.
    const Case cases[] = {
        {"the receive thread gets to it in time", 5000, true, 0, "ab"},
        {"held longer than the caller waits", 50, false, ETIMEDOUT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenChannel channel;
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false, returned = false;
        channel.log.setHook([&](const testing_support::Event& e) {
            std::unique_lock lock(mutex);
            // The first data event sets the flag and is held; the one carrying "b" finds the flag
            // set and passes straight through.
            if (e.event != comeDataReceived || holding)
                return;
            holding = true;
            changed.notify_all();
            const auto isBack = [&] {
                return returned;
            };
            // Waiting gives up the mutex, so the main thread can read the flag and later set the
            // other one.
            if (c.letGoFirst)
                changed.wait_for(lock, std::chrono::milliseconds(300), isBack);
            else
                changed.wait(lock, isBack);
        });
        channel.pty.send("a");
        {
            std::unique_lock lock(mutex);
            // The second byte may be sent only once the hook is holding, or both bytes could
            // arrive in one chunk. The limit of 10 seconds keeps a lost event from hanging the
            // test.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
        }
        channel.pty.send("b"); // waits in the port behind the held callback
        const int rc = channel.setProperty(propDeliverPending, c.wait);
        // Read before the hook is let go, or the second case could already see bytes that arrived
        // after the call returned.
        const std::vector<uint8_t> delivered = channel.log.received();
        {
            std::lock_guard lock(mutex);
            returned = true;
        }
        changed.notify_all();
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(std::string(delivered.begin(), delivered.end()), c.deliveredOnReturn);
        // A time-out loses nothing: after the release both bytes arrive in their order.
        ASSERT_TRUE(channel.log.waitForBytes(2));
        EXPECT_EQ(channel.log.received(), (std::vector<uint8_t>{'a', 'b'}));
        // The hook uses the mutex and the condition, which are destroyed before the channel, so it
        // is removed first.
        channel.log.setHook(nullptr);
    }
}

// Nothing to wait for: on the receive thread itself (it would wait for itself), and on a
// channel whose port has gone.
TEST(Channel, DeliverPendingAnswersAtOnceWhereNothingCanCome) {
    OpenChannel channel;
    // Both values lie outside the allowed waits and are refused before any waiting starts.
    EXPECT_EQ(channel.setProperty(propDeliverPending, -1), EINVAL);
    EXPECT_EQ(channel.setProperty(propDeliverPending, 10001), EINVAL);
    std::atomic<int> inside{-1};
    channel.log.setHook([&](const testing_support::Event& e) {
        if (e.event == comeDataReceived && inside.load() == -1)
            inside = channel.setProperty(propDeliverPending, 5000);
    });
    channel.pty.send("x");
    ASSERT_TRUE(channel.log.waitForBytes(1));
    // The answer is 0 and not a time-out, so a callback may make this call without blocking its
    // own thread.
    EXPECT_EQ(inside.load(), 0);
    channel.log.setHook(nullptr);
    channel.pty.closeMaster();
    ASSERT_TRUE(channel.log.waitForEvent(comeClosed));
    // A port that has gone has nothing left to deliver, which counts as done and not as an error.
    EXPECT_EQ(channel.setProperty(propDeliverPending, 5000), 0);
}
