// The facts a port list shows: every port with its state, where it leads and its USB adapter,
// over real ptys behind a made-up system tree (the machine has no USB adapters).
#include "serial_library/PortFacts.h"
#include "support/HoldingProcess.h"
#include "support/InChild.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>

using namespace serwire;
namespace fs = std::filesystem;

namespace {

// The children of the permission and lock tests take this number as group and as user id. setgid
// and setuid go by the number alone, so the machine needs no account of that name.
constexpr uid_t kNobody = 65534;

// A USB adapter with all its strings, a USB modem with ids only that `cat` holds, a UART, and
// a port map with a network port, a simulator's pty link, a missing path and a plain file.
class PortFactsSystem : public ::testing::Test {
protected:
    // Builds the tree in an order that matters: the device links must exist before the holder
    // starts, because it opens its port through one of them.
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        // The directory it makes is open to its owner alone.
        char tmpl[] = "/tmp/serwire-facts-XXXXXX";
        root = mkdtemp(tmpl);
        fs::permissions(root, fs::perms(0755)); // another user reads it too
        roots.sysfs = root + "/sys";
        roots.dev = root + "/dev";
        // The process table is the real one: the holder is a real process, and its open
        // descriptors are looked up there.
        roots.proc = "/proc";
        roots.portMap = root + "/ports";
        fs::create_directories(roots.dev);
        // The ids and strings lie two levels above the directory the device link leads to: from
        // 1-1/1-1:1.0/ttyUSB0 up past the interface 1-1:1.0 to 1-1.
        addTty("ttyUSB0", "devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", usb);
        write("devices/pci0000:00/usb1/1-1/idVendor", "0403\n");
        write("devices/pci0000:00/usb1/1-1/idProduct", "6001\n");
        write("devices/pci0000:00/usb1/1-1/manufacturer", "FTDI\n");
        write("devices/pci0000:00/usb1/1-1/product", "FT232R USB UART\n");
        write("devices/pci0000:00/usb1/1-1/serial", "A50285BI\n");
        // The interface between the tty and the USB device has strings of its own, not these.
        write("devices/pci0000:00/usb1/1-1/1-1:1.0/interface", "FT232R USB UART\n");
        // One directory more than for ttyUSB0: the ids in 2-1 are three levels above the link's
        // target, past tty and 2-1:1.0. A lookup with a fixed number of steps would miss one of
        // the two.
        addTty("ttyACM0", "devices/pci0000:00/usb2/2-1/2-1:1.0/tty/ttyACM0", modem);
        write("devices/pci0000:00/usb2/2-1/idVendor", "2341\n");
        write("devices/pci0000:00/usb2/2-1/idProduct", "0043\n");
        // No directory above this one has an idVendor, so the climb has to end without an adapter.
        addTty("ttyS0", "devices/platform/serial8250/tty/ttyS0", uart);
        write("class/tty/ttyS0/type", "4");
        // This link lies outside the dev directory, so the port is reached through the map's COM20
        // alone.
        fs::create_symlink(simulated.slavePath(), root + "/ttyQ0");
        std::ofstream(root + "/plain") << "not a device\n";
        // The temporary stream closes at the end of the statement, so the whole map is on disk
        // before a test reads it.
        std::ofstream(roots.portMap)
            << "COM9=rfc2217://127.0.0.1:7001\nCOM20=" << root << "/ttyQ0\nCOM21=" << root
            << "/gone\nCOM22=" << root << "/plain\n";
        holder = std::make_unique<testing_support::HoldingProcess>(roots.dev + "/ttyACM0");
    }
    // The holder ends first, so no process keeps the modem's pty open. Removing the tree deletes
    // the links themselves, not the ptys they lead to.
    void TearDown() override {
        holder.reset();
        fs::remove_all(root);
    }
    // Makes the missing directories and replaces a file that is already there; the encoding test
    // relies on this to rewrite the same two strings for each of its cases.
    void write(const std::string& sysPath, const std::string& text) {
        const fs::path p = roots.sysfs + "/" + sysPath;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // Lays out what a lookup follows: a class/tty entry whose "device" link leads into the device
    // tree, and a name in dev that links to the pty. The port's path is therefore the link, and
    // its device the pty behind it.
    void addTty(const std::string& name, const std::string& deviceDir, testing_support::Pty& pty) {
        fs::create_directories(roots.sysfs + "/" + deviceDir);
        fs::create_directories(roots.sysfs + "/class/tty/" + name);
        fs::create_directory_symlink(roots.sysfs + "/" + deviceDir,
                                     roots.sysfs + "/class/tty/" + name + "/device");
        fs::create_symlink(pty.slavePath(), roots.dev + "/" + name);
    }
    // The pointer leads into the given vector and is valid only as long as that lives unchanged.
    // It is null when no port has the name.
    const PortFacts* find(const std::vector<PortFacts>& all, const std::string& comName) {
        for (const auto& f : all)
            if (f.comName == comName)
                return &f;
        return nullptr;
    }

    std::string root;
    SystemRoots roots;
    // Made with the fixture, before SetUp asks for their paths, and still alive when TearDown
    // runs.
    testing_support::Pty usb, modem, uart, simulated;
    std::unique_ptr<testing_support::HoldingProcess> holder;
};

} // namespace

// The list is compared index by index, so its order is checked too: by number, with COM9 before
// COM20, where sorting as text would put COM20 first.
TEST_F(PortFactsSystem, EveryPortWithItsStatePathAndDevice) {
    const auto all = describePorts(roots);
    struct Want {
        // A path is where the port's name leads, a device what remains once links are resolved.
        // The device is empty for the network port and for the missing path, while the plain file
        // is its own device and fails with ENOTTY.
        std::string comName, name, path, device;
        PortState state;
        int error;
    };
    const Want wants[] = {
        {"COM1", "COM1", roots.dev + "/ttyS0", uart.slavePath(), PortState::free, 0},
        {"COM9", "COM9", "rfc2217://127.0.0.1:7001", "", PortState::network, 0},
        {"COM20", "\\\\.\\COM20", root + "/ttyQ0", simulated.slavePath(), PortState::free, 0},
        {"COM21", "\\\\.\\COM21", root + "/gone", "", PortState::absent, ENOENT},
        {"COM22", "\\\\.\\COM22", root + "/plain", root + "/plain", PortState::absent, ENOTTY},
        {"COM33", "\\\\.\\COM33", roots.dev + "/ttyUSB0", usb.slavePath(), PortState::free, 0},
        {"COM49", "\\\\.\\COM49", roots.dev + "/ttyACM0", modem.slavePath(), PortState::busy, 0},
    };
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(all.size(), std::size(wants));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const PortFacts& got = all[i];
        const Want& want = wants[i];
        EXPECT_EQ(got.comName, want.comName) << i;
        EXPECT_EQ(got.name, want.name) << want.comName;
        EXPECT_EQ(got.path, want.path) << want.comName;
        EXPECT_EQ(got.device, want.device) << want.comName;
        // The states are compared by name so that a failure prints words.
        EXPECT_EQ(portStateName(got.state), portStateName(want.state)) << want.comName;
        EXPECT_EQ(got.error, want.error) << want.comName;
        // Checked both ways: a busy port here names its holder, and a port in another state has
        // none.
        EXPECT_EQ(got.holder.has_value(), want.state == PortState::busy) << want.comName;
    }
    const PortFacts* held = find(all, "COM49");
    ASSERT_TRUE(held && held->holder);
    EXPECT_EQ(held->holder->pid, holder->pid());
    EXPECT_EQ(held->holder->program, "cat");
    // Without an adapter the friendly name is built from the path; COM33 takes its from the
    // product string instead.
    EXPECT_EQ(find(all, "COM20")->friendlyName, "Serial port " + root + "/ttyQ0 (COM20)");
}

TEST_F(PortFactsSystem, AUsbAdapterHasItsIdsAndStringsAndNothingElseHasAny) {
    const auto all = describePorts(roots);
    const PortFacts* ftdi = find(all, "COM33");
    ASSERT_TRUE(ftdi && ftdi->usb);
    // The ids stay text with their leading zeros, and the newline that ends each file in the tree
    // is gone: "0403\n" is shown as "0403".
    EXPECT_EQ(ftdi->usb->vendorId, "0403");
    EXPECT_EQ(ftdi->usb->productId, "6001");
    EXPECT_EQ(ftdi->usb->manufacturer, "FTDI");
    EXPECT_EQ(ftdi->usb->product, "FT232R USB UART");
    EXPECT_EQ(ftdi->usb->serialNumber, "A50285BI");
    EXPECT_EQ(ftdi->friendlyName, "FT232R USB UART (COM33)");

    const PortFacts* bare = find(all, "COM49");
    ASSERT_TRUE(bare && bare->usb) << "ids without strings are still a USB adapter";
    EXPECT_EQ(bare->usb->vendorId, "2341");
    EXPECT_EQ(bare->usb->productId, "0043");
    // A string file that does not exist gives an empty string and does not make the whole adapter
    // absent.
    EXPECT_EQ(bare->usb->manufacturer, "");
    EXPECT_EQ(bare->usb->serialNumber, "");

    for (const char* other : {"COM1", "COM9", "COM20", "COM21", "COM22"}) {
        ASSERT_TRUE(find(all, other)) << other;
        EXPECT_FALSE(find(all, other)->usb) << other;
    }
}

// sysfs gives the device's strings as the device sent them: UTF-8 mostly, Latin-1 from some.
TEST_F(PortFactsSystem, AdapterStringsKeepTheirLettersWhateverTheirEncoding) {
    // The literals are split after some escapes because a hex escape takes in all hex digits that
    // follow: "\xa4b" would be read as one escape.
    const struct {
        const char* what;
        // Bytes that are not UTF-8 are read as Latin-1, so e9 becomes c3 a9. Of an escape sequence
        // only the control character goes: ESC [2J leaves "[2J". The C1 control c2 9b and the byte
        // 7f vanish as well.
        std::string written, shown;
    } cases[] = {
        {"UTF-8",
         "L\xc3\xa4"
         "b GmbH\n",
         "L\xc3\xa4"
         "b GmbH"},
        {"Latin-1", "Caf\xe9 \xc4rger\n", "Caf\xc3\xa9 \xc3\x84rger"},
        {"controls, C1 among them",
         "A\x1b[2J\xc2\x9b"
         "B\x7f\n",
         "A[2JB"},
        {"long", std::string(100, 'x') + "\n", std::string(64, 'x')},
        {"long in letters of two bytes", std::string(200, '\xe9'),
         [] {
             std::string s;
             // The limit counts letters, not bytes: of 200 Latin-1 letters 64 remain, which take
             // 128 bytes in UTF-8.
             for (int i = 0; i < 64; ++i)
                 s += "\xc3\xa9";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("devices/pci0000:00/usb1/1-1/manufacturer", c.written);
        write("devices/pci0000:00/usb1/1-1/product", c.written);
        // Asked anew for each case; strings remembered from an earlier call would show here as the
        // previous case's.
        const auto all = describePorts(roots);
        const PortFacts* ftdi = find(all, "COM33");
        ASSERT_TRUE(ftdi && ftdi->usb);
        EXPECT_EQ(ftdi->usb->manufacturer, c.shown);
        EXPECT_EQ(ftdi->usb->product, c.shown);
        EXPECT_EQ(ftdi->friendlyName, c.shown + " (COM33)");
    }
}

TEST_F(PortFactsSystem, OnePortByAnyOfItsNames) {
    struct Case {
        std::string given;
        // comName is empty when no COM number leads to what was given; path is empty when the name
        // leads nowhere at all.
        std::string comName, path;
        PortState state;
        int error;
        bool usb;
    };
    // A path given directly is kept even if nothing is there, while COM99 and the bare name
    // ttyUSB0 give no path. COM2 does have one, ttyS1, though no such node exists.
    const Case cases[] = {
        {"COM33", "COM33", roots.dev + "/ttyUSB0", PortState::free, 0, true},
        {"\\\\.\\COM33", "COM33", roots.dev + "/ttyUSB0", PortState::free, 0, true},
        // The node behind the link, as /dev/serial/by-id names lead to the node.
        {usb.slavePath(), "COM33", roots.dev + "/ttyUSB0", PortState::free, 0, true},
        {"COM49", "COM49", roots.dev + "/ttyACM0", PortState::busy, 0, true},
        {modem.slavePath(), "COM49", roots.dev + "/ttyACM0", PortState::busy, 0, true},
        {"COM20", "COM20", root + "/ttyQ0", PortState::free, 0, false},
        {"COM9", "COM9", "rfc2217://127.0.0.1:7001", PortState::network, 0, false},
        {"rfc2217://127.0.0.1:7002", "", "rfc2217://127.0.0.1:7002", PortState::network, 0, false},
        {"COM2", "COM2", roots.dev + "/ttyS1", PortState::absent, ENOENT, false},
        {root + "/nothing", "", root + "/nothing", PortState::absent, ENOENT, false},
        {"COM99", "", "", PortState::absent, ENOENT, false},
        {"ttyUSB0", "", "", PortState::absent, ENOENT, false},
    };
    for (const auto& c : cases) {
        const PortFacts got = portFacts(c.given, roots);
        EXPECT_EQ(got.comName, c.comName) << c.given;
        EXPECT_EQ(got.path, c.path) << c.given;
        EXPECT_EQ(portStateName(got.state), portStateName(c.state)) << c.given;
        EXPECT_EQ(got.error, c.error) << c.given;
        EXPECT_EQ(got.usb.has_value(), c.usb) << c.given;
        EXPECT_EQ(got.holder.has_value(), c.state == PortState::busy) << c.given;
    }
    const PortFacts held = portFacts(modem.slavePath(), roots);
    ASSERT_TRUE(held.holder);
    EXPECT_EQ(held.holder->pid, holder->pid());
}

// The state is taken afresh at each call: COM49 is free as soon as its holder is gone.
TEST_F(PortFactsSystem, TheHolderGoneThePortIsFreeAgain) {
    holder.reset();
    EXPECT_EQ(portFacts("COM49", roots).state, PortState::free);
    // This process opens the link outside dev and lives to the end of the test. Finding it means
    // comparing what the link and its descriptor resolve to, not their names.
    const testing_support::HoldingProcess viaLink(root + "/ttyQ0");
    const PortFacts simulatedPort = portFacts("COM20", roots);
    EXPECT_EQ(simulatedPort.state, PortState::busy) << "held through the map's link";
    ASSERT_TRUE(simulatedPort.holder);
    EXPECT_EQ(simulatedPort.holder->pid, viaLink.pid());
}

TEST_F(PortFactsSystem, APortThisUserMayNotOpenSaysSo) {
    // Root may open anything: the look is taken as another user, in a child.
    ASSERT_EQ(::chmod(simulated.slavePath().c_str(), 0), 0);
    const bool asRoot = ::geteuid() == 0;
    // The child answers with a number: 100 when it could not change user, 101 when the list and
    // the single query disagree, 102 for a wrong state or error, 0 when all is right.
    const int seen = testing_support::runInChild([&] {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. Without root no change is needed, since mode 0 shuts out the pty's owner too.
        if (asRoot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return 100;
        const PortFacts f = portFacts("COM20", roots);
        const auto all = describePorts(roots);
        const PortFacts* listed = find(all, "COM20");
        if (listed == nullptr || listed->state != f.state || listed->error != f.error)
            return 101;
        return f.state == PortState::noPermission && f.error == EACCES ? 0 : 102;
    });
    ::chmod(simulated.slavePath().c_str(), 0620);
    EXPECT_EQ(seen, 0);
}

// Mode 0666 lets the other user open the pty, so that the lock and not a missing permission
// decides. The same port is then asked about with both kinds of probe.
TEST_F(PortFactsSystem, OpeningFindsALockThatLookingCannotSee) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hide the holder from another user";
    // Locked as the library locks a port it has open, by this process: another user sees
    // neither its descriptors in /proc nor anything but the lock.
    ASSERT_EQ(::chmod(usb.slavePath().c_str(), 0666), 0);
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
    const int locked = ::open(usb.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    // LOCK_NB makes a lock that is already taken fail here at once instead of hanging the test.
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    const int seen = testing_support::runInChild([&] {
        ::close(locked); // the lock stays with the parent's descriptor
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 100;
        // Looking alone reports the port as free, because the lock's owner is out of this user's
        // sight.
        if (portFacts("COM33", roots, Probe::lookOnly).state != PortState::free)
            return 101;
        // The opening probe runs into the lock and reports busy, but without a holder: a lock does
        // not tell this user whose it is.
        const PortFacts opened = portFacts("COM33", roots, Probe::open);
        if (opened.state != PortState::busy || opened.holder)
            return 102;
        // The list takes the same probe argument and has to come to the same answer.
        const auto all = describePorts(roots, Probe::open);
        const PortFacts* listed = find(all, "COM33");
        return listed != nullptr && listed->state == PortState::busy ? 0 : 103;
    });
    ::close(locked);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(portFacts("COM33", roots, Probe::open).state, PortState::free)
        << "the probe left no lock behind";
}
