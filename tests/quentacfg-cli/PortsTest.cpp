// `quentacfg-cli ports` as users and scripts run it: the real binary over real ptys, behind a
// made-up /sys and /dev for USB adapters the machine does not have.
#include "CliRunner.h"
#include "support/HoldingProcess.h"
#include "support/Pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace cli_test;
using nlohmann::json;

// The uid Linux conventionally gives to nobody. When the tests run as root they start the CLI
// under it, because root passes permission checks and can see every process's descriptors, which
// would hide what these tests look for.
constexpr uid_t kNobody = 65534;

// Paths in the port map are outside input: what the terminal shows of each and what JSON
// carries. (serwire itself keeps only printable ASCII of a device's own strings.)
struct OutsideText {
    // raw is written into the port map, shown is what the table must print, and inJson is compared
    // after parsing, so it holds the decoded bytes and not JSON's own escapes.
    std::string raw, shown, inJson;
};
// Entry i becomes COM40+i, and none of these paths exists, so each is listed as absent. The
// literals are split after an escape because a hex escape swallows every hex digit that follows:
// "\x07end" would read the e as part of the number. The last entry shows why the terminal form
// doubles a backslash: otherwise a name spelling out \x1b could not be told from an escaped
// control byte.
const OutsideText kNames[] = {
    {"L\xc3\xa4"
     "b",
     "L\xc3\xa4"
     "b",
     "L\xc3\xa4"
     "b"},
    {"evil\x1b]0;owned\x07"
     "end",
     "evil\\x1b]0;owned\\x07end",
     "evil\x1b]0;owned\x07"
     "end"},
    {"over\rwrite", "over\\rwrite", "over\rwrite"},
    // U+009B: a control sequence's start to some terminals.
    {"csi\xc2\x9b"
     "2J",
     "csi\\u009b2J",
     "csi\xc2\x9b"
     "2J"},
    {"latin\xe4"
     "1",
     // Not UTF-8: read as Latin-1, on a terminal and in JSON, as module text is.
     "latin\xc3\xa4"
     "1",
     "latin\xc3\xa4"
     "1"},
    {"back\\slash", "back\\\\slash", "back\\slash"},
};
// The six names take COM40 to COM45, clear of the other mapped ports (COM9, COM20 to COM23) and of
// COM33 and COM34, where the adapters appear.
constexpr int kFirstNamed = 40; // COM40 onwards

// An empty manufacturer stands for a device without any strings: SetUp then leaves out the product
// and serial files as well.
struct Adapter {
    std::string vendorId, productId, manufacturer, product, serialNumber;
};
// The index matters: entry i becomes ttyUSBi, which the tests expect as COM33+i.
const Adapter kAdapters[] = {
    {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"},
    {"2341", "0043", "", "", ""}, // ids only, as many boards report
};

// Free, held by `cat`, forbidden, missing and oddly named ports of the port map, and USB
// adapters behind a /sys and /dev of their own.
class PortsBench : public ::testing::Test {
protected:
    // Builds the whole scene below one temporary folder: first the adapters' sysfs tree and device
    // links, then the links and the map for the named ports, and last the process that holds one
    // of them. The links lead to real ptys, so the CLI meets real terminals behind made-up names.
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/quentacfg-ports-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::permissions(root, fs::perms(0755)); // another user reads it too
        fs::create_directories(root + "/dev");
        for (std::size_t i = 0; i < std::size(kAdapters); ++i) {
            const Adapter& adapter = kAdapters[i];
            adapters.push_back(std::make_unique<testing_support::Pty>());
            const std::string tty = "ttyUSB" + std::to_string(i);
            const std::string usbDevice = "sys/devices/pci0000:00/usb1/1-" + std::to_string(i);
            // For i = 0 this gives sys/devices/pci0000:00/usb1/1-0/1-0:1.0/ttyUSB0. The ids and
            // strings belong to the USB device, 1-0, two levels above the tty's folder, so a
            // reader has to climb from the link's target to find them.
            const std::string deviceDir = usbDevice + "/1-" + std::to_string(i) + ":1.0/" + tty;
            fs::create_directories(root + "/" + deviceDir);
            fs::create_directories(root + "/sys/class/tty/" + tty);
            fs::create_directory_symlink(root + "/" + deviceDir,
                                         root + "/sys/class/tty/" + tty + "/device");
            fs::create_symlink(adapters.back()->slavePath(), root + "/dev/" + tty);
            write(usbDevice + "/idVendor", adapter.vendorId);
            write(usbDevice + "/idProduct", adapter.productId);
            // Without strings the files are missing, not empty, as the kernel leaves them out for
            // a device that reports none. JSON must still carry the fields, as empty strings.
            if (!adapter.manufacturer.empty()) {
                write(usbDevice + "/manufacturer", adapter.manufacturer);
                write(usbDevice + "/product", adapter.product);
                write(usbDevice + "/serial", adapter.serialNumber);
            }
        }
        fs::create_symlink(freePty.slavePath(), root + "/free");
        fs::create_symlink(heldPty.slavePath(), root + "/held");
        fs::create_symlink(deniedPty.slavePath(), root + "/denied");
        std::ofstream map(root + "/ports");
        // COM23 leads to a path that is never created, which makes it the absent port. COM22 is
        // only a link here; the test that needs it refused takes the rights from the pty itself.
        map << "COM20=" << root << "/free\nCOM21=" << root << "/held\nCOM22=" << root
            << "/denied\nCOM23=" << root << "/gone\nCOM9=rfc2217://127.0.0.1:7001\n";
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            map << "COM" << kFirstNamed + static_cast<int>(i) << "=" << root << "/" << kNames[i].raw
                << "\n";
        map.close();
        // Started after the link exists, because the link is the path the holder is given.
        cat = std::make_unique<testing_support::HoldingProcess>(root + "/held");
    }
    // The holder goes before its link does. remove_all deletes symbolic links without following
    // them, so the ptys' device nodes are left alone.
    void TearDown() override {
        cat.reset();
        fs::remove_all(root);
    }
    // The path is relative to root and its folder must exist already, since a stream that fails to
    // open reports nothing here. The newline matches how sysfs ends its attributes, so the CLI has
    // to strip it to give the expected ids.
    void write(const std::string& path, const std::string& text) {
        std::ofstream(root + "/" + path) << text << '\n';
    }
    // Puts the subcommand and the made-up root before the caller's arguments: {"--json"} becomes
    // ports --system-root ROOT --json. The port map travels in the environment instead.
    CliRun ports(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        args.insert(args.begin(), {"ports", "--system-root", root});
        return runCli(args, {.env = {"SERWIRE_PORTS=" + root + "/ports"}, .uid = uid});
    }
    // Parses with exceptions off, so bad output is recorded as a failure with its text and a
    // discarded value comes back. Callers check the shape before they index it; byComName answers
    // null for such a value.
    json portsJson(std::vector<std::string> args = {}) {
        args.push_back("--json");
        const CliRun run = ports(args);
        EXPECT_EQ(run.status, 0) << run.err;
        const json out = json::parse(run.out, nullptr, false);
        EXPECT_FALSE(out.is_discarded()) << run.out;
        return out;
    }
    // The result points into list and is valid only as long as list lives unchanged. It is null
    // when there is no such port or no ports field at all.
    static const json* byComName(const json& list, const std::string& comName) {
        if (!list.is_object() || !list.contains("ports"))
            return nullptr;
        for (const json& p : list["ports"])
            if (p["comName"] == comName)
                return &p;
        return nullptr;
    }
    static std::string rowOf(const std::string& table, const std::string& comName) {
        std::istringstream lines(table);
        // The space after the name keeps COM2 from matching the row of COM20.
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(comName + " "))
                return line;
        return {};
    }

    std::string root;
    // Declared before cat, so that even without TearDown the holder is destroyed before the pty it
    // holds.
    testing_support::Pty freePty, heldPty, deniedPty;
    std::vector<std::unique_ptr<testing_support::Pty>> adapters;
    std::unique_ptr<testing_support::HoldingProcess> cat;
};

// Column positions are read from the heading and each row is then cut at them, so a misaligned
// table fails too. COM22 is left out because its state depends on who runs the test.
TEST_F(PortsBench, EveryPortIsListedWithItsStateDeviceAndAdapterInColumns) {
    const CliRun run = ports({});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string heading;
    std::getline(lines, heading);
    ASSERT_TRUE(heading.starts_with("PORT ")) << run.out;
    const auto deviceColumn = heading.find("DEVICE");
    const auto stateColumn = heading.find("STATE");
    const auto usbColumn = heading.find("USB ADAPTER");
    ASSERT_NE(usbColumn, std::string::npos) << heading;
    struct Row {
        std::string comName, device, state, usb;
    };
    const Row rows[] = {
        {"COM9", "rfc2217://127.0.0.1:7001", "network port (not looked at)", ""},
        {"COM20", root + "/free -> " + freePty.slavePath(), "free", ""},
        {"COM21", root + "/held -> " + heldPty.slavePath(),
         "in use by cat (pid " + std::to_string(cat->pid()) + ")", ""},
        {"COM23", root + "/gone", "absent: no such device", ""},
        {"COM33", root + "/dev/ttyUSB0 -> " + adapters[0]->slavePath(), "free",
         "0403:6001 FTDI, FT232R USB UART, serial A50285BI"},
        {"COM34", root + "/dev/ttyUSB1 -> " + adapters[1]->slavePath(), "free", "2341:0043"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.comName);
        const std::string line = rowOf(run.out, r.comName);
        // substr throws when its start lies beyond the end, so a missing or short row has to stop
        // the test here.
        ASSERT_GT(line.size(), stateColumn) << run.out;
        // The extra space proves that the device text ends where expected; without it a longer
        // path would pass as well.
        EXPECT_EQ(line.substr(deviceColumn, r.device.size() + 1), r.device + " ") << line;
        EXPECT_EQ(line.substr(stateColumn, r.state.size()), r.state) << line;
        // A row without an adapter must end with its state: the exact length rules out trailing
        // padding.
        if (r.usb.empty())
            EXPECT_EQ(line.size(), stateColumn + r.state.size()) << "nothing after: " << line;
        else
            EXPECT_EQ(line.substr(usbColumn), r.usb) << line;
    }
}

TEST_F(PortsBench, OutsideTextReachesTheTerminalEscaped) {
    const CliRun run = ports({});
    ASSERT_EQ(run.status, 0) << run.err;
    // These are the control bytes the map's names contain. A newline cannot be in the list, as it
    // ends each row.
    for (const char control : {'\x1b', '\x07', '\r'})
        EXPECT_FALSE(contains(run.out, std::string(1, control))) << "a raw control byte";
    EXPECT_FALSE(contains(run.out, "\xc2\x9b"));
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        // Traces the escaped form, so a failing test does not send the raw control bytes to the
        // developer's own terminal.
        SCOPED_TRACE(kNames[i].shown);
        const std::string line = rowOf(run.out, "COM" + std::to_string(kFirstNamed + i));
        // Two spaces on both sides pin the whole device column: a name cut short or with something
        // added would not match.
        EXPECT_TRUE(contains(line, "  " + root + "/" + kNames[i].shown + "  ")) << line;
        EXPECT_TRUE(line.ends_with("  absent: no such device")) << line;
    }
}

TEST_F(PortsBench, JsonCarriesTheSameFields) {
    const json out = portsJson();
    ASSERT_TRUE(out.is_object() && out["ports"].is_array()) << out;
    EXPECT_EQ(out["rc"], 0);
    struct Want {
        std::string comName, name, path, device, state;
        // A json value and not a string, so that nullptr compares equal to JSON's null for ports
        // without an error.
        json error;
    };
    const Want wants[] = {
        {"COM9", "COM9", "rfc2217://127.0.0.1:7001", "", "network", nullptr},
        {"COM20", "\\\\.\\COM20", root + "/free", freePty.slavePath(), "free", nullptr},
        {"COM21", "\\\\.\\COM21", root + "/held", heldPty.slavePath(), "busy", nullptr},
        {"COM23", "\\\\.\\COM23", root + "/gone", "", "absent", "ENOENT"},
        {"COM33", "\\\\.\\COM33", root + "/dev/ttyUSB0", adapters[0]->slavePath(), "free", nullptr},
        {"COM34", "\\\\.\\COM34", root + "/dev/ttyUSB1", adapters[1]->slavePath(), "free", nullptr},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.comName);
        const json* p = byComName(out, w.comName);
        ASSERT_TRUE(p) << out;
        EXPECT_EQ((*p)["name"], w.name);
        EXPECT_EQ((*p)["path"], w.path);
        EXPECT_EQ((*p)["device"], w.device);
        EXPECT_EQ((*p)["state"], w.state);
        EXPECT_EQ((*p)["error"], w.error);
        EXPECT_TRUE((*p)["friendlyName"].is_string());
        EXPECT_TRUE((*p)["message"].is_string());
        EXPECT_EQ((*p)["holder"].is_null(), w.state != "busy");
        // Among the ports wanted here only COM33 and COM34 start with COM3, and these are the two
        // adapters.
        EXPECT_EQ((*p)["usb"].is_null(), !w.comName.starts_with("COM3"));
    }
    const json& held = *byComName(out, "COM21");
    EXPECT_EQ(held["holder"]["pid"], cat->pid());
    EXPECT_EQ(held["holder"]["program"], "cat");
    EXPECT_EQ(held["message"], "in use by cat (pid " + std::to_string(cat->pid()) + ")");

    for (std::size_t i = 0; i < std::size(kAdapters); ++i) {
        const Adapter& a = kAdapters[i];
        SCOPED_TRACE(a.vendorId);
        const json* p = byComName(out, "COM" + std::to_string(33 + i));
        ASSERT_TRUE(p && (*p)["usb"].is_object()) << out;
        // Compares the whole object, so an additional or missing field fails as surely as a wrong
        // value.
        EXPECT_EQ((*p)["usb"], json({{"vendorId", a.vendorId},
                                     {"productId", a.productId},
                                     {"manufacturer", a.manufacturer},
                                     {"product", a.product},
                                     {"serialNumber", a.serialNumber}}));
    }
    // Proper UTF-8, and a byte that is none read as Latin-1 rather than ending the program.
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        SCOPED_TRACE(kNames[i].shown);
        const json* p = byComName(out, "COM" + std::to_string(kFirstNamed + i));
        ASSERT_TRUE(p) << out;
        EXPECT_EQ((*p)["path"], root + "/" + kNames[i].inJson);
    }
}

TEST_F(PortsBench, APortThisUserMayNotOpenSaysWhatToDo) {
    // Root may open anything: the list is then taken as another user.
    const bool asRoot = ::geteuid() == 0;
    // Opening through a link checks the rights of the node it leads to, so the pty is changed and
    // not the link.
    ASSERT_EQ(::chmod(deniedPty.slavePath().c_str(), 0), 0);
    if (asRoot) {
        // The node belongs to root then, so the other user needs rights of its own for COM20 to
        // read as free beside the refused port.
        ASSERT_EQ(::chmod(freePty.slavePath().c_str(), 0666), 0);
    }
    const std::optional<uid_t> user = asRoot ? std::optional<uid_t>(kNobody) : std::nullopt;
    // Both runs are finished and the mode is put back before any result is asserted, so a failed
    // assertion cannot leave the pty without rights.
    const CliRun text = ports({}, user);
    const CliRun machine = ports({"--json"}, user);
    ::chmod(deniedPty.slavePath().c_str(), 0620);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(rowOf(text.out, "COM22").ends_with("  no permission: join the dialout group"))
        << text.out;
    EXPECT_TRUE(rowOf(text.out, "COM20").ends_with("  free")) << text.out;
    const json out = json::parse(machine.out, nullptr, false);
    const json* denied = byComName(out, "COM22");
    ASSERT_TRUE(denied) << machine.out << machine.err;
    EXPECT_EQ((*denied)["state"], "no-permission");
    EXPECT_EQ((*denied)["error"], "EACCES");
    EXPECT_EQ((*denied)["path"], root + "/denied");
}

TEST_F(PortsBench, ProbingFindsALockThatLookingCannotSee) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hide the holder from another user";
    // Locked as serwire locks a port it has open, by this process: another user sees neither
    // its descriptors in /proc nor anything but the lock.
    ASSERT_EQ(::chmod(freePty.slavePath().c_str(), 0666), 0);
    // O_CLOEXEC keeps this descriptor out of the CLI, which would otherwise inherit the locked
    // open file. O_NOCTTY keeps the pty from becoming this process's controlling terminal.
    const int locked = ::open(freePty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    // flock belongs to the open file, so an open made by the CLI itself conflicts with it. LOCK_NB
    // makes a lock already taken fail the test at once instead of hanging it.
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    // Both runs must happen before the descriptor is closed, since closing it releases the lock.
    const CliRun looked = ports({}, kNobody);
    const CliRun probed = ports({"--probe"}, kNobody);
    ::close(locked);
    // Looking alone reports free here although the port is locked; only the probe meets the lock,
    // and it has no program or pid to name.
    EXPECT_TRUE(rowOf(looked.out, "COM20").ends_with("  free")) << looked.out << looked.err;
    EXPECT_TRUE(rowOf(probed.out, "COM20").ends_with("  in use by another program"))
        << probed.out << probed.err;
}

// Opens of each pty's device node as they happened, whoever made them.
class OpenWatch {
public:
    // inotify follows links and watches the node itself, so an open through /dev/ttyUSB0 in the
    // made-up root counts like one by the slave's own path. Only opens after this point are
    // reported.
    explicit OpenWatch(const std::vector<std::string>& paths)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& p : paths)
            ::inotify_add_watch(fd_, p.c_str(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd_); }
    // Copies would share one descriptor, and the second destructor would close it again.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    // The opens since the last call: all are queued once the program has ended.
    int opens() {
        int n = 0;
        // Events are read in place through a cast pointer, so the buffer needs their alignment.
        alignas(inotify_event) char buf[4096];
        // The descriptor does not block: an empty queue makes read answer -1, which ends the loop.
        // The kernel hands over whole events only, so none is split between two reads.
        for (ssize_t got; (got = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* at = buf; at < buf + got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                n += (e->mask & IN_OPEN) != 0;
                // Events vary in length by the name that follows them. A watch on a node itself
                // carries no name, so len is 0 and the step is just the header.
                at += sizeof(inotify_event) + e->len;
            }
        return n;
    }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

TEST_F(PortsBench, LookingOpensNoPortAndProbingDoes) {
    // An open raises DTR, which resets some boards, and makes a simulator see a host.
    std::vector<std::string> devices{freePty.slavePath(), heldPty.slavePath(),
                                     deniedPty.slavePath()};
    for (const auto& a : adapters)
        devices.push_back(a->slavePath());
    OpenWatch watch(devices);
    ASSERT_TRUE(watch.valid());
    for (const auto& args : {std::vector<std::string>{}, {"--json"}}) {
        const CliRun run = ports(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // opens() empties the queue, so each run is judged by its own opens and not by those
        // before it.
        EXPECT_EQ(watch.opens(), 0) << run.out;
    }
    const CliRun probed = ports({"--probe"});
    EXPECT_EQ(probed.status, 0) << probed.err;
    EXPECT_GT(watch.opens(), 0) << "--probe opens the free-looking ports";
}

} // namespace

namespace {

// The made-up root holds neither sys nor dev and the map only a comment, so no source yields a
// port.
TEST(Ports, ASystemWithoutPortsSaysSo) {
    char pattern[] = "/tmp/quentacfg-noports-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    std::ofstream(root + "/ports") << "# nothing mapped\n";
    const RunOptions options{.env = {"SERWIRE_PORTS=" + root + "/ports"}, .uid = std::nullopt};
    const CliRun text = runCli({"ports", "--system-root", root}, options);
    const CliRun machine = runCli({"ports", "--system-root", root, "--json"}, options);
    // Both runs are over, so the folder can go before the checks, whether they pass or not.
    fs::remove_all(root);
    EXPECT_EQ(text.status, 0);
    // The notice goes to stderr and the status stays 0: a script reading stdout gets an empty list
    // and no failure.
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "No serial ports found.\n");
    EXPECT_EQ(machine.status, 0);
    EXPECT_EQ(machine.out, "{\"ok\":true,\"rc\":0,\"ports\":[]}\n") << "one object, on one line";
}

} // namespace
