// quentacfg-cli ports and the ways a port cannot be used: every port with its state, a port
// held open by a plain cat, the port map's problems and network ports that cannot be reached.
#include "CliBench.h"
#include "support/HoldingProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

using namespace cli_test;

// The port of that name in a ports --json object; an object saying so when it is not there.
Json portNamed(const Json& list, const std::string& name) {
    if (list.is_object() && list.contains("ports"))
        for (const auto& p : list["ports"])
            if (p.is_object() && p.value("name", "") == name)
                return p;
    Json missing = Json::object();
    missing["notListed"] = name;
    missing["in"] = list;
    return missing;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(CliPorts, EveryPortWithItsStateAndDevice) {
    Bench bench(Line::pty);
    const std::string device = bench.dir / "ttyQ0";
    const CliRun free = bench.cli({"ports", "--json"});
    EXPECT_EQ(free.status, 0) << free.err;
    const Json freeList = onlyObject(free.out);
    EXPECT_EQ(freeList["rc"], 0);
    const Json port = portNamed(freeList, "COM5");
    EXPECT_EQ(port["path"], device) << port;
    EXPECT_EQ(port["state"], "free") << port;
    EXPECT_TRUE(port["holder"].is_null()) << port;
    EXPECT_TRUE(port["usb"].is_null()) << port; // a pty is no USB adapter
    EXPECT_TRUE(contains(port.value("friendlyName", ""), "(COM5)")) << port;

    // Held open without a lock, as a terminal program does: still listed, and by whom.
    const testing_support::HoldingProcess cat(device);
    const std::string holder = "in use by cat (pid " + std::to_string(cat.pid()) + ")";
    const Json held = portNamed(onlyObject(bench.cli({"ports", "--json"}).out), "COM5");
    EXPECT_EQ(held["state"], "busy") << held;
    EXPECT_EQ(held["holder"]["program"], "cat") << held;
    EXPECT_EQ(held["holder"]["pid"], cat.pid()) << held;
    const CliRun text = bench.cli({"ports"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("PORT ")) << text.out;
    bool shown = false;
    std::istringstream rows(text.out);
    for (std::string row; std::getline(rows, row);)
        shown =
            shown || (row.starts_with("COM5 ") && contains(row, device) && contains(row, holder));
    EXPECT_TRUE(shown) << text.out;
}

TEST(CliPorts, APortTheUserMayNotOpenIsListedAsSuch) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    Bench bench(Line::pty);
    ASSERT_EQ(::chmod(bench.dir.path().c_str(), 0755), 0); // the map, for the other user
    const CliRun run = bench.cli({"ports", "--json"}, {.env = {}, .uid = 65534});
    EXPECT_EQ(run.status, 0) << run.err;
    const Json port = portNamed(onlyObject(run.out), "COM5");
    EXPECT_EQ(port["state"], "no-permission") << run.out;
}

// A port held open by another program that takes no lock is refused before a byte is stolen,
// by every command, and the holder is named.
TEST(CliPorts, APortHeldByCatIsBusyForEveryCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"identify"}, {"set", "br=8"}, {"factory-reset"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        Bench bench(Line::pty);
        const testing_support::HoldingProcess cat(bench.dir / "ttyQ0");
        std::vector<std::string> args = command;
        args.insert(args.end(), {"-p", "COM5", "--json"});
        const CliRun run = bench.cli(args);
        EXPECT_EQ(run.status, 4) << run.err;
        const std::string named = "is in use by cat (pid " + std::to_string(cat.pid()) + ")";
        EXPECT_TRUE(contains(run.err, named)) << run.err;
        const Json out = onlyObject(run.out);
        EXPECT_EQ(out["reason"], "port-busy") << run.out;
        EXPECT_TRUE(contains(out.value("message", ""), named)) << run.out;
        EXPECT_FALSE(bench.sim->transcriptHas("< ", Ms(0))) << "the module heard nothing";
    }
}

// A TCP port on this host that nothing listens on, as long as nobody takes it meanwhile.
int closedTcpPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

TEST(CliPorts, PortMapProblemsAndUnreachablePortsAreSaid) {
    TempDir dir;
    const std::string map = dir / "ports";
    std::ofstream(map) << "# the bench\n"
                          "COM65 = /nonexistent/ttyQQ\n"
                          "COM7 /dev/ttyUSB0\n"
                          "COM66 = rfc2217://no-such-host.invalid:2217\n"
                          "COM67 = rfc2217://127.0.0.1:"
                       << closedTcpPort() << "\n";
    const std::string malformed = "The port map " + map +
                                  ", line 3: 'COM7 /dev/ttyUSB0' is ignored: a line is COMn = "
                                  "/dev/DEVICE or COMn = rfc2217://HOST:PORT.";
    struct Case {
        std::string mapFile;
        std::vector<std::string> args;
        int status;
        const char* reason; // for --json; nullptr for ports
        std::vector<std::string> saidOnce;
    };
    const Case cases[] = {
        {dir / "missing",
         {"identify", "-p", "COM65"},
         6,
         "no-such-port",
         {"The port map " + (dir / "missing").string() + " that SERWIRE_PORTS names does not exist",
          "There is no port COM65. quentacfg-cli ports lists the ports there are."}},
        {map,
         {"identify", "-p", "COM65"},
         6,
         "no-such-port",
         {malformed, "There is no port COM65 (/nonexistent/ttyQQ). quentacfg-cli ports lists"}},
        {map, {"ports"}, 0, nullptr, {malformed}},
        {map,
         {"identify", "-p", "COM66"},
         6,
         "unknown-host",
         {"the host 'no-such-host.invalid' is unknown"}},
        {map, {"identify", "-p", "COM67"}, 6, "connection-refused", {"refused the connection"}},
        // Names that do not go through the map do not hear about it.
        {map,
         {"identify", "-p", "/nonexistent/ttyQQ"},
         6,
         "no-such-port",
         {"There is no port /nonexistent/ttyQQ."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.emplace_back("--json");
        const CliRun run =
            runCli(args, {.env = {"SERWIRE_PORTS=" + c.mapFile}, .uid = std::nullopt});
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const auto& text : c.saidOnce)
            EXPECT_EQ(occurrences(run.err, text), 1u) << text << '\n' << run.err;
        if (c.args.back() == "/nonexistent/ttyQQ") {
            EXPECT_FALSE(contains(run.err, "port map")) << run.err;
        }
        if (c.reason != nullptr) {
            EXPECT_EQ(onlyObject(run.out)["reason"], c.reason) << run.out;
        }
    }
    // The list still shows the map's ports that cannot be used, each as what it is.
    const Json list = onlyObject(
        runCli({"ports", "--json"}, {.env = {"SERWIRE_PORTS=" + map}, .uid = std::nullopt}).out);
    // From COM10 on, names take the form callers open them by.
    EXPECT_EQ(portNamed(list, "\\\\.\\COM65")["state"], "absent") << list;
    EXPECT_EQ(portNamed(list, "\\\\.\\COM66")["state"], "network") << list;
    EXPECT_EQ(portNamed(list, "\\\\.\\COM66")["path"], "rfc2217://no-such-host.invalid:2217")
        << list;
}

} // namespace
