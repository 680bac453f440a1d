// quentacfg-cli batch as a production line runs it: the real binary and library, simulated
// modules behind ptys and behind real ser2net processes, the report read back as a line
// controller would.
#include "CliProcess.h"
#include "CliRunner.h"
#include "support/Pty.h"
#include "support/Ser2net.h"
#include "support/SimRunner.h"
#include "support/UploadTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace cli_test {
namespace {

using qsim::test::kWait;
using qsim::test::Ms;
using qsim::test::RunningSim;
using testing_support::Ser2net;
using testing_support::TempDir;

const std::string kRecipe = R"([firmware]
image = "fw.bin"
version = "4.30"

[serial]
br = 115200
flc = 3

[bluetooth]
name = "Line-{n}"
bpsm = 1

[pin]
old = "7294"
new = "random"
record = true

[module]
wait = WAIT
)";

std::string recipeWaiting(int seconds) {
    std::string text = kRecipe;
    text.replace(text.find("WAIT"), 4, std::to_string(seconds));
    return text;
}

struct LineSetup {
    std::vector<qsim::DeviceKind> kinds;
    int ptys = 0;          // the first ports are reached through ptys, the rest through ser2net
    bool pace = false;     // line-rate timing, so that an upload lasts long enough to cut
    int oldFirmware = 0;   // the module (from 1) that still runs 4.21; 0: none
    std::size_t ports = 0; // 0: one per module
};

// The simulated line: modules off until the test switches them on, the image and the recipe
// in a folder of their own.
class Line {
public:
    explicit Line(const LineSetup& setup, const std::string& recipe = recipeWaiting(60),
                  std::size_t imageSize = 64 * 1024) {
        qsim::Config c;
        const std::size_t portCount = setup.ports != 0 ? setup.ports : setup.kinds.size();
        for (std::size_t i = 0; i < portCount; ++i)
            c.ports.push_back({qsim::Port::Kind::pty, dir / ("ttyQ" + std::to_string(i))});
        std::ostringstream state;
        for (std::size_t i = 0; i < setup.kinds.size(); ++i) {
            qsim::ModuleDescription m;
            m.kind = setup.kinds[i];
            m.boad = "0012F3C0DE" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1);
            c.modules.push_back(m);
            if (static_cast<int>(i) + 1 != setup.oldFirmware)
                state << "[m" << i + 1 << "]\nfirmware=4.30\n";
        }
        c.stateFile = dir / "state";
        std::ofstream(c.stateFile) << state.str();
        c.portMapFile = dir / "ports";
        c.imageDir = dir.path();
        c.pace = setup.pace;
        sim = std::make_unique<RunningSim>(c);
        for (std::size_t i = 0; i < portCount; ++i) {
            const std::string device = dir / ("ttyQ" + std::to_string(i));
            if (static_cast<int>(i) < setup.ptys) {
                // COM names through the port map, and one device path as it is.
                ports.push_back(i + 1 == static_cast<std::size_t>(setup.ptys) && i > 0
                                    ? device
                                    : "COM" + std::to_string(5 + i));
            } else {
                stations.push_back(std::make_unique<Ser2net>(device));
                ports.push_back(stations.back()->url());
            }
        }
        firmware::test::writeFile(dir, "fw.bin", firmware::test::makeImage(imageSize));
        writeRecipe(recipe);
    }
    void writeRecipe(const std::string& text) { std::ofstream(dir / "recipe.toml") << text; }
    std::string portList() const {
        std::string list;
        for (const auto& p : ports)
            list += (list.empty() ? "" : ",") + p;
        return list;
    }
    RunOptions options() const {
        RunOptions o;
        o.env = {"SERWIRE_PORTS=" + (dir / "ports").string()};
        return o;
    }
    std::vector<std::string> batchArgs(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"batch",   "--recipe", (dir / "recipe.toml").string(),
                                      "--ports", portList(), "--report",
                                      report()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::unique_ptr<CliProcess> start(std::vector<std::string> more = {}) const {
        return std::make_unique<CliProcess>(batchArgs(std::move(more)), options());
    }
    std::string report() const { return (dir / "report.jsonl").string(); }
    // Switches module `index` (from 0) on as soon as its port's worker waits for it.
    void switchOnWhenAsked(CliProcess& cli, std::size_t index, std::size_t times = 1) {
        ASSERT_TRUE(eventuallyAsked(cli, ports[index], times)) << cli.err();
        EXPECT_EQ(sim->call("power on " + std::to_string(index + 1)), "ok");
    }
    // The worker on port has asked for its module times, with or without a time limit.
    static bool eventuallyAsked(CliProcess& cli, const std::string& port, std::size_t times) {
        const std::string head = port + ": waiting ", tail = " for the module: switch it on now";
        return testing_support::eventually(
            [&] {
                std::istringstream err(cli.err());
                std::size_t n = 0;
                for (std::string line; std::getline(err, line);)
                    if (line.starts_with(head) && line.ends_with(tail))
                        ++n;
                return n >= times;
            },
            Ms(90000), Ms(20));
    }
    static bool eventuallySaid(CliProcess& cli, const std::string& text, std::size_t times = 1) {
        return testing_support::eventually(
            [&] {
                const std::string err = cli.err();
                std::size_t n = 0;
                for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
                    ++n;
                return n >= times;
            },
            Ms(90000), Ms(20));
    }
    // The module's saved settings as the simulator keeps them.
    std::string saved(std::size_t index) {
        const std::string status = sim->call("status " + std::to_string(index + 1));
        const auto at = status.find("saved ");
        return at == std::string::npos ? status : status.substr(at, status.find('\n', at) - at);
    }

    TempDir dir;
    std::unique_ptr<RunningSim> sim;
    std::vector<std::unique_ptr<Ser2net>> stations;
    std::vector<std::string> ports;
};

// Every line of the report, each of which must be a JSON object of its own.
std::vector<Json> records(const std::string& path) {
    std::ifstream in(path);
    std::vector<Json> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        try {
            out.push_back(Json::parse(line));
        } catch (const Json::exception&) {
            out.push_back("not JSON: " + line);
        }
    }
    return out;
}

std::map<std::string, Json> byPort(const std::vector<Json>& all) {
    std::map<std::string, Json> out;
    for (const auto& r : all)
        if (r.is_object())
            out[r.value("port", "")] = r;
    return out;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<qsim::DeviceKind> kMixed = {
    qsim::DeviceKind::x, qsim::DeviceKind::m, qsim::DeviceKind::k2, qsim::DeviceKind::other,
    qsim::DeviceKind::x, qsim::DeviceKind::m, qsim::DeviceKind::k2, qsim::DeviceKind::other};

// A done module: what was written is what the module reads back and keeps saved, the PIN in
// the report is the one the module holds, and the name carries the module's number.
void expectDone(Line& line, std::size_t index, const Json& r) {
    SCOPED_TRACE(line.ports[index]);
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["result"], "done") << r;
    EXPECT_EQ(r["failedStep"], nullptr) << r;
    const int number = r["number"].get<int>();
    EXPECT_EQ(r["name"], "Line-" + std::to_string(number)) << r;
    EXPECT_EQ(r["written"], (Json{{"bpsm", 1}, {"bname", r["name"]}, {"br", 8}, {"flc", 3}})) << r;
    Json expected = r["written"];
    expected["pin"] = "accepted, cannot be read back";
    EXPECT_EQ(r["readBack"], expected) << r;
    EXPECT_EQ(r["firmwareAfter"], "4.30") << r;
    const std::string saved = line.saved(index);
    EXPECT_NE(saved.find(" bname=" + r["name"].get<std::string>() + " "), std::string::npos)
        << saved;
    EXPECT_NE(saved.find(" bpin=" + r["pin"].get<std::string>() + " "), std::string::npos)
        << "the recorded PIN is the module's: " << saved;
    EXPECT_NE(saved.find("br=8 "), std::string::npos) << saved;
    EXPECT_NE(saved.find(" flc=3 "), std::string::npos) << saved;
}

struct LineCase {
    const char* what;
    int faulty;        // the module (from 0) that fails, -1: none
    bool switchedOn;   // whether the faulty module is ever switched on
    bool pace;         // an upload long enough to cut
    std::string fault; // a control command before the run
    int waitSeconds;
    const char* step;
    const char* reason;
    const char* message;
};

// Eight modules of all four types, half of them behind ser2net, one with old firmware: all
// set up and verified in one run; a fault in one module fails that module alone, with a
// record that says where and why, while the other seven finish.
TEST(Batch, EightModulesOnPtysAndSer2netAreSetUpInOneRunAndAFaultFailsOnlyItsModule) {
    const LineCase cases[] = {
        {"all well", -1, true, false, "", 60, nullptr, nullptr, nullptr},
        {"refuses a word", 2, true, false, "fault 3 error bname", 60, "write", "refused",
         "the module refused or did not answer: bname"},
        {"never switched on", 5, false, false, "", 20, "identify", "no-module",
         "no module was identified within 20 s"},
        {"link drops during the upload", 0, true, true, "", 60, "flash", "port-lost",
         "the port went away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line({.kinds = kMixed, .ptys = 4, .pace = c.pace, .oldFirmware = 1},
                  recipeWaiting(c.waitSeconds));
        if (!c.fault.empty()) {
            ASSERT_EQ(line.sim->call(c.fault), "ok");
        }
        auto cli = line.start({"--json"});
        for (std::size_t i = 0; i < line.ports.size(); ++i)
            if (static_cast<int>(i) != c.faulty || c.switchedOn)
                line.switchOnWhenAsked(*cli, i);
        if (c.pace) {
            ASSERT_TRUE(Line::eventuallySaid(*cli, line.ports[0] + ": the loader is ready"))
                << cli->err();
            EXPECT_EQ(line.sim->call("drop 1"), "ok");
        }
        const CliRun run = cli->finish();
        const bool allWell = c.faulty < 0;
        EXPECT_EQ(run.status, allWell ? 0 : 1) << run.err;
        EXPECT_TRUE(contains(run.err, allWell ? "8 done, 0 failed, 0 interrupted"
                                              : "7 done, 1 failed, 0 interrupted"))
            << run.err;

        const auto all = records(line.report());
        ASSERT_EQ(all.size(), 8u) << fileText(line.report());
        const auto mine = byPort(all);
        ASSERT_EQ(mine.size(), 8u) << fileText(line.report());
        std::set<int> numbers;
        for (std::size_t i = 0; i < line.ports.size(); ++i) {
            const Json& r = mine.at(line.ports[i]);
            if (static_cast<int>(i) == c.faulty) {
                EXPECT_EQ(r["result"], "failed") << r;
                EXPECT_EQ(r["failedStep"], c.step) << r;
                EXPECT_EQ(r["reason"], c.reason) << r;
                EXPECT_TRUE(contains(r.value("message", ""), c.message)) << r;
                continue;
            }
            expectDone(line, i, r);
            numbers.insert(r["number"].get<int>());
            EXPECT_EQ(r["flashed"], i == 0) << r;
            EXPECT_EQ(r["firmwareBefore"], i == 0 ? "4.21" : "4.30") << r;
        }
        EXPECT_EQ(numbers.size(), 7u + (allWell ? 1 : 0)) << "each module a number of its own";
        EXPECT_TRUE(line.sim->transcriptHas("restarting with firmware 4.30", Ms(0)) ||
                    c.faulty == 0);

        // The line controller's view: every line an event, a module event per record, none
        // with the PIN, and the totals last.
        std::istringstream out(run.out);
        std::vector<Json> events;
        for (std::string text; std::getline(out, text);) {
            Json e = Json::parse(text, nullptr, false);
            ASSERT_TRUE(e.is_object() && e.contains("event")) << text;
            EXPECT_FALSE(e.contains("pin")) << text;
            events.push_back(e);
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front()["event"], "start");
        EXPECT_EQ(events.back(), (Json{{"event", "totals"},
                                       {"done", allWell ? 8 : 7},
                                       {"failed", allWell ? 0 : 1},
                                       {"interrupted", 0},
                                       {"rc", allWell ? 0 : 1}}));
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const Json& e) { return e["event"] == "module"; }),
                  8);
    }
}

// An operator swaps modules on one port: the worker waits for the next one after each, as
// long as the operator takes (longer than the recipe's wait, without a word meanwhile), and
// their numbers go on from the records the report already holds.
TEST(Batch, LoopTakesTwoModulesInARowOnOnePortUntilCtrlC) {
    Line line({.kinds = {qsim::DeviceKind::x, qsim::DeviceKind::k2}, .ptys = 1, .ports = 1},
              recipeWaiting(1));
    std::ofstream(line.report()) << R"({"result":"done","number":1})"
                                 << "\n"
                                 << R"({"result":"done","number":2})"
                                 << "\n";
    auto cli = line.start({"--loop"});
    line.switchOnWhenAsked(*cli, 0);
    ASSERT_TRUE(Line::eventuallyAsked(*cli, line.ports[0], 2)) << cli->err();
    EXPECT_EQ(line.sim->call("power off 1"), "ok");
    EXPECT_EQ(line.sim->call("attach 1 2"), "ok");
    // The operator takes longer than the recipe's second for the swap.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(line.sim->call("power on 2"), "ok");
    ASSERT_TRUE(Line::eventuallyAsked(*cli, line.ports[0], 3)) << cli->err();
    cli->signal(SIGINT);
    const CliRun run = cli->finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "2 done, 0 failed, 0 interrupted")) << run.err;
    EXPECT_FALSE(contains(run.err, "no module was identified")) << run.err;
    EXPECT_FALSE(contains(run.err, "waiting up to")) << run.err;
    const auto all = records(line.report());
    ASSERT_EQ(all.size(), 4u) << fileText(line.report());
    EXPECT_EQ(all[2]["number"], 3);
    EXPECT_EQ(all[2]["address"], "0012F3C0DE01");
    EXPECT_EQ(all[2]["typeName"], "QuentaX");
    EXPECT_EQ(all[3]["number"], 4);
    EXPECT_EQ(all[3]["address"], "0012F3C0DE02");
    EXPECT_EQ(all[3]["typeName"], "QuentaK2");
    EXPECT_EQ(all[3]["name"], "Line-4");
    EXPECT_EQ(all[3]["result"], "done");
}

// How often the trace shows that opening port failed.
std::size_t failedOpens(const std::string& trace, const std::string& port) {
    std::istringstream in(fileText(trace));
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);)
        if (contains(l, "! openPort() " + port + ": "))
            ++n;
    return n;
}

// With --loop a station outlives its port: an adapter pulled and put back, a port server
// restarted, a port not there yet when the shift begins. The worker says once that it waits,
// tries again now and then without a word, and when the port is back takes the next module.
TEST(Batch, LoopWaitsForALostPortAndTakesTheNextModuleWhenItIsBack) {
    struct Case {
        const char* what;
        bool network;
        bool absentAtStart;
    };
    const Case cases[] = {
        {"an adapter pulled and put back", false, false},
        {"an adapter not there at the start", false, true},
        {"ser2net restarted", true, false},
        {"ser2net not running at the start", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line({.kinds = {qsim::DeviceKind::x, qsim::DeviceKind::k2},
                   .ptys = c.network ? 0 : 1,
                   .ports = 1});
        // A pty station through a link of the test's own, which it takes away as an unplug
        // takes the device node.
        const std::string station = line.dir / "station";
        if (!c.network)
            line.ports[0] = station;
        auto plugIn = [&] {
            if (c.network)
                line.stations[0]->start();
            else
                std::filesystem::create_symlink(line.dir / "ttyQ0", station);
        };
        auto pullOut = [&] {
            if (c.network) {
                line.stations[0]->kill();
            } else {
                std::filesystem::remove(station);
                EXPECT_EQ(line.sim->call("drop 1"), "ok");
            }
        };
        if (!c.absentAtStart && !c.network)
            plugIn();
        if (c.absentAtStart && c.network)
            line.stations[0]->kill();
        const std::string trace = line.dir / "trace";
        auto cli = line.start({"--loop", "--trace", trace});
        const std::string& port = line.ports[0];
        std::size_t modules = 0;
        if (!c.absentAtStart) {
            line.switchOnWhenAsked(*cli, 0);
            ASSERT_TRUE(Line::eventuallySaid(*cli, "written and verified")) << cli->err();
            modules = 1;
            pullOut();
        }
        ASSERT_TRUE(Line::eventuallySaid(*cli, port + ": waiting for the port to come back"))
            << cli->err();
        // Tried again and again while it is gone, and said only once.
        ASSERT_TRUE(testing_support::eventually([&] { return failedOpens(trace, port) >= 4; },
                                                Ms(90000), Ms(50)))
            << cli->err();
        plugIn();
        ASSERT_TRUE(Line::eventuallySaid(*cli, port + ": the port is back")) << cli->err();
        if (modules == 1) {
            EXPECT_EQ(line.sim->call("power off 1"), "ok");
            EXPECT_EQ(line.sim->call("attach 1 2"), "ok");
        }
        ASSERT_TRUE(Line::eventuallyAsked(*cli, port, modules + 1)) << cli->err();
        EXPECT_EQ(line.sim->call("power on " + std::to_string(modules + 1)), "ok");
        ASSERT_TRUE(Line::eventuallySaid(*cli, "written and verified", modules + 1)) << cli->err();
        cli->signal(SIGINT);
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, std::to_string(modules + 1) + " done, 0 failed")) << run.err;
        const std::string said = port + ": waiting for the port to come back";
        EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << run.err;
        EXPECT_LE(failedOpens(trace, port), 200u) << "tries spaced out, no busy loop";
        const auto all = records(line.report());
        ASSERT_EQ(all.size(), modules + 1) << fileText(line.report());
        for (const auto& r : all)
            EXPECT_EQ(r["result"], "done") << r;
        EXPECT_EQ(all.back()["typeName"], modules == 1 ? "QuentaK2" : "QuentaX");
    }
}

// Ctrl-C ends a station that waits for its port at once, and the run with it.
TEST(Batch, CtrlCEndsTheWaitForAPortThatIsGone) {
    Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1});
    line.ports[0] = line.dir / "not-yet";
    auto cli = line.start({"--loop"});
    ASSERT_TRUE(Line::eventuallySaid(*cli, ": waiting for the port to come back")) << cli->err();
    EXPECT_TRUE(contains(cli->err(), "There is no port " + line.ports[0])) << cli->err();
    cli->signal(SIGINT);
    const CliRun run = cli->finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "0 done, 0 failed, 0 interrupted")) << run.err;
    EXPECT_TRUE(records(line.report()).empty()) << "no module, no record";
}

// --log-dir: a file per station, named after its port so that it is a file name and nothing
// else, readable by the user alone, with every event and the module it is about, and no PIN.
TEST(Batch, EachStationLogsItsEventsWithItsModuleToAFileOfItsOwn) {
    Line line(
        {.kinds = {qsim::DeviceKind::x, qsim::DeviceKind::m, qsim::DeviceKind::k2}, .ptys = 2});
    std::filesystem::create_directory(line.dir / "sub");
    // A path with ".." in it must not lead the log out of its folder.
    line.ports[1] = (line.dir / "sub" / ".." / "ttyQ1").string();
    const std::string logs = line.dir / "logs";
    auto cli = line.start({"--log-dir", logs});
    for (std::size_t i = 0; i < line.ports.size(); ++i)
        line.switchOnWhenAsked(*cli, i);
    const CliRun run = cli->finish();
    ASSERT_EQ(run.status, 0) << run.err;
    const auto mine = byPort(records(line.report()));
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        files.insert(entry.path().filename().string());
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
    const std::string url = line.ports[2].substr(10);
    const std::string network =
        "rfc2217_" + url.substr(0, url.find(':')) + "_" + url.substr(url.find(':') + 1) + ".log";
    const std::string path =
        std::regex_replace(line.ports[1].substr(1), std::regex("/\\.\\./|/"), "_") + ".log";
    EXPECT_EQ(files, (std::set<std::string>{"COM5.log", path, network}));
    for (std::size_t i = 0; i < line.ports.size(); ++i) {
        const std::string file = logs + "/" + (i == 0 ? "COM5.log" : i == 1 ? path : network);
        const std::string text = fileText(file);
        SCOPED_TRACE(text);
        const Json& r = mine.at(line.ports[i]);
        const std::string module = "module " + std::to_string(r["number"].get<int>());
        EXPECT_TRUE(contains(text, " " + line.ports[i] + ": waiting up to 60 s for the module"));
        EXPECT_TRUE(contains(text, " " + line.ports[i] + " " + module + " " +
                                       r["name"].get<std::string>() + ": done: " + module +
                                       " written and verified"));
        EXPECT_TRUE(contains(text, module + " " + r["name"].get<std::string>() + ": ended: done"));
        EXPECT_FALSE(
            std::regex_search(text, std::regex("\\b" + r["pin"].get<std::string>() + "\\b")));
    }
    // A second run appends.
    const std::string before = fileText(logs + "/COM5.log");
    auto again = line.start({"--log-dir", logs});
    ASSERT_TRUE(Line::eventuallyAsked(*again, "COM5", 1)) << again->err();
    again->signal(SIGINT);
    again->finish();
    EXPECT_TRUE(fileText(logs + "/COM5.log").starts_with(before));
    EXPECT_GT(fileText(logs + "/COM5.log").size(), before.size());
}

// --on-module gets each module's record, as the report has it, on its standard input. One
// that hangs holds up no station; one that fails is said; the run ends when each has ended,
// a hanging one stopped at its limit.
TEST(Batch, TheOnModuleCommandGetsEachRecordAndNeverHoldsUpAStation) {
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "PIN recorded, a command that hangs"
                              : "PIN not recorded, no command that hangs");
        std::string recipe = recipeWaiting(60);
        if (!recorded) {
            recipe.replace(recipe.find("\"random\""), 8, "\"4321\"");
            recipe.replace(recipe.find("record = true"), 13, "record = false");
        }
        Line line({.kinds = {qsim::DeviceKind::x, qsim::DeviceKind::m, qsim::DeviceKind::k2},
                   .ptys = 2,
                   .ports = 2},
                  recipe);
        const std::string hooked = line.dir / "hooked.jsonl";
        const std::string slow = line.dir / "slow.pid";
        // COM5's command hangs (or just ends); the other station's takes the record and fails.
        const std::string command = "r=$(cat); case \"$r\" in *'\"port\":\"COM5\"'*) echo $$ > " +
                                    slow + "; " + (recorded ? "exec sleep 1000" : "exit 0") +
                                    ";; esac; printf '%s\\n' \"$r\" >> " + hooked +
                                    "; echo no label printer; exit 3";
        auto cli = line.start({"--loop", "--on-module", command, "--on-module-limit", "30"});
        line.switchOnWhenAsked(*cli, 0);
        ASSERT_TRUE(testing_support::eventually(
            [&] { return std::filesystem::exists(slow) && !fileText(slow).empty(); }, Ms(90000),
            Ms(20)))
            << cli->err();
        // The other station takes two modules while COM5's command still hangs.
        const std::string& other = line.ports[1];
        line.switchOnWhenAsked(*cli, 1);
        ASSERT_TRUE(Line::eventuallySaid(
            *cli, other + ": the --on-module command for module 2 failed with exit status 3: "
                          "no label printer"))
            << cli->err();
        ASSERT_TRUE(Line::eventuallyAsked(*cli, other, 2)) << cli->err();
        EXPECT_EQ(line.sim->call("power off 2"), "ok");
        EXPECT_EQ(line.sim->call("attach 2 3"), "ok");
        EXPECT_EQ(line.sim->call("power on 3"), "ok");
        ASSERT_TRUE(Line::eventuallySaid(*cli, "the --on-module command for module 3 failed"))
            << cli->err();
        const pid_t sleeper = std::stoi(fileText(slow));
        if (recorded) {
            EXPECT_EQ(::kill(sleeper, 0), 0) << "COM5's command still runs";
        }
        cli->signal(SIGINT);
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(contains(run.err, "COM5: the --on-module command for module 1 took longer "
                                    "than 30 s and was stopped"),
                  recorded)
            << run.err;
        EXPECT_FALSE(contains(run.err, "COM5: the --on-module command for module 1 failed"))
            << run.err;
        EXPECT_NE(::kill(sleeper, 0), 0) << "the command has ended and was reaped";
        const auto all = records(line.report());
        ASSERT_EQ(all.size(), 3u);
        const auto got = records(hooked);
        ASSERT_EQ(got.size(), 2u) << fileText(hooked);
        EXPECT_EQ(got[0], all[1]) << "the record as the report has it";
        EXPECT_EQ(got[1], all[2]);
        EXPECT_EQ(got[0].contains("pin"), recorded) << got[0];
        if (!recorded) {
            EXPECT_FALSE(contains(fileText(hooked), "4321"));
        }
    }
}

// Killed in the middle of a run, the report keeps a whole record for every module that
// ended and nothing of the others; the next run appends after them and closes nothing twice.
TEST(Batch, AKilledRunLosesNoRecordAndTheReportIsOnlyAppendedTo) {
    Line line(
        {.kinds = {qsim::DeviceKind::x, qsim::DeviceKind::m, qsim::DeviceKind::other}, .ptys = 2});
    // A report cut in the middle of its last line by an earlier kill.
    const std::string earlier = R"({"result":"done","number":1})"
                                "\n"
                                R"({"result":"do)";
    std::ofstream(line.report()) << earlier;
    auto cli = line.start();
    line.switchOnWhenAsked(*cli, 0);
    line.switchOnWhenAsked(*cli, 1);
    ASSERT_TRUE(Line::eventuallySaid(*cli, "written and verified", 2)) << cli->err();
    // The third module is never switched on: its worker still waits.
    cli->signal(SIGKILL);
    cli->finish();
    const std::string text = fileText(line.report());
    ASSERT_TRUE(text.starts_with(earlier + "\n")) << text;
    EXPECT_EQ(text.back(), '\n') << text;
    const auto all = records(line.report());
    ASSERT_EQ(all.size(), 4u) << text;
    EXPECT_TRUE(all[1].is_string()) << "the cut line stays as it was";
    std::set<int> numbers;
    for (std::size_t i = 2; i < 4; ++i) {
        ASSERT_TRUE(all[i].is_object()) << all[i];
        EXPECT_EQ(all[i]["result"], "done") << all[i];
        numbers.insert(all[i]["number"].get<int>());
    }
    EXPECT_EQ(numbers, (std::set<int>{3, 4})) << "numbers go on after the two earlier lines";
}

// Ctrl-C during an upload lets it run to its end; a second one stops it after the block on
// the line, and the module's loader is told so.
TEST(Batch, CtrlCFinishesTheUploadAndASecondStopsIt) {
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(std::to_string(signals) + " Ctrl-C");
        Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1, .pace = true, .oldFirmware = 1},
                  recipeWaiting(60), 32 * 1024);
        auto cli = line.start();
        line.switchOnWhenAsked(*cli, 0);
        ASSERT_TRUE(Line::eventuallySaid(*cli, line.ports[0] + ": the loader is ready"))
            << cli->err();
        cli->signal(SIGINT);
        ASSERT_TRUE(Line::eventuallySaid(*cli, "Ctrl-C again stops at once")) << cli->err();
        if (signals == 2)
            cli->signal(SIGINT);
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "0 done, 0 failed, 1 interrupted")) << run.err;
        const auto all = records(line.report());
        ASSERT_EQ(all.size(), 1u) << fileText(line.report());
        const Json& r = all[0];
        EXPECT_EQ(r["result"], "interrupted") << r;
        if (signals == 1) {
            EXPECT_TRUE(contains(run.err, "firmware uploaded: 32768 bytes")) << run.err;
            EXPECT_EQ(r["flashed"], true) << r;
            EXPECT_EQ(r["firmwareAfter"], "4.30") << r;
            EXPECT_EQ(r["failedStep"], "write") << r;
            EXPECT_EQ(r["written"], Json::object()) << "nothing written after the signal";
        } else {
            EXPECT_TRUE(contains(run.err, "the receiver was told to stop (CAN CAN)")) << run.err;
            EXPECT_EQ(r["flashed"], false) << r;
            EXPECT_EQ(r["failedStep"], "flash") << r;
            EXPECT_TRUE(contains(r.value("message", ""), "interrupted after")) << r;
        }
    }
}

// The recipe's old PIN is not the module's: the record says so, and the module keeps its PIN.
TEST(Batch, AWrongOldPinIsNamedAsSuch) {
    std::string recipe = recipeWaiting(60);
    recipe.replace(recipe.find("7294"), 4, "0000");
    Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1}, recipe);
    auto cli = line.start();
    line.switchOnWhenAsked(*cli, 0);
    const CliRun run = cli->finish();
    EXPECT_EQ(run.status, 1) << run.err;
    const auto all = records(line.report());
    ASSERT_EQ(all.size(), 1u) << fileText(line.report());
    EXPECT_EQ(all[0]["failedStep"], "write") << all[0];
    EXPECT_EQ(all[0]["reason"], "wrong-old-pin") << all[0];
    EXPECT_TRUE(contains(all[0].value("message", ""), "old PIN is not its PIN")) << all[0];
    EXPECT_FALSE(contains(run.err, "0000")) << run.err;
    EXPECT_NE(line.saved(0).find(" bpin=7294 "), std::string::npos) << line.saved(0);
}

// A recipe named by a path relative to where the run starts: its image is found beside it,
// where the recipe says, for the check before the run and for the upload alike.
TEST(Batch, ARecipeGivenByARelativePathFindsItsImageBesideIt) {
    Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1, .oldFirmware = 1});
    std::vector<std::string> args = line.batchArgs();
    const std::filesystem::path recipe = line.dir / "recipe.toml";
    args[2] = (recipe.parent_path().filename() / recipe.filename()).string();
    RunOptions o = line.options();
    o.wrapper = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"",
                 recipe.parent_path().parent_path().string()};
    CliProcess cli(args, o);
    line.switchOnWhenAsked(cli, 0);
    const CliRun run = cli.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto all = records(line.report());
    ASSERT_EQ(all.size(), 1u) << fileText(line.report());
    EXPECT_EQ(all[0]["flashed"], true) << all[0];
    EXPECT_EQ(all[0]["firmwareAfter"], "4.30") << all[0];
}

// A port that cannot be opened is said at the start and fails alone, the others go on.
TEST(Batch, APortThatCannotBeOpenedFailsAlone) {
    Line line({.kinds = {qsim::DeviceKind::m}, .ptys = 1});
    line.ports.push_back((line.dir / "not-a-tty").string());
    std::ofstream(line.ports.back()) << "a plain file\n";
    auto cli = line.start();
    line.switchOnWhenAsked(*cli, 0);
    const CliRun run = cli->finish();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "1 done, 1 failed, 0 interrupted")) << run.err;
    const auto mine = byPort(records(line.report()));
    ASSERT_EQ(mine.size(), 2u);
    const Json& absent = mine.at(line.ports[1]);
    EXPECT_EQ(absent["failedStep"], "open") << absent;
    EXPECT_EQ(absent["number"], nullptr) << absent;
    EXPECT_EQ(mine.at(line.ports[0])["result"], "done");
}

// What cannot work is refused before any port opens, with a message and status 2.
TEST(Batch, UsageErrorsAndBadRecipesOpenNothing) {
    Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1});
    const std::string recipe = (line.dir / "recipe.toml").string();
    std::ofstream(line.dir / "bad.toml") << "[serial]\nbr = 7777\n";
    std::ofstream(line.dir / "typo.toml") << "[serail]\nbr = 8\n[module]\nwait = 1\n";
    std::ofstream(line.dir / "noimage.toml") << "[firmware]\nimage = \"missing.bin\"\n"
                                                "version = \"4.30\"\n";
    std::filesystem::create_directory(line.dir / "folder");
    std::filesystem::create_symlink(line.dir / "ttyQ0", line.dir / "alias");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"batch", "--ports", "COM5"}, "--recipe"},
        {{"batch", "--recipe", recipe}, "--ports is missing"},
        {{"batch", "--recipe", recipe, "--ports", "COM5,,COM6"}, "empty entry"},
        {{"batch", "--recipe", recipe, "--ports", "COM5,COM5"}, "names COM5 twice"},
        {{"batch", "--recipe", recipe, "--ports", "COM5," + (line.dir / "ttyQ0").string()},
         "names one port twice: COM5 and"},
        {{"batch", "--recipe", recipe, "--ports", "COM5," + (line.dir / "alias").string()},
         "names one port twice: COM5 and"},
        {{"batch", "--recipe", recipe, "--ports", "COM5," + (line.dir / "no-such-tty").string()},
         "There is no port " + (line.dir / "no-such-tty").string()},
        {{"batch", "--recipe", recipe, "--ports", "COM200"}, "There is no port COM200"},
        {{"batch", "--recipe", recipe, "--ports", "COM5", "--on-module-limit", "5"}, "--on-module"},
        {{"batch", "--recipe", recipe, "--ports", "COM5", "--log-dir", recipe}, "is not a folder"},
        {{"batch", "--recipe", (line.dir / "bad.toml").string(), "--ports", "COM5"}, "br"},
        {{"batch", "--recipe", (line.dir / "typo.toml").string(), "--ports", "COM5"}, "serail"},
        {{"batch", "--recipe", (line.dir / "noimage.toml").string(), "--ports", "COM5"},
         "missing.bin"},
        {{"batch", "--recipe", (line.dir / "nothere.toml").string(), "--ports", "COM5"},
         "nothere.toml"},
        {{"batch", "--recipe", recipe, "--ports", "COM5", "--report",
          (line.dir / "folder").string()},
         "cannot be kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CliRun run = runCli(c.args, line.options());
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(contains(run.err, "waiting up to")) << run.err;
        EXPECT_TRUE(line.sim->statusHas("host=closed", Ms(0))) << "nothing was opened";
    }
}

// What a terminal shows: the event lines, and below them a summary line redrawn in place.
class Terminal {
public:
    Terminal()
        : reader_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  pollfd fd{pty_.master(), POLLIN, 0};
                  if (::poll(&fd, 1, 100) <= 0)
                      continue;
                  char buf[4096];
                  const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
                  if (n <= 0)
                      continue; // EIO while no program holds the slave
                  std::lock_guard lock(mutex_);
                  screen_.append(buf, static_cast<size_t>(n));
                  changed_.notify_all();
              }
          }) {
        const winsize size{.ws_row = 30, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
        ::ioctl(pty_.master(), TIOCSWINSZ, &size);
    }
    // The program's standard error on the terminal.
    RunOptions onIt(RunOptions o) const {
        o.wrapper = {"/bin/sh", "-c", "exec \"$@\" 2>" + pty_.slavePath(), "sh"};
        return o;
    }
    bool waitFor(const std::string& text) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return contains(screen_, text); });
    }
    std::string screen() {
        std::lock_guard lock(mutex_);
        return screen_;
    }

private:
    testing_support::Pty pty_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string screen_;
    std::jthread reader_;
};

// The station view as the terminal got it: in each redraw, the lines below the event line.
std::vector<std::vector<std::string>> viewFrames(const std::string& screen, std::size_t lines) {
    std::vector<std::vector<std::string>> frames;
    const std::string start = "\r\x1b[J";
    for (auto at = screen.find(start); at != std::string::npos;) {
        const auto from = at + start.size();
        const auto next = screen.find(start, from);
        std::string frame =
            screen.substr(from, next == std::string::npos ? std::string::npos : next - from);
        // The move back up to the view's first line belongs to the next redraw.
        frame = std::regex_replace(frame, std::regex("\x1b\\[[0-9]+A$|\a|\n$"), "");
        std::vector<std::string> all;
        std::istringstream in(frame);
        for (std::string l; std::getline(in, l);)
            all.push_back(l);
        if (all.size() >= lines)
            frames.emplace_back(all.end() - static_cast<std::ptrdiff_t>(lines), all.end());
        at = next;
    }
    return frames;
}

std::string withoutColour(const std::string& text) {
    return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

// Eight stations at 80 columns, one module refusing a word: a line per station that never
// wraps, PASS and FAIL with the module's name, the failure still shown while the other
// stations go on, colour unless NO_COLOR says otherwise, and the bell only when asked for. A
// dumb terminal, which cannot move its cursor, gets the event lines alone.
TEST(Batch, OnATerminalEachStationHasALineThatSaysHowItsLastModuleEnded) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        bool bell;
    };
    const Case cases[] = {
        {"colour and bell", {"TERM=xterm"}, true},
        {"NO_COLOR", {"TERM=xterm", "NO_COLOR=1"}, false},
        {"a dumb terminal", {"TERM=dumb"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line({.kinds = kMixed, .ptys = 4});
        ASSERT_EQ(line.sim->call("fault 3 error bname"), "ok");
        Terminal terminal;
        RunOptions o = terminal.onIt(line.options());
        o.env.insert(o.env.end(), c.env.begin(), c.env.end());
        CliProcess cli(line.batchArgs(c.bell ? std::vector<std::string>{"--bell"}
                                             : std::vector<std::string>{}),
                       o);
        for (std::size_t i = 0; i < line.ports.size(); ++i) {
            ASSERT_TRUE(terminal.waitFor(line.ports[i] + ": waiting up to")) << terminal.screen();
            EXPECT_EQ(line.sim->call("power on " + std::to_string(i + 1)), "ok");
        }
        ASSERT_TRUE(terminal.waitFor("7 done, 1 failed, 0 interrupted")) << terminal.screen();
        EXPECT_EQ(cli.finish().status, 1);
        const std::string screen = terminal.screen();
        const auto frames = viewFrames(screen, 1 + line.ports.size());
        if (contains(c.what, "dumb")) {
            EXPECT_TRUE(frames.empty()) << screen;
            EXPECT_FALSE(contains(screen, "\x1b[")) << screen;
            EXPECT_TRUE(contains(screen, "COM5: done: module ")) << screen;
            continue;
        }
        ASSERT_FALSE(frames.empty()) << screen;
        bool failureShown = false;
        for (const auto& frame : frames) {
            for (const auto& l : frame)
                EXPECT_LT(withoutColour(l).size(), 80u) << "'" << l << "'";
            const std::string faulty = withoutColour(frame[3]);
            if (contains(faulty, "FAIL"))
                failureShown = true;
            else
                EXPECT_FALSE(failureShown) << "the failure stays until the next module: " << faulty;
        }
        EXPECT_TRUE(failureShown) << screen;
        const auto& last = frames.back();
        EXPECT_TRUE(contains(withoutColour(last[0]), "7 done, 1 failed, 0 interrupted")) << last[0];
        for (std::size_t i = 0; i < line.ports.size(); ++i) {
            const std::string l = withoutColour(last[i + 1]);
            SCOPED_TRACE(l);
            // rfc2217://127.0.0.1:PORT as 127.0.0.1:PORT, a COM name and a path as they are.
            const std::string port =
                line.ports[i].starts_with("rfc2217://") ? line.ports[i].substr(10) : line.ports[i];
            EXPECT_TRUE(
                l.starts_with(port.size() <= 16 ? port : ".." + port.substr(port.size() - 14)));
            EXPECT_TRUE(contains(l, " ended "));
            EXPECT_TRUE(
                std::regex_search(l, std::regex(i == 2 ? "FAIL #[0-9] Line-[0-9] write: refused$"
                                                       : "PASS #[0-9] Line-[0-9]$")));
        }
        const bool colour = c.env.size() == 1 && c.env[0] == "TERM=xterm";
        EXPECT_EQ(contains(screen, "\x1b[32mPASS #"), colour);
        EXPECT_EQ(contains(screen, "\x1b[1;31mFAIL #"), colour);
        EXPECT_EQ(std::regex_search(screen, std::regex("\x1b\\[[0-9;]*m")), colour);
        EXPECT_EQ(contains(screen, "\a"), c.bell);
    }
}

TEST(Batch, HelpShowsTheRecipeARunAndTheExitStatus) {
    const CliRun run = runCli({"batch", "--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* part :
         {"--recipe FILE", "--ports PORT,...", "--loop", "--report FILE", "--bell", "--log-dir DIR",
          "--on-module CMD", "--on-module-limit SECONDS", "NO_COLOR", "NwF@", "old = \"7294\"",
          "[firmware]", "name = \"Line4-{n}\"", "quentacfg-cli batch --recipe",
          "exit status:", "failedStep"})
        EXPECT_TRUE(contains(run.out, part)) << part << "\n" << run.out;
}

} // namespace
} // namespace cli_test
