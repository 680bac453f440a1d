// Port names, enumeration on a made-up system tree, and the plug-signal state table.
#include "ComInterface.h"
#include "SerialChannelPosix.h"
#include "platform/PlugMonitor.h"
#include "serial_library/PortEnumeration.h"
#include "serial_library/PortNames.h"
#include "support/EventLog.h"
#include "support/HoldingProcess.h"
#include "support/Pty.h"
#include "support/TempDir.h"
#include "support/TraceLines.h"
#include "trace/Trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace serwire;
namespace fs = std::filesystem;

TEST(PortNameRules, FixedRuleMapAndPassThrough) {
    // Two of the six lines yield an entry. COM9 keeps its target although blanks surround the
    // equals sign and a comment follows it. COM300 is dropped for its number, since its target is
    // absolute like COM7's, and COM2 for its empty target.
    const auto map = parsePortMap("COM7=/dev/ttyUSB3\n"
                                  "garbage line\n"
                                  "COM9 = rfc2217://127.0.0.1:7001 # network\n"
                                  "COM10=ttyUSB1\n" // relative: ignored
                                  "COM300=/dev/ttyS1\n"
                                  "COM2=\n");
    ASSERT_EQ(map.size(), 2u);
    // The last argument of resolvePortName, "/d" here, shows where a result came from: the fixed
    // rule puts it in front, while map targets and names passed through stay as written. The rule
    // subtracts the first number of a range: COM48 gives 48 - 33 = 15, hence ttyUSB15. COM7 would
    // be ttyS6 by that rule, so the map wins; COM10 falls back to 10 - 1 = 9 because its map line
    // was ignored. An empty result means the name is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/d/ttyS0"},
        {"COM32", "/d/ttyS31"},
        {"COM33", "/d/ttyUSB0"},
        {"COM48", "/d/ttyUSB15"},
        {"COM49", "/d/ttyACM0"},
        {"COM64", "/d/ttyACM15"},
        {"\\\\.\\COM12", "/d/ttyS11"},
        {"com3", "/d/ttyS2"},
        {"COM7", "/dev/ttyUSB3"},
        {"COM9", "rfc2217://127.0.0.1:7001"},
        {"COM10", "/d/ttyS9"},
        {"/dev/pts/4", "/dev/pts/4"},
        {"rfc2217://h:1", "rfc2217://h:1"},
        {"COM65", ""},
        {"COM0", ""},
        {"COM7x", ""},
        {"COM+1", ""},
        {"ttyUSB0", ""},
        {"../../etc/passwd", ""},
        {"", ""},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(resolvePortName(name, map, "/d"), want) << name;
    // Numbers from 10 up carry the device prefix, which is why the expected lists further down mix
    // both spellings.
    EXPECT_EQ(comPortName(9), "COM9");
    EXPECT_EQ(comPortName(10), "\\\\.\\COM10");
    // The reverse of the rule: 33 + 3 = 36. ttyUSB16 would come to 49, which already belongs to
    // ttyACM0, so it gets no number.
    EXPECT_EQ(fixedRuleNumber("ttyUSB3"), 36);
    EXPECT_FALSE(fixedRuleNumber("ttyUSB16"));
    EXPECT_FALSE(fixedRuleNumber("ttyAMA0"));
}

namespace {

// A system tree with an FTDI adapter, a UART, a missing UART, a modem held by another
// program, consoles, and a port map with a network port and a pty.
class FakeSystem : public ::testing::Test {
protected:
    void SetUp() override {
        roots.sysfs = root + "/sys";
        roots.dev = root + "/dev";
        // The real /proc is used because the programs holding ports in these tests are real
        // processes.
        roots.proc = "/proc";
        roots.portMap = root + "/ports";
        fs::create_directories(roots.dev);
        // The product, manufacturer and serial files lie two directories above the one the tty's
        // device link points to, so they are found only by climbing from there.
        addTty("ttyUSB0", "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", &usb);
        write("devices/pci0000:00/usb1/1-1/product", "FT232R USB UART\n");
        write("devices/pci0000:00/usb1/1-1/manufacturer", "FTDI");
        write("devices/pci0000:00/usb1/1-1/serial", "A50285BI");
        addTty("ttyS0", "devices/platform/serial8250/tty/ttyS0", &uart);
        write("class/tty/ttyS0/type", "4");
        addTty("ttyS1", "devices/platform/serial8250/tty/ttyS1", nullptr);
        write("class/tty/ttyS1/type", "0"); // listed by the driver, no UART behind it
        addTty("ttyS2", "devices/platform/serial8250/tty/ttyS2", nullptr);
        write("class/tty/ttyS2/type", "4"); // a UART with no device node
        // This adapter has an idVendor but no product text, which leads to the generic friendly
        // name "USB Serial Device".
        addTty("ttyACM0", "devices/pci0000:00/usb2/2-1/2-1:1.0/tty/ttyACM0", &modem);
        write("devices/pci0000:00/usb2/2-1/idVendor", "1234");
        // Neither of these gets a device link, and neither may appear among the ports found.
        fs::create_directories(roots.sysfs + "/class/tty/console");
        fs::create_directories(roots.sysfs + "/class/tty/tty0");
        // The temporary stream is closed at the end of the statement, so the map is complete on
        // disk before a test reads it. COM20 leads straight to a pty's node, outside the made-up
        // dev directory.
        std::ofstream(roots.portMap)
            << "COM9=rfc2217://127.0.0.1:7001\nCOM20=" << mapped.slavePath() << "\n";
        // The holder opens the pty's node, not the ttyACM0 link, so finding it by the link's name
        // requires the link to be resolved.
        holder = std::make_unique<testing_support::HoldingProcess>(modem.slavePath());
        traceLog.emplace();
    }
    // Matches any part of a captured line. Tests call this several times in a row and rely on
    // earlier calls leaving the lines in place; the capture must be running.
    bool traced(const std::string& text) {
        for (const auto& l : traceLog->taken())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    void TearDown() override {
        holder.reset();
        traceLog.reset();
    }
    // Takes a path relative to the sysfs root and creates the missing directories, so attributes
    // can be written in any order relative to addTty.
    void write(const std::string& sysPath, const std::string& text) {
        const fs::path p = roots.sysfs + "/" + sysPath;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Builds the two views a tty has: its device directory and a class entry whose device link
    // points there. A null pty leaves out the node under dev, which gives a port that is listed
    // but cannot be opened.
    void addTty(const std::string& name, const std::string& deviceDir, testing_support::Pty* pty) {
        fs::create_directories(roots.sysfs + "/" + deviceDir);
        fs::create_directories(roots.sysfs + "/class/tty/" + name);
        fs::create_directory_symlink(roots.sysfs + "/" + deviceDir,
                                     roots.sysfs + "/class/tty/" + name + "/device");
        if (pty != nullptr)
            fs::create_symlink(pty->slavePath(), roots.dev + "/" + name);
    }

    // Must stay declared before root, which is initialised from its path.
    testing_support::TempDir dir;
    const std::string root = dir.path().string();
    std::optional<testing_support::TraceLines> traceLog;
    SystemRoots roots;
    testing_support::Pty usb, uart, modem, mapped;
    std::unique_ptr<testing_support::HoldingProcess> holder; // `cat` on the modem
};

// Collects what an enumeration reports. The context integer is the address of this object, so the
// object must outlive the call; the strings are copied, so nothing depends on the pointers after
// the callback returns.
struct Reported {
    std::vector<std::pair<std::string, std::string>> ports;
    static void add(uintptr_t context, const char* name, const char* friendly) {
        reinterpret_cast<Reported*>(context)->ports.emplace_back(name, friendly);
    }
};

} // namespace

TEST_F(FakeSystem, FindsPortsWithTheirNamesAndFriendlyNames) {
    // This lower-level search also returns ports that cannot be used: COM3 has no node and COM49
    // is held by another program. ttyS1 is missing from the result because its type is 0.
    const auto ports = findPorts(roots);
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& p : ports)
        got.emplace_back(p.name, p.friendlyName, p.target);
    // The order is by port number, not by text or by kind of device, so mapped ports stand between
    // the UARTs and the USB adapters. Friendly names show the plain COM form even where the name
    // itself carries the prefix.
    const decltype(got) want = {
        {"COM1", "Communications Port (COM1)", roots.dev + "/ttyS0"},
        {"COM3", "Communications Port (COM3)", roots.dev + "/ttyS2"},
        {"COM9", "Network serial port 127.0.0.1:7001 (COM9)", "rfc2217://127.0.0.1:7001"},
        {"\\\\.\\COM20", "Serial port " + mapped.slavePath() + " (COM20)", mapped.slavePath()},
        {"\\\\.\\COM33", "FT232R USB UART (COM33)", roots.dev + "/ttyUSB0"},
        {"\\\\.\\COM49", "USB Serial Device (COM49)", roots.dev + "/ttyACM0"},
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(ports[4].manufacturer, "FTDI");
    EXPECT_EQ(ports[4].serialNumber, "A50285BI");
}

TEST_F(FakeSystem, TheMapRenamesAPortItNames) {
    // Opening the file truncates it, so the fixture's COM9 and COM20 entries are gone and this is
    // the sole mapping. By the fixed rule the adapter would be COM33.
    std::ofstream(roots.portMap) << "COM5=" << roots.dev << "/ttyUSB0\n";
    const auto ports = findPorts(roots);
    // Searched by target, because the name is the very thing that changes.
    const auto usbPort = std::find_if(ports.begin(), ports.end(), [&](const PortInfo& p) {
        return p.target == roots.dev + "/ttyUSB0";
    });
    ASSERT_NE(usbPort, ports.end());
    EXPECT_EQ(usbPort->name, "COM5");
    EXPECT_EQ(usbPort->friendlyName, "FT232R USB UART (COM5)");
}

TEST_F(FakeSystem, EnumerationReportsUsablePortsAndLeavesHeldOnesAlone) {
    CComInterface com;
    Reported reported;
    const int found =
        com.enumAdapters(Reported::add, reinterpret_cast<uintptr_t>(&reported), roots);
    // Of the six ports findPorts gives for this tree, COM3 drops out for lack of a node and COM49
    // because the holder has it, which leaves the four that are counted in the return value.
    const decltype(reported.ports) want = {
        {"COM1", "Communications Port (COM1)"},
        {"COM9", "Network serial port 127.0.0.1:7001 (COM9)"},
        {"\\\\.\\COM20", "Serial port " + mapped.slavePath() + " (COM20)"},
        {"\\\\.\\COM33", "FT232R USB UART (COM33)"},
    };
    EXPECT_EQ(reported.ports, want);
    EXPECT_EQ(found, 4);
    EXPECT_TRUE(traced("Com port <\\\\.\\COM49> is in use"));
    EXPECT_FALSE(traced("ttyACM0> in enum mode")) << "a port held elsewhere is never opened";
    EXPECT_TRUE(traced("Com port <COM3> not found"));
    EXPECT_FALSE(traced("7001> in enum mode")) << "a network port is not probed";
}

TEST_F(FakeSystem, EveryHeldPortOfOneEnumerationIsLeftOutUntilItsHolderGoes) {
    // Held through a link and through the node itself, beside the modem and the free ports.
    const std::string heldElsewhere[] = {roots.dev + "/ttyUSB0", mapped.slavePath()};
    std::vector<std::unique_ptr<testing_support::HoldingProcess>> others;
    for (const auto& device : heldElsewhere)
        others.push_back(std::make_unique<testing_support::HoldingProcess>(device));
    CComInterface com;
    // Restarts the trace before enumerating, so the traced() checks that follow a call see that
    // enumeration alone. The checks on the first run therefore have to stand before the second
    // call.
    const auto listed = [&] {
        traceLog.emplace();
        Reported reported;
        com.enumAdapters(Reported::add, reinterpret_cast<uintptr_t>(&reported), roots);
        std::vector<std::string> names;
        for (const auto& port : reported.ports)
            names.push_back(port.first);
        return names;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"COM1", "COM9"}));
    for (const char* held : {"\\\\.\\COM20", "\\\\.\\COM33", "\\\\.\\COM49"})
        EXPECT_TRUE(traced("Com port <" + std::string(held) + "> is in use")) << held;
    for (const auto& device : heldElsewhere)
        EXPECT_FALSE(traced(device + "> in enum mode")) << device << " was opened";
    EXPECT_TRUE(traced(roots.dev + "/ttyS0> in enum mode")) << "a free port is probed";

    // Destroying these holders frees COM20 and COM33. The fixture's own holder still has the
    // modem, so COM49 stays out of the second list.
    others.clear();
    EXPECT_EQ(listed(), (std::vector<std::string>{"COM1", "COM9", "\\\\.\\COM20", "\\\\.\\COM33"}))
        << "each enumeration looks anew";
}

TEST_F(FakeSystem, ProbingChangesNothingOnThePort) {
    termios before = usb.settings();
    CComInterface com;
    // Runs without a callback, since only the probing matters here: ttyUSB0 is free, so its pty is
    // opened and must come back with the same settings.
    com.enumAdapters(nullptr, 0, roots);
    termios after = usb.settings();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
}

TEST_F(FakeSystem, TheHolderNamedIsTheOneThatHoldsTheDevice) {
    // Through the link as through the node itself; the holder opened the node.
    for (const std::string& name : {roots.dev + "/ttyACM0", modem.slavePath()}) {
        const auto found = findPortHolder(name);
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->pid, holder->pid()) << name;
        EXPECT_EQ(found->program, "cat") << name;
    }
    EXPECT_FALSE(findPortHolder(roots.dev + "/ttyS0")) << "held by nobody";
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of any program started meanwhile, which would then be a genuine
    // holder.
    const int own = ::open(uart.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_FALSE(findPortHolder(uart.slavePath())) << "this process is not another program";
    ::close(own);
    EXPECT_FALSE(findPortHolder(root + "/ports")) << "only devices are held";
}

namespace {

// A channel that is open, with its first event logged, once constructed. The closing has to happen
// in this destructor and not in the base class: log is a member and is gone by the time the base
// destructor runs, while callbacks still write to it until the close succeeds.
struct PlugChannel : CSerialChannelPosix {
    testing_support::EventLog log;
    explicit PlugChannel(const std::string& path) {
        result = open(path.c_str(), testing_support::EventLog::callback,
                      reinterpret_cast<uintptr_t>(&log));
        // comeOpened arrives from the receive thread, so without this wait it could be counted
        // among the events of the first step of a test.
        log.waitForEvent(comeOpened);
    }
    ~PlugChannel() override {
        // Refused while a callback still runs; repeated as every caller must.
        while (close() == comErrBadState)
            waitQuiescent();
    }
    int result;
};

} // namespace

// Each case gets a new pty and channel, and its steps run in order on that one channel, so a
// step's expected state is also the starting point of the next.
TEST(PlugSignals, StateTable) {
    enum class Op { remove, reinit, suspend, resume, loseDevice };
    struct Step {
        Op op;
        // Holds just the events this step adds, not the total so far. An empty list means that the
        // step is passed over in silence.
        std::vector<uint32_t> events; // after this step, in order
        ChannelState state;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    using S = ChannelState;
    const Case cases[] = {
        {"remove twice",
         {{Op::remove, {comeAdapterPlugout, comeClosed}, S::ctOffline},
          {Op::remove, {}, S::ctOffline}}},
        {"remove then reinit",
         {{Op::remove, {comeAdapterPlugout, comeClosed}, S::ctOffline},
          {Op::reinit, {comeOpened, comeAdapterPlugin}, S::ctOpen}}},
        {"reinit while open", {{Op::reinit, {}, S::ctOpen}}},
        {"suspend and resume",
         {{Op::suspend, {comeAdapterSupspend, comeClosed}, S::ctSuspend},
          {Op::suspend, {}, S::ctSuspend},
          {Op::resume, {comeOpened, comeAdapterResumed}, S::ctOpen}}},
        {"resume without suspend", {{Op::resume, {}, S::ctOpen}}},
        {"resume whose reopening fails",
         {{Op::suspend, {comeAdapterSupspend, comeClosed}, S::ctSuspend},
          {Op::loseDevice, {}, S::ctSuspend},
          {Op::resume, {}, S::ctOpenPending}}},
    };
    for (const auto& c : cases) {
        testing_support::Pty pty;
        PlugChannel ch(pty.slavePath());
        ASSERT_EQ(ch.result, 0) << c.name;
        // Marks where the next step's events begin. In "remove then reinit" it is 1 after opening;
        // the removal waits for 1 + 2 = 3 events and compares the second and third, then the mark
        // moves to 3 and the reinit waits for 5.
        size_t seen = ch.log.events().size();
        for (const auto& step : c.steps) {
            switch (step.op) {
            case Op::remove:
                ch.signalRemove();
                break;
            case Op::reinit:
                ch.reinit();
                break;
            case Op::suspend:
                ch.suspend();
                break;
            case Op::resume:
                ch.resume();
                break;
            case Op::loseDevice:
                pty.closeMaster(); // the pty's slave goes with it
                break;
            }
            // Event 1 comes from the new receive thread: wait for the count, then compare.
            ASSERT_TRUE(ch.log.waitFor([&](const auto& ev) {
                return ev.size() >= seen + step.events.size();
            })) << c.name;
            // One snapshot serves both the comparison and the new mark, so an event arriving in
            // between is not lost but falls to the next step.
            auto numbers = ch.log.numbers();
            std::vector<uint32_t> got(numbers.begin() + static_cast<ptrdiff_t>(seen),
                                      numbers.end());
            auto want = step.events;
            // Event 1 and the plug event come from two threads: either order is right.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << c.name;
            EXPECT_EQ(ch.state(), step.state) << c.name;
            seen = numbers.size();
        }
    }
}

namespace {

// A channel of the library's one interface object on a pty, for plug events.
class PlugEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(com.open(&ch), 0);
        ASSERT_EQ(ch->open(pty.slavePath().c_str(), testing_support::EventLog::callback,
                           reinterpret_cast<uintptr_t>(&log)),
                  0);
        ASSERT_TRUE(log.waitForEvent(comeOpened));
    }
    // The channel must be closed here, before the members are destroyed: log is declared last and
    // so goes first, and a callback after that would write to a dead object.
    void TearDown() override {
        while (com.close(ch) == comErrBadState)
            ch->waitQuiescent();
    }
    testing_support::Pty pty;
    CComInterface com;
    CComChannel* ch = nullptr;
    testing_support::EventLog log;
};

} // namespace

TEST_F(PlugEvents, RemovalAndReturnOfTheChannelsDevice) {
    // A removal is matched by device node, so one for another node must leave this channel alone.
    com.onPlugEvent(PlugAction::removed, "/dev/ttyUSB9");
    com.onPlugEvent(PlugAction::added, pty.slavePath()); // already open: nothing to do
    EXPECT_EQ(log.numbers(), (std::vector<uint32_t>{comeOpened}));

    com.onPlugEvent(PlugAction::removed, pty.slavePath());
    // Compared without waiting: both events of a removal have been raised by the time onPlugEvent
    // returns.
    EXPECT_EQ(log.numbers(), (std::vector<uint32_t>{comeOpened, comeAdapterPlugout, comeClosed}));
    EXPECT_EQ(ch->state(), ChannelState::ctOffline);
    // The second removal finds the channel already offline and adds nothing, so the count stays at
    // three.
    com.onPlugEvent(PlugAction::removed, pty.slavePath());
    EXPECT_EQ(log.numbers().size(), 3u);

    com.onPlugEvent(PlugAction::added, pty.slavePath());
    // Waits for the second comeOpened, the first being the one from SetUp.
    ASSERT_TRUE(log.waitForEvent(comeOpened, 2));
    EXPECT_EQ(ch->state(), ChannelState::ctOpen);
    EXPECT_EQ(testing_support::EventLog::countOf(log.events(), comeAdapterPlugin), 1u);
    // Receiving four bytes shows that the reopened port has a working receive thread, beyond its
    // state being right.
    pty.send("back");
    EXPECT_TRUE(log.waitForBytes(4));
}

TEST(PlugMonitor, HearsTheSystemsDeviceEvents) {
    const char* uevent = "/sys/class/tty/tty5/uevent";
    if (geteuid() != 0 || access(uevent, W_OK) != 0)
        GTEST_SKIP() << "needs root to make a device event";
    // These are declared before the monitor so that they outlive it; its callback uses them until
    // it is destroyed.
    std::mutex m;
    std::condition_variable cv;
    bool heard = false;
    PlugMonitor monitor([&](PlugAction action, const std::string& node) {
        std::lock_guard lock(m);
        if (action == PlugAction::added && node == "/dev/tty5")
            heard = true;
        cv.notify_all();
    });
    // Listening has to begin before the event is made below, or the announcement would pass
    // unheard.
    if (!monitor.start())
        GTEST_SKIP() << "no device events on this system";
    // The kernel repeats the device's announcement; nothing else changes.
    std::ofstream(uevent) << "add";
    // The predicate looks at the flag first, so an event that arrived before this wait still
    // counts.
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return heard; }));
}

TEST_F(PlugEvents, LineSettingsAndAReopeningTakeTurns) {
    // A property call on the application's thread while the plug path closes and reopens the
    // port: both write the channel's line-settings block.
    std::atomic<bool> reopened{false};
    // Alternates between two rates so that successive calls ask for a different setting. The
    // result is ignored because a call may fall in the moment when the port is closed.
    std::thread setter([&] {
        for (int i = 0; !reopened.load(); ++i) {
            const int32_t rate = i % 2 != 0 ? 9600 : 19200;
            com.setProperty(ch, propBaudRate, &rate, sizeof rate);
        }
    });
    for (size_t i = 0; i < 20; ++i) {
        com.onPlugEvent(PlugAction::removed, pty.slavePath());
        com.onPlugEvent(PlugAction::added, pty.slavePath());
        // Counts every opening so far: SetUp made one and this round is number i + 1, so round 0
        // waits for 2 and round 19 for 21.
        EXPECT_TRUE(log.waitForEvent(comeOpened, i + 2));
    }
    // The setter must be stopped and joined before the last rate is set, or it could overwrite
    // 57600 before the line is read back.
    reopened = true;
    setter.join();
    const int32_t rate = 57600;
    EXPECT_EQ(com.setProperty(ch, propBaudRate, &rate, sizeof rate), 0);
    const termios line = pty.settings();
    EXPECT_EQ(cfgetospeed(&line), speed_t{B57600});
}

namespace {

// One channel of an interface object on a pty, closed while an unplug of its device is heard
// on another thread: records every callback that began, or was still running, once the close
// had returned.
class CloseRace {
public:
    // How the unplug meets the close.
    enum class Meet {
        // The close's own comeClosed lets the unplug go and waits until the unplug was either
        // passed over or raised its event, which then runs on until the close has returned.
        atClosedEvent,
        // The unplug goes just before the close begins; no callback waits for anything.
        anywhere,
    };

    CloseRace(CComInterface& com, Meet meet) : com_(com), meet_(meet) {}

    // Opens, closes during the unplug, and waits for the unplug's thread. False when the
    // channel could not be opened.
    bool run() {
        testing_support::Pty pty;
        CComChannel* ch = nullptr;
        if (com_.open(&ch) != 0)
            return false;
        if (ch->open(pty.slavePath().c_str(), callback, reinterpret_cast<uintptr_t>(this)) != 0 ||
            !waitUntil([&] { return opened_; })) {
            closeAll(ch);
            return false;
        }
        {
            // The thread stays parked until go_ is set, either by release() or by the comeClosed
            // callback. unplugDone_ is set after onPlugEvent returns, which tells a waiting
            // callback that the unplug was passed over if no plug-out event came.
            std::jthread unplug([&] {
                waitUntil([&] { return go_; });
                com_.onPlugEvent(PlugAction::removed, pty.slavePath());
                std::lock_guard lock(m_);
                unplugDone_ = true;
                cv_.notify_all();
            });
            if (meet_ == Meet::anywhere)
                release();
            closeAll(ch);
            // Declared after the thread, so at the end of the block the lock is released first and
            // the thread joined second. The other way round, the join would wait for a thread that
            // itself needs m_ to set unplugDone_.
            std::lock_guard lock(m_);
            closeReturned_ = true;
            cv_.notify_all();
        } // the unplug's thread has ended
        return true;
    }

    // The events that began after the close had returned or were still running then.
    std::vector<uint32_t> late() {
        std::lock_guard lock(m_);
        return late_;
    }

private:
    // Runs on whichever thread raises the event. In the expected course of atClosedEvent, the
    // close raises comeClosed, which sets go_ and waits; the unplug finds nothing to do and sets
    // unplugDone_; the callback returns and then the close does. If the unplug does raise
    // comeAdapterPlugout, that callback stays running until closeReturned_ is set and is recorded
    // as late.
    static void callback(uintptr_t userData, uint32_t event, uintptr_t, uintptr_t, uintptr_t) {
        auto& self = *reinterpret_cast<CloseRace*>(userData);
        std::unique_lock lock(self.m_);
        // Read once on entry, for events that begin after the close, and again at the end, for
        // those that were still running when it returned.
        bool late = self.closeReturned_;
        if (event == comeOpened) {
            // The notification at the end of the callback wakes run(), which waits for this flag
            // before it starts the race.
            self.opened_ = true;
        } else if (event == comeClosed && self.meet_ == Meet::atClosedEvent && !self.go_) {
            // Inside the close, with the device closed and no lock of the library held.
            self.go_ = true;
            self.cv_.notify_all();
            // The wait gives up m_ while it sleeps, which lets the unplug's thread and its
            // callbacks set the flags awaited here. Testing go_ above keeps a further comeClosed
            // from waiting again.
            self.cv_.wait_for(lock, patience, [&] { return self.unplugDone_ || self.plugOut_; });
        } else if (event == comeAdapterPlugout && self.meet_ == Meet::atClosedEvent) {
            self.plugOut_ = true;
            self.cv_.notify_all();
            self.cv_.wait_for(lock, patience, [&] { return self.closeReturned_; });
        }
        late = late || self.closeReturned_;
        if (late)
            self.late_.push_back(event);
        self.cv_.notify_all();
    }

    // The flag is set under the lock, so a thread between testing its predicate and going to sleep
    // cannot miss the wake-up.
    void release() {
        std::lock_guard lock(m_);
        go_ = true;
        cv_.notify_all();
    }

    // Closes as every caller must: a close refused while a callback runs is repeated.
    void closeAll(CComChannel* ch) {
        while (com_.close(ch) == comErrBadState)
            ch->waitQuiescent();
    }

    // The predicate is evaluated with m_ held and may read the flags directly; the caller must not
    // hold m_ already. Returns false if the condition is still unmet when patience runs out.
    template <typename Pred> bool waitUntil(Pred pred) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, patience, pred);
    }

    // Bounds each wait on the condition variable, so a wrong order of events ends in a failed
    // check and not in a wait without end.
    static constexpr std::chrono::seconds patience{10};
    CComInterface& com_;
    const Meet meet_;
    // Guards the flags and late_, which are touched by the closing thread, the unplug's thread and
    // the threads that raise callbacks.
    std::mutex m_;
    std::condition_variable cv_;
    bool opened_ = false;
    bool go_ = false;
    bool unplugDone_ = false;
    bool plugOut_ = false;
    bool closeReturned_ = false;
    std::vector<uint32_t> late_;
};

// Uses one interface object for the whole series, so each round also opens a channel after the
// previous round's close and unplug.
void closeDuringUnplugs(CloseRace::Meet meet, int rounds) {
    CComInterface com;
    int lateRounds = 0;
    std::vector<uint32_t> firstLate;
    for (int i = 0; i < rounds; ++i) {
        CloseRace race(com, meet);
        ASSERT_TRUE(race.run()) << "round " << i;
        const auto late = race.late();
        // The counter is tested and raised only when a round has late events. With late events in
        // rounds 3 and 7, round 3 stores its list and round 7 merely raises the count to 2.
        if (!late.empty() && lateRounds++ == 0)
            firstLate = late;
    }
    EXPECT_EQ(lateRounds, 0) << "of " << rounds << " closes; the first late events: "
                             << ::testing::PrintToString(firstLate);
}

} // namespace

TEST(CloseAndUnplug, AnUnplugHeardAsTheCloseEndsRaisesNothingAfterIt) {
    closeDuringUnplugs(CloseRace::Meet::atClosedEvent, 40);
}

// Nothing steers the timing here, so more rounds are run than in the steered case to let the
// unplug meet the close at different points.
TEST(CloseAndUnplug, AnUnplugRacingTheWholeCloseRaisesNothingAfterIt) {
    closeDuringUnplugs(CloseRace::Meet::anywhere, 60);
}

TEST(CloseAndUnplug, ALossTheChannelNoticedItselfIsStillClosedOnceBeforeACloseReturns) {
    // The receive thread hears the hang-up and raises comeAdapterPlugout; the program closes
    // as soon as it hears of it, while that thread goes on to close the device and raise
    // comeClosed. That comeClosed belongs to the opening and must come before the close
    // returns, never after and never not at all.
    CComInterface com;
    constexpr int rounds = 40;
    int wrongRounds = 0;
    std::vector<uint32_t> firstWrong;
    for (int i = 0; i < rounds; ++i) {
        testing_support::Pty pty;
        testing_support::EventLog log;
        CComChannel* ch = nullptr;
        ASSERT_EQ(com.open(&ch), 0);
        ASSERT_EQ(ch->open(pty.slavePath().c_str(), testing_support::EventLog::callback,
                           reinterpret_cast<uintptr_t>(&log)),
                  0);
        ASSERT_TRUE(log.waitForEvent(comeOpened)) << "round " << i;
        // Closing the master hangs up the line, so the channel notices the loss by itself, with no
        // onPlugEvent involved.
        pty.closeMaster();
        ASSERT_TRUE(log.waitForEvent(comeAdapterPlugout)) << "round " << i;
        while (com.close(ch) == comErrBadState)
            ch->waitQuiescent();
        // Taken right after the close returns and without waiting, so a comeClosed that is late or
        // missing gives a count of 0 and a doubled one gives 2. Either makes the round wrong.
        const auto before = log.events(); // what came before the close returned
        if (testing_support::EventLog::countOf(before, comeClosed) != 1 && wrongRounds++ == 0)
            for (const auto& e : before)
                firstWrong.push_back(e.event);
    }
    EXPECT_EQ(wrongRounds, 0) << "of " << rounds
                              << " closes; the first: " << ::testing::PrintToString(firstWrong);
}
