// The library's classes from inside: settings text, lists and the work thread.
#include "SafeList.h"
#include "SerialChannelPosix.h"
#include "WorkThread.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

using namespace serwire;

namespace {

// Stores the text and then parses the stored copy rather than the argument, so a case sees
// whatever the storing step did to the text, such as cutting it.
struct ParsedChannel : CSerialChannelPosix {
    void parseText(const char* text) {
        setSettingsText(text);
        parse(settingsText());
    }
};

// The numbers are the channel's whole state after parsing, so a setting the text does not name
// must show its default: 115200, 0, 0, 8 and 0x1F0.
struct ParseCase {
    const char* text;
    uint32_t baudRate, parity, stopBits, byteSize, eventMask;
};

} // namespace

TEST(SettingsText, OptionsSetTheWantedLineSettings) {
    // The cases also fix how numbers are read: 497 is decimal for 0x1F1, 57600abc stops at the
    // first letter, +3 gives 3, and a key without a value sets 0 instead of keeping the default
    // 115200.
    const ParseCase cases[] = {
        {"", 115200, 0, 0, 8, 0x1F0},
        {"baudrate=9600 parity=2", 9600, 2, 0, 8, 0x1F0},
        {"BAUDRATE=9600 stopbits=2 eventMask=497", 9600, 0, 2, 8, 0x1F1},
        // A blank after "=" ends the value; "9600" is then a key without value.
        {"baudrate= 9600", 0, 0, 0, 8, 0x1F0},
        {"COM3", 115200, 0, 0, 8, 0x1F0},
        {" \tbytesize=7\tparity=1  ", 115200, 1, 0, 7, 0x1F0},
        {"baudrate", 0, 0, 0, 8, 0x1F0},
        {"baudrate=57600abc eventmask=+3", 57600, 0, 0, 8, 3},
        {"=5 parity=x", 115200, 0, 0, 8, 0x1F0},
        {"baudrate =19200", 19200, 0, 0, 8, 0x1F0},
        {"speed=9600 STOPBITS=1", 115200, 0, 1, 8, 0x1F0},
    };
    for (const auto& c : cases) {
        // A new channel for each case, so that a setting from one text cannot pass for the default
        // in the next.
        ParsedChannel ch;
        ch.parseText(c.text);
        EXPECT_EQ(ch.baudRate(), c.baudRate) << c.text;
        EXPECT_EQ(ch.parity(), c.parity) << c.text;
        EXPECT_EQ(ch.stopBits(), c.stopBits) << c.text;
        EXPECT_EQ(ch.byteSize(), c.byteSize) << c.text;
        EXPECT_EQ(ch.eventMask(), c.eventMask) << c.text;
    }
}

TEST(SettingsText, IsCutTo127Characters) {
    ParsedChannel ch;
    // 116 blanks and the 13 characters of the option make 129, two more than are kept, so the
    // stored text ends in "baudrate=96".
    const std::string text = std::string(116, ' ') + "baudrate=9600";
    ch.setSettingsText(text.c_str());
    EXPECT_EQ(std::string(ch.settingsText()).size(), 127u);
    // The text is copied first, so that storing it cannot read from the buffer it is writing,
    // should settingsText() point into it.
    ch.parseText(std::string(ch.settingsText()).c_str());
    EXPECT_EQ(ch.baudRate(), 96u) << "the value was cut after two digits";
    ch.setSettingsText(nullptr);
    EXPECT_STREQ(ch.settingsText(), "");
}

namespace {

// Counts destructions through a pointer, because the count must still be readable after the item
// is gone; the counter has to outlive the list.
struct Counted : _listitem {
    explicit Counted(int* counter) : destroyed(counter) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

} // namespace

TEST(SafeList, KeepsOrderAndDestroysWhatItOwns) {
    int destroyed = 0;
    {
        // The inner block ends the list's life before the last count is checked.
        CSafeList list;
        auto* a = new Counted(&destroyed);
        auto* b = new Counted(&destroyed);
        auto* c = new Counted(&destroyed);
        EXPECT_FALSE(list._insertTail(nullptr));
        EXPECT_TRUE(list._insertTail(a));
        EXPECT_TRUE(list._insertTail(b));
        EXPECT_TRUE(list._insertTail(c));
        EXPECT_EQ(list.count(), 3u);
        EXPECT_FALSE(list._insertHead(a)) << "head insertion does not exist";
        EXPECT_TRUE(list.contains(b));

        // Removing an item hands it back alive: b and later a are taken out, still counted as not
        // destroyed, and inserted again further down. Without that second insertion the test would
        // have to delete them itself.
        EXPECT_TRUE(list.remove(b));
        EXPECT_FALSE(list.contains(b));
        EXPECT_FALSE(list.remove(b)) << "an item not in the list is left alone";
        EXPECT_EQ(list.count(), 2u);
        EXPECT_EQ(list.removeHead(), a);
        EXPECT_EQ(list.headAs<Counted>(), c);
        EXPECT_TRUE(list._insertTail(a));
        EXPECT_TRUE(list._insertTail(b));
        // The list holds c, a, b here. Taking out a from the middle destroys it at once and must
        // leave c before b.
        EXPECT_TRUE(list.removeAndDestroy(a));
        EXPECT_EQ(destroyed, 1);
        std::vector<_listitem*> order;
        list.forEach([&](_listitem* i) { order.push_back(i); });
        EXPECT_EQ(order, (std::vector<_listitem*>{c, b}));
    }
    EXPECT_EQ(destroyed, 3) << "the list destroys the rest with itself";

    CSafeList empty;
    EXPECT_EQ(empty.removeHead(), nullptr);
}

namespace {

// The thread waits on two handles: index 0 is the stop signal that the base class brings, index 1
// is work_. A poke sets work_, the base calls onEvent on its thread, and waitHandled lets the test
// wait for the count.
class CountingThread : public CWorkThread {
public:
    CountingThread() : work_(Event::Reset::automatic) {}
    // The thread must end here, while the events, the mutex and this class's onEvent still exist;
    // by the time the base destructor runs they are gone.
    ~CountingThread() override { joinForDestruction(); }

    using CWorkThread::start;
    int start() {
        // A stop leaves just the stop signal registered, so work_ has to be added again before a
        // restart. After a stop that timed out it is still registered and must not be added twice.
        if (handleCount() == 1)
            addHandle(&work_);
        return CWorkThread::start(0);
    }
    void poke() { work_.set(); }
    void onEvent(int index) override {
        // A promise can be fulfilled just once, so block_ suits a single event per object; a
        // second blocked one would throw.
        if (index == 1 && block_.load()) {
            entered_.set_value();
            release_.get_future().wait();
        }
        handled_.fetch_add(1);
        // The count changes outside the lock, but taking the lock before notifying means a waiter
        // that has just found the count too low is already asleep and gets the wake-up.
        std::lock_guard lock(m_);
        cv_.notify_all();
    }
    void beforeWait() override {}

    // n counts from the object's construction, not from the last start, which is why the wait
    // after a restart asks for 2.
    bool waitHandled(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_.load() >= n; });
    }

    Event work_;
    std::atomic<int> handled_{0};
    std::atomic<bool> block_{false};
    std::promise<void> entered_;
    std::promise<void> release_;
    std::mutex m_;
    std::condition_variable cv_;
};

} // namespace

TEST(WorkThread, HandlesEventsStopsAndStartsAgain) {
    CountingThread t;
    EXPECT_EQ(t.stop(200), 0) << "never started";
    EXPECT_EQ(t.handleCount(), 1);
    ASSERT_EQ(t.start(), 0);
    EXPECT_EQ(t.handleCount(), 2);
    t.poke();
    ASSERT_TRUE(t.waitHandled(1));
    EXPECT_EQ(t.stop(1000), 0);
    EXPECT_FALSE(t.hasThread());
    EXPECT_EQ(t.handleCount(), 1) << "only the stop signal is left";

    ASSERT_EQ(t.start(), 0) << "a new thread with new events";
    t.poke();
    ASSERT_TRUE(t.waitHandled(2));
    EXPECT_EQ(t.stop(1000), 0);
}

TEST(WorkThread, AStopSignalWithoutStopIsIgnored) {
    CountingThread t;
    ASSERT_EQ(t.start(), 0);
    t.signalStop();
    t.poke();
    ASSERT_TRUE(t.waitHandled(1)) << "still running after a bare stop signal";
    EXPECT_FALSE(t.threadEnded());
    t.stop(1000);
}

TEST(WorkThread, StopReturnsAfterTheTimeoutWhileAHandlerIsBusy) {
    CountingThread t;
    t.block_ = true;
    ASSERT_EQ(t.start(), 0);
    t.poke();
    // The handler must be inside its wait before stop is called; otherwise the thread could end in
    // time and there would be no timeout to see.
    t.entered_.get_future().wait();
    // The result is 0 even though the thread still runs; abandoned() is what tells the two
    // outcomes apart.
    EXPECT_EQ(t.stop(200), 0);
    EXPECT_TRUE(t.abandoned());
    EXPECT_FALSE(t.threadEnded());
    EXPECT_EQ(t.start(), EBUSY) << "the old thread still owns the events";
    // The handler has to be let go before the join, which would otherwise wait for it without end.
    t.release_.set_value();
    // The handler returns, sees the stop request and ends; the object outlived it.
    t.joinForDestruction();
    EXPECT_TRUE(t.threadEnded());
    EXPECT_EQ(t.handled_.load(), 1);
}

namespace {

struct OpenedChannel : CSerialChannelPosix {
    static void ignore(uintptr_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}
    explicit OpenedChannel(const std::string& path) { result = open(path.c_str(), ignore, 0); }
    ~OpenedChannel() override { close(); }
    int result;
};

} // namespace

TEST(Handshake, ModesMapOntoTermios) {
    struct Case {
        uint32_t mode;
        int result;
        bool crtscts, ixon, ixoff;
    };
    // The modes run on one open port, so each must also clear what the one before it set: mode 1
    // drops CRTSCTS and mode 2 drops IXON and IXOFF.
    const Case cases[] = {
        {0, 0, true, false, false},
        {1, 0, false, true, true},
        {2, 0, false, false, false},
    };
    testing_support::Pty pty;
    OpenedChannel ch(pty.slavePath());
    ASSERT_EQ(ch.result, 0);
    for (const auto& c : cases) {
        EXPECT_EQ(ch.saSetupHandShakeMode(c.mode), c.result) << c.mode;
        const termios t = pty.settings();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts) << c.mode;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << c.mode;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff) << c.mode;
    }
    const termios before = pty.settings();
    EXPECT_EQ(ch.saSetupHandShakeMode(3), static_cast<int>(0x80070057u));
    const termios after = pty.settings();
    EXPECT_EQ(before.c_cflag, after.c_cflag) << "an unknown mode leaves the port alone";
    EXPECT_EQ(before.c_iflag, after.c_iflag);
}

TEST(Handshake, SingleFieldSettersChangeOneThing) {
    testing_support::Pty pty;
    OpenedChannel ch(pty.slavePath());
    ASSERT_EQ(ch.result, 0);
    EXPECT_EQ(ch.setXonChar(0x01), 0);
    EXPECT_EQ(ch.setXoffChar(0x02), 0);
    EXPECT_EQ(ch.setOutX(1), 0);
    termios t = pty.settings();
    EXPECT_EQ(t.c_cc[VSTART], 0x01);
    EXPECT_EQ(t.c_cc[VSTOP], 0x02);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_FALSE(t.c_iflag & IXOFF);
    // 3 has its lowest bit set and turns IXOFF on; 2 has it clear, so the next call turns off the
    // IXON that setOutX(1) set above.
    EXPECT_EQ(ch.setInX(3), 0) << "only the lowest bit counts";
    EXPECT_EQ(ch.setOutX(2), 0);
    t = pty.settings();
    EXPECT_TRUE(t.c_iflag & IXOFF);
    EXPECT_FALSE(t.c_iflag & IXON);
    EXPECT_EQ(ch.setOutxCtsFlow(1), 0);
    EXPECT_TRUE(pty.settings().c_cflag & CRTSCTS);
    EXPECT_EQ(ch.setOutxCtsFlow(0), 0);
    EXPECT_EQ(ch.setRtsControl(1), 0);
    EXPECT_FALSE(pty.settings().c_cflag & CRTSCTS);
}

TEST(Handshake, SettersOnAClosedPortReturnTheError) {
    ParsedChannel ch;
    EXPECT_EQ(ch.setXonChar(0x11), EBADF);
    EXPECT_EQ(ch.saSetupHandShakeMode(0), EBADF);
    EXPECT_NE(ch.setBaudRate(9600), 0);
    EXPECT_EQ(ch.baudRate(), 9600u) << "the wanted rate is kept although the port did not take it";
}
