// quentacfg-cli batch as a production line runs it: the real binary and library, simulated
// modules behind ptys and behind real ser2net processes, the report read back as a line
// controller would.
#include "CliProcess.h"
#include "CliRunner.h"
#include "support/HoldsPin.h"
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
#include <sys/mount.h>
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
types = ["QuentaX", "QuentaM", "QuentaK2", "Quenta"]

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
    std::string report() const {
        return reportFile.empty() ? (dir / "report.jsonl").string() : reportFile;
    }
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
    std::string reportFile; // empty: report.jsonl in dir
    std::unique_ptr<RunningSim> sim;
    std::vector<std::unique_ptr<Ser2net>> stations;
    std::vector<std::string> ports;
};

// Every line of the report, each of which must be a JSON object of its own.
std::vector<Json> reportLines(const std::string& path) {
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

bool isJournal(const Json& line) {
    return line.is_object() && line.value("event", "") == "begun" && !line.contains("result");
}

// The report's records, as a reader that counts modules sees them: the journal lines left out.
std::vector<Json> records(const std::string& path) {
    std::vector<Json> out = reportLines(path);
    std::erase_if(out, isJournal);
    return out;
}

std::vector<Json> journalLines(const std::string& path) {
    std::vector<Json> out = reportLines(path);
    std::erase_if(out, [](const Json& line) { return !isJournal(line); });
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
                                       {"alreadyDone", 0},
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
    // A report of an earlier run; the next one appends after it.
    const std::string earlier = R"({"result":"done","number":1})"
                                "\n"
                                R"({"result":"failed","number":2})"
                                "\n";
    std::ofstream(line.report()) << earlier;
    auto cli = line.start();
    line.switchOnWhenAsked(*cli, 0);
    line.switchOnWhenAsked(*cli, 1);
    ASSERT_TRUE(Line::eventuallySaid(*cli, "written and verified", 2)) << cli->err();
    // The third module is never switched on: its worker still waits.
    cli->signal(SIGKILL);
    cli->finish();
    const std::string text = fileText(line.report());
    ASSERT_TRUE(text.starts_with(earlier)) << text;
    EXPECT_EQ(text.back(), '\n') << text;
    const auto all = records(line.report());
    ASSERT_EQ(all.size(), 4u) << text;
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

// The module's saved settings as the simulator keeps them, word by word.
std::map<std::string, std::string> savedWords(Line& line, std::size_t index) {
    std::istringstream words(line.saved(index).substr(std::string("saved ").size()));
    std::map<std::string, std::string> out;
    for (std::string w; words >> w;)
        if (const auto eq = w.find('='); eq != std::string::npos)
            out[w.substr(0, eq)] = w.substr(eq + 1);
    return out;
}

// A record checked against the module it speaks of: what it says was saved is in the module,
// what it says was refused or never sent is not, and the PIN is the one it names, or, when it
// says the change is unknown, one of the two the module can have.
void expectRecordTrue(Line& line, std::size_t index, const Json& r, const std::string& modulePin) {
    const auto saved = savedWords(line, index);
    const std::string name = "Line-" + std::to_string(r["number"].get<int>());
    const std::map<std::string, std::string> recipe{
        {"bpsm", "1"}, {"bname", name}, {"br", "8"}, {"flc", "3"}};
    for (const auto& [word, value] : r["written"].items()) {
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        EXPECT_EQ(text, recipe.at(word)) << word;
        if (r["saved"] == true) {
            EXPECT_EQ(saved.at(word), text) << word << " is written and saved: " << r;
        } else if (r["saved"] == false) {
            EXPECT_NE(saved.at(word), text) << word << " is not saved: " << r;
        }
    }
    for (const char* list : {"refused", "notSent"}) {
        for (const auto& entry : r[list]) {
            const std::string word = entry.get<std::string>();
            if (word != "pin") {
                EXPECT_NE(saved.at(word), recipe.at(word)) << word << " is " << list << ": " << r;
            }
        }
    }
    if (r["saved"] == true) {
        EXPECT_EQ(saved.at("bname"), r["name"]) << r;
    }
    if (r["pinChanged"] == true) {
        EXPECT_EQ(saved.at("bpin"), r["pin"]) << r;
        EXPECT_FALSE(r.contains("possiblePin")) << r;
    } else if (r["pinChanged"] == false) {
        EXPECT_EQ(saved.at("bpin"), modulePin) << r;
        EXPECT_FALSE(r.contains("pin") || r.contains("possiblePin")) << r;
    } else {
        ASSERT_TRUE(r["possiblePin"].is_string()) << r;
        EXPECT_TRUE(saved.at("bpin") == modulePin || saved.at("bpin") == r["possiblePin"]) << r;
        EXPECT_FALSE(r.contains("pin")) << "the module's PIN is unknown: " << r;
    }
}

// A write that does not go through leaves a record of what the module took: the words it
// acknowledged, refused or never heard, whether it saved them, and its PIN only once it saved
// it. Whatever the exchange cannot show is said to be unknown.
TEST(Batch, ARecordSaysWhatTheModuleHoldsWhenTheWriteFails) {
    const Json none = Json::array();
    const Json serial = Json{"br", "flc"};
    struct Case {
        const char* what;
        std::string fault;  // a control command before the run
        std::string oldPin; // the recipe's
        const char* reason;
        const char* message;
        Json saved, pinChanged, refused, unknown, notSent;
    };
    const Case cases[] = {
        {"the old PIN is wrong", "", "0000", "wrong-old-pin", "old PIN is not its PIN", true, false,
         Json{"pin"}, none, none},
        {"a word is refused", "fault 1 error bname", "7294", "refused",
         "the module refused or did not answer: bname", true, true, Json{"bname"}, none, none},
        {"the power fails as the PIN change arrives", "fault 1 cut-at bpin", "7294", "refused",
         "nothing was saved", false, nullptr, none, Json{"pin"}, serial},
        {"the power fails as ATconf arrives", "fault 1 cut-at conf", "7294", "refused",
         "nothing was saved", false, nullptr, none, none, serial},
        {"the power fails as save arrives", "fault 1 cut-at save", "7294", "refused",
         "whether the module saved the settings is unknown", nullptr, nullptr, none, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string recipe = recipeWaiting(60);
        recipe.replace(recipe.find("7294"), 4, c.oldPin);
        Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1}, recipe);
        if (!c.fault.empty()) {
            ASSERT_EQ(line.sim->call(c.fault), "ok");
        }
        auto cli = line.start({"--json"});
        line.switchOnWhenAsked(*cli, 0);
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 1) << run.err;
        const auto all = records(line.report());
        ASSERT_EQ(all.size(), 1u) << fileText(line.report());
        const Json& r = all[0];
        // The PIN the module may have is the report's alone, as the one it has.
        for (const char* key : {"pin", "possiblePin"}) {
            if (r.contains(key)) {
                EXPECT_FALSE(
                    testing_support::holdsPin(run.out + run.err, r[key].get<std::string>()))
                    << run.out;
            }
        }
        EXPECT_FALSE(contains(run.out, "possiblePin")) << run.out;
        EXPECT_EQ(r["failedStep"], "write") << r;
        EXPECT_EQ(r["reason"], c.reason) << r;
        EXPECT_TRUE(contains(r.value("message", ""), c.message)) << r;
        EXPECT_EQ(r["saved"], c.saved) << r;
        EXPECT_EQ(r["pinChanged"], c.pinChanged) << r;
        EXPECT_EQ(r["refused"], c.refused) << r;
        EXPECT_EQ(r["unknown"], c.unknown) << r;
        EXPECT_EQ(r["notSent"], c.notSent) << r;
        EXPECT_FALSE(contains(run.err, c.oldPin)) << run.err;
        expectRecordTrue(line, 0, r, "7294"); // the module's own, whatever the recipe thinks
    }
}

// Without the system's random source no PIN can be drawn: each module is left as it came, with
// a record that says why, and the other stations go on.
TEST(Batch, APinThatCannotBeDrawnFailsItsModuleAndNotTheRun) {
    Line line({.kinds = {qsim::DeviceKind::x, qsim::DeviceKind::m}, .ptys = 2});
    RunOptions options = line.options();
    options.wrapper = {QUENTA_NO_RANDOM_SOURCE};
    CliProcess cli(line.batchArgs(), options);
    line.switchOnWhenAsked(cli, 0);
    line.switchOnWhenAsked(cli, 1);
    const CliRun run = cli.finish();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "0 done, 2 failed")) << run.err;
    EXPECT_TRUE(journalLines(line.report()).empty()) << fileText(line.report());
    const auto all = byPort(records(line.report()));
    ASSERT_EQ(all.size(), 2u) << fileText(line.report());
    for (std::size_t i = 0; i < line.ports.size(); ++i) {
        SCOPED_TRACE(line.ports[i]);
        const Json& r = all.at(line.ports[i]);
        EXPECT_EQ(r["result"], "failed") << r;
        EXPECT_EQ(r["failedStep"], "write") << r;
        EXPECT_EQ(r["reason"], "no-random-pin") << r;
        EXPECT_TRUE(contains(r.value("message", ""), "nothing was sent to the module")) << r;
        const std::string saved = line.saved(i);
        EXPECT_NE(saved.find(" bpin=7294 "), std::string::npos) << saved;
        EXPECT_EQ(saved.find("Line-"), std::string::npos) << saved;
    }
}

// The recipe's image is for the types it names and for modules on an older version: another
// type, or newer firmware without downgrade = true, is left as it came, with nothing sent.
TEST(Batch, FirmwareGoesOnlyIntoTheRecipesTypesAndIsNotPutOverNewer) {
    struct Case {
        const char* what;
        const char* firmware; // the [firmware] lines after the version
        const char* step;     // nullptr: done
        const char* reason;
        const char* message;
        bool flashed;
        const char* after; // the module's firmware at the end
    };
    const Case cases[] = {
        {"another type", "types = [\"QuentaX\", \"QuentaM\"]\n", "identify", "wrong-type",
         "this is a QuentaK2, and the recipe's firmware is for QuentaX and QuentaM only", false,
         "5.02"},
        {"newer firmware", "types = [\"QuentaK2\"]\n", "flash", "newer-firmware",
         "the module runs firmware 5.02, newer than the recipe's 4.30", false, "5.02"},
        {"newer firmware with downgrade", "types = [\"QuentaK2\"]\ndowngrade = true\n", nullptr,
         nullptr, nullptr, true, "4.30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string recipe = recipeWaiting(60);
        const auto types = recipe.find("types = ");
        recipe.replace(types, recipe.find('\n', types) + 1 - types, c.firmware);
        // The K2 still runs the 5.02 it came with.
        Line line({.kinds = {qsim::DeviceKind::k2}, .ptys = 1, .oldFirmware = 1}, recipe);
        const std::string before = line.saved(0);
        auto cli = line.start();
        line.switchOnWhenAsked(*cli, 0);
        const CliRun run = cli->finish();
        const auto all = records(line.report());
        ASSERT_EQ(all.size(), 1u) << fileText(line.report());
        const Json& r = all[0];
        EXPECT_EQ(r["firmwareBefore"], "5.02") << r;
        EXPECT_EQ(r["flashed"], c.flashed) << r;
        EXPECT_TRUE(line.sim->statusHas(std::string("firmware=") + c.after, Ms(0)))
            << line.sim->call("status");
        if (c.step == nullptr) {
            EXPECT_EQ(run.status, 0) << run.err;
            expectDone(line, 0, r);
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(r["result"], "failed") << r;
        EXPECT_EQ(r["failedStep"], c.step) << r;
        EXPECT_EQ(r["reason"], c.reason) << r;
        EXPECT_TRUE(contains(r.value("message", ""), c.message)) << r;
        EXPECT_EQ(r["written"], Json::object()) << r;
        EXPECT_EQ(r["saved"], false) << r;
        EXPECT_EQ(r["pinChanged"], false) << r;
        EXPECT_EQ(r["firmwareAfter"], "5.02") << r;
        // Identification's own exchange is all the module heard: no loader, no write, no save.
        EXPECT_EQ(line.saved(0), before);
        std::string transcript = line.sim->transcript();
        std::transform(transcript.begin(), transcript.end(), transcript.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        for (const char* sent :
             {"< at**flash", "< at**bname=", "< at**bpin=", "< at**bpsm=", "< save"})
            EXPECT_FALSE(contains(transcript, sent)) << sent << "\n" << transcript;
    }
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
    const std::string report = (line.dir / "report.jsonl").string();
    std::ofstream(line.dir / "bad.toml") << "[serial]\nbr = 7777\n";
    std::ofstream(line.dir / "typo.toml") << "[serail]\nbr = 8\n[module]\nwait = 1\n";
    std::ofstream(line.dir / "noimage.toml") << "[firmware]\nimage = \"missing.bin\"\n"
                                                "version = \"4.30\"\n";
    std::ofstream(line.dir / "notypes.toml") << "[firmware]\nimage = \"fw.bin\"\n"
                                                "version = \"4.30\"\n";
    std::ofstream(line.dir / "badtype.toml") << "[firmware]\nimage = \"fw.bin\"\n"
                                                "version = \"4.30\"\ntypes = [\"QuentaQ\"]\n";
    std::filesystem::create_directory(line.dir / "folder");
    std::string unrecorded = recipeWaiting(60);
    unrecorded.replace(unrecorded.find("record = true\n"), 14, "");
    std::ofstream(line.dir / "unrecorded.toml") << unrecorded;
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
        {{"batch", "--recipe", recipe, "--ports", "COM5", "--report", report, "--log-dir", recipe},
         "is not a folder"},
        {{"batch", "--recipe", (line.dir / "bad.toml").string(), "--ports", "COM5"}, "br"},
        {{"batch", "--recipe", (line.dir / "typo.toml").string(), "--ports", "COM5"}, "serail"},
        {{"batch", "--recipe", (line.dir / "noimage.toml").string(), "--ports", "COM5"},
         "missing.bin"},
        {{"batch", "--recipe", (line.dir / "notypes.toml").string(), "--ports", "COM5"},
         "[firmware] needs types"},
        {{"batch", "--recipe", (line.dir / "badtype.toml").string(), "--ports", "COM5"},
         "'QuentaQ' is no module type"},
        {{"batch", "--recipe", (line.dir / "nothere.toml").string(), "--ports", "COM5"},
         "nothere.toml"},
        {{"batch", "--recipe", recipe, "--ports", "COM5", "--report",
          (line.dir / "folder").string()},
         "cannot be kept"},
        {{"batch", "--recipe", (line.dir / "unrecorded.toml").string(), "--ports", "COM5"},
         "new = \"random\" needs record = true"},
        {{"batch", "--recipe", recipe, "--ports", "COM5"}, "no --report is given"},
        {{"batch", "--recipe", recipe, "--ports", "COM5", "--report", line.report(),
          "--first-number", "0"},
         "--first-number wants a number from 1 to 999999"},
        {{"batch", "--check-report", line.report(), "--ports", "COM5"},
         "--check-report only reads a report"},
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

// A tmpfs of its own, so that a full disk is a real one; mounting needs root (as CI runs).
class SmallDisk {
public:
    SmallDisk() {
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0;
        error_ = errno;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string why() const { return std::strerror(error_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    // Takes every page that is left: what a file has of its last page is all the room there is.
    void fill() const {
        const int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    int error_ = 0;
};

// A record line of exactly `size` bytes with its newline, for a report that fills a page to
// a known point.
std::string paddedRecord(std::size_t size) {
    const std::string head = R"({"result":"failed","number":null,"message":")", tail = "\"}\n";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A full disk loses no PIN: a journal line that cannot be written stops the module before its
// PIN is sent; a record that cannot be written fails the module (never "done") and points at
// the journal line, which holds the PIN the module has now; a log that cannot be written is
// said once.
TEST(Batch, AFullDiskNeverLeavesAModuleWithAPinThatIsNowhere) {
    struct Case {
        const char* what;
        std::size_t roomInPage; // bytes left in the report's last page once the disk is full
        bool logOnDisk;
        int status;
        const char* said;
        bool journalKept;
    };
    const Case cases[] = {
        {"no room for the journal line", 0, false, 1, "nothing was sent to the module", false},
        {"room for the journal line, none for the record", 300, false, 1,
         "the module's new PIN is in the report's journal line of module 1", true},
        {"the log on the full disk", 0, true, 0, "the log ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk;
        if (!disk.mounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why() << ")";
        Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1});
        const std::string earlier = paddedRecord(4096 - c.roomInPage);
        std::vector<std::string> more;
        if (c.logOnDisk) {
            more = {"--log", disk.file("log")};
            std::ofstream(disk.file("log")) << std::string(4096, 'l');
        } else {
            line.reportFile = disk.file("report.jsonl");
            std::ofstream(line.report()) << earlier;
        }
        disk.fill();
        auto cli = line.start(more);
        line.switchOnWhenAsked(*cli, 0);
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        const std::string saved = line.saved(0);
        if (c.logOnDisk) {
            EXPECT_EQ(count(run.err, "cannot be written: No space left on device"), 1u) << run.err;
            EXPECT_TRUE(contains(run.err, "1 done, 0 failed")) << run.err;
            continue;
        }
        EXPECT_TRUE(contains(run.err, "0 done, 1 failed")) << run.err;
        const std::string text = fileText(line.report());
        ASSERT_TRUE(text.starts_with(earlier)) << "the report keeps what it held";
        const auto journal = journalLines(line.report());
        EXPECT_EQ(records(line.report()).size(), 1u) << text << "no record after the earlier one";
        if (!c.journalKept) {
            EXPECT_EQ(text, earlier) << "no line, nor part of one";
            EXPECT_NE(saved.find(" bpin=7294 "), std::string::npos) << saved;
            EXPECT_EQ(saved.find("Line-"), std::string::npos) << saved;
            continue;
        }
        ASSERT_EQ(journal.size(), 1u) << text;
        EXPECT_EQ(journal[0]["number"], 1) << journal[0];
        EXPECT_EQ(journal[0]["address"], "0012F3C0DE01") << journal[0];
        EXPECT_EQ(journal[0]["port"], line.ports[0]) << journal[0];
        EXPECT_NE(saved.find(" bpin=" + journal[0].value("pin", "?") + " "), std::string::npos)
            << "the journal holds the module's PIN: " << saved;
        EXPECT_TRUE(text.ends_with("\n")) << text;
    }
}

// kill -9 after the journal line and before the record: the report check and the next run
// both say the module is unfinished and what PIN it may have.
TEST(Batch, AModuleStoppedBetweenItsJournalAndItsRecordIsToldAsUnfinished) {
    struct Case {
        const char* record;
        const char* unfinished; // PIN the journal line's PIN
        bool warned;
    };
    const Case cases[] = {
        {"true", "unfinished: the module may have PIN PIN or its old one", false},
        {"false", "unfinished: the module's PIN is unknown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("record = ") + c.record);
        std::string recipe = recipeWaiting(60);
        recipe.replace(recipe.find("record = true"), 13, std::string("record = ") + c.record);
        Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1}, recipe);
        auto cli = line.start();
        line.switchOnWhenAsked(*cli, 0);
        ASSERT_TRUE(cli->waitForErr(line.ports[0] + ": module 1: address")) << cli->err();
        // From here every answer is slow, so the record is seconds after the journal line.
        ASSERT_EQ(line.sim->call("fault 1 slow 3000"), "ok");
        ASSERT_TRUE(testing_support::eventually(
            [&] { return !journalLines(line.report()).empty(); }, Ms(90000), Ms(5)))
            << cli->err();
        cli->signal(SIGKILL);
        const CliRun killed = cli->finish();
        EXPECT_EQ(contains(killed.err, "known to nobody"), c.warned) << killed.err;
        ASSERT_TRUE(records(line.report()).empty()) << fileText(line.report());
        const Json journal = journalLines(line.report()).at(0);
        EXPECT_EQ(journal.contains("pin"), !c.warned) << journal;
        std::string expected = c.unfinished;
        if (const auto at = expected.find("PIN PIN"); at != std::string::npos)
            expected.replace(at + 4, 3, journal.value("pin", "?"));

        const CliRun check = runCli({"batch", "--check-report", line.report()});
        EXPECT_EQ(check.status, 1) << check.out << check.err;
        EXPECT_TRUE(contains(check.out, "1 unfinished")) << check.out;
        EXPECT_TRUE(
            contains(check.out, "line 1: module 1 (address 0012F3C0DE01, on " + line.ports[0]))
            << check.out;
        EXPECT_TRUE(contains(check.out, expected)) << check.out;

        // The next run says it as it starts, and numbers on after the unfinished module.
        ASSERT_EQ(line.sim->call("fault 1 none"), "ok");
        ASSERT_EQ(line.sim->call("power off 1"), "ok");
        line.writeRecipe(std::string(recipe).replace(recipe.find("wait = 60"), 9, "wait = 1"));
        const CliRun next = runCli(line.batchArgs(), line.options());
        EXPECT_EQ(next.status, 1) << next.err;
        EXPECT_TRUE(contains(next.err, expected)) << next.err;
        EXPECT_EQ(runCli({"batch", "--check-report", line.report()}).status, 1)
            << "a record without a module completes no journal line";

        // Killed before its PIN was sent (every answer took seconds), the module back on the
        // jig is done under the number it may already carry, and the report is whole again.
        line.writeRecipe(recipe);
        auto again = line.start();
        line.switchOnWhenAsked(*again, 0);
        const CliRun redone = again->finish();
        EXPECT_EQ(redone.status, 0) << redone.err;
        const auto all = records(line.report());
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back()["number"], 1) << all.back();
        EXPECT_EQ(all.back()["result"], "done") << all.back();
        const CliRun whole = runCli({"batch", "--check-report", line.report()});
        EXPECT_EQ(whole.status, 0) << whole.out;
        EXPECT_TRUE(contains(whole.out, "0 unfinished, 0 bad lines; numbers up to 1")) << whole.out;
    }
}

// A module a stopped run left unfinished takes its number again; a run that ends it before
// writing a journal line of its own leaves the earlier line, with the PIN it may have, as
// unfinished as it was, until the module is done.
TEST(Batch, AModuleEndedBeforeItsOwnJournalLineLeavesTheEarlierOneUnfinished) {
    const std::string begun =
        R"({"event":"begun","time":"2026-01-01T00:00:00Z","port":"COM5","number":1,)"
        R"("address":"0012F3C0DE01","name":"Line-1","pinChange":true,"pin":"1234"})"
        "\n";
    // The recipe with these [firmware] lines after the version.
    auto recipeWith = [](const std::string& firmware) {
        std::string recipe = recipeWaiting(60);
        const auto types = recipe.find("types = ");
        return recipe.replace(types, recipe.find('\n', types) + 1 - types, firmware);
    };
    struct Case {
        const char* what;
        const char* firmware; // of the run that refuses the module
        const char* reason;
    };
    const Case cases[] = {
        {"firmware newer than the recipe's", "types = [\"QuentaK2\"]\n", "newer-firmware"},
        {"a type the image is not for", "types = [\"QuentaX\"]\n", "wrong-type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The K2 still runs the 5.02 it came with.
        Line line({.kinds = {qsim::DeviceKind::k2}, .ptys = 1, .oldFirmware = 1},
                  recipeWith(c.firmware));
        std::ofstream(line.report()) << begun;
        const std::string unfinished =
            "line 1: module 1 (address 0012F3C0DE01, on COM5, begun 2026-01-01T00:00:00Z) has "
            "no record: unfinished: the module may have PIN 1234 or its old one";
        const CliRun before = runCli({"batch", "--check-report", line.report()});
        EXPECT_EQ(before.status, 1) << before.out;
        EXPECT_TRUE(contains(before.out, unfinished)) << before.out;

        auto runWithTheModule = [&line] {
            auto cli = line.start();
            line.switchOnWhenAsked(*cli, 0);
            return cli->finish();
        };
        const CliRun refused = runWithTheModule();
        EXPECT_EQ(refused.status, 1) << refused.err;
        const auto all = records(line.report());
        ASSERT_EQ(all.size(), 1u) << fileText(line.report());
        EXPECT_EQ(all[0]["number"], 1) << all[0];
        EXPECT_EQ(all[0]["reason"], c.reason) << all[0];
        EXPECT_EQ(all[0]["journaled"], false) << all[0];
        EXPECT_EQ(journalLines(line.report()).size(), 1u) << fileText(line.report());
        const CliRun after = runCli({"batch", "--check-report", line.report()});
        EXPECT_EQ(after.status, 1) << after.out;
        EXPECT_TRUE(contains(after.out, "1 record (1 failed), 1 unfinished")) << after.out;
        EXPECT_TRUE(contains(after.out, unfinished)) << after.out;

        // Flashed and written at last, it is done under the number it may already carry, and
        // nothing is unfinished any more.
        line.writeRecipe(recipeWith("types = [\"QuentaK2\"]\ndowngrade = true\n"));
        ASSERT_EQ(line.sim->call("power off 1"), "ok");
        const CliRun done = runWithTheModule();
        EXPECT_EQ(done.status, 0) << done.err;
        const auto now = records(line.report());
        ASSERT_EQ(now.size(), 2u) << fileText(line.report());
        EXPECT_EQ(now[1]["number"], 1) << now[1];
        expectDone(line, 0, now[1]);
        const CliRun whole = runCli({"batch", "--check-report", line.report()});
        EXPECT_EQ(whole.status, 0) << whole.out;
        EXPECT_TRUE(contains(whole.out, "2 records (1 done, 1 failed), 0 unfinished")) << whole.out;
    }
}

// Numbers go to identified modules alone and on from the highest the report holds, journal
// lines too; a new report may start elsewhere; a report whose numbers cannot all be read
// stops the run before anything opens.
TEST(Batch, NumbersGoOnFromTheHighestInTheReportAndNeverRepeat) {
    const std::string done7 = R"({"result":"done","number":7,"address":"0012F3C0DEFF"})"
                              "\n";
    const std::string noModule = R"({"result":"failed","failedStep":"open","number":null})"
                                 "\n";
    struct Case {
        const char* what;
        std::optional<std::string> earlier; // nullopt: no report yet
        std::vector<std::string> more;
        bool missingPort; // a second port that does not exist: a failure without a module
        int number;       // the module's; 0: the run is refused
        const char* said;
    };
    const Case cases[] = {
        {"failures without a module take no number",
         noModule + noModule + done7 + noModule,
         {},
         true,
         8,
         "can be read by others (mode 0644)"},
        {"an unfinished module's number is not handed out again",
         done7 + R"({"event":"begun","number":9,"address":"0012F3C0DE77","port":"COM9",)"
                 R"("time":"2026-01-01T00:00:00Z","name":"Line-9","pinChange":false})"
                 "\n",
         {},
         false,
         10,
         "module 9 (address 0012F3C0DE77, on COM9"},
        {"--first-number starts a new report",
         std::nullopt,
         {"--first-number", "100"},
         false,
         100,
         "module 100: address"},
        {"--first-number on a report that numbered modules",
         done7,
         {"--first-number", "100"},
         false,
         0,
         "numbered modules up to 7 already"},
        {"a line that is no JSON",
         done7 + "oops\n" + done7,
         {},
         false,
         0,
         "line 2 is no JSON record"},
        {"a last line cut short",
         done7 + R"({"result":"do)",
         {},
         false,
         0,
         "line 2 is no JSON record (the last one was cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1});
        if (c.missingPort) {
            // A port that is there but is no serial port: it fails without a module.
            std::ofstream(line.dir / "not-a-tty") << "";
            line.ports.push_back((line.dir / "not-a-tty").string());
        }
        if (c.earlier)
            std::ofstream(line.report()) << *c.earlier;
        auto cli = line.start(c.more);
        if (c.number != 0)
            line.switchOnWhenAsked(*cli, 0);
        const CliRun run = cli->finish();
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        if (c.number == 0) {
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_TRUE(contains(run.err, line.report())) << run.err;
            EXPECT_EQ(fileText(line.report()), c.earlier.value_or("")) << "the report untouched";
            EXPECT_TRUE(line.sim->statusHas("host=closed", Ms(0))) << "nothing was opened";
            continue;
        }
        EXPECT_EQ(run.status, c.missingPort ? 1 : 0) << run.err;
        const auto mine = byPort(records(line.report()));
        ASSERT_TRUE(mine.contains(line.ports[0])) << fileText(line.report());
        EXPECT_EQ(mine.at(line.ports[0])["number"], c.number) << mine.at(line.ports[0]);
        EXPECT_EQ(mine.at(line.ports[0])["name"], "Line-" + std::to_string(c.number));
        if (c.missingPort) {
            EXPECT_EQ(mine.at(line.ports[1])["number"], nullptr);
        }
    }
}

// One report, one run: a second run on a report in use is refused before it opens a port,
// naming the report and the run that holds it.
TEST(Batch, ASecondRunOnAReportInUseIsRefused) {
    Line line({.kinds = {qsim::DeviceKind::x, qsim::DeviceKind::m}, .ptys = 2});
    const std::vector<std::string> first = {line.ports[0]}, second = {line.ports[1]};
    line.ports = first;
    auto running = line.start({"--loop"});
    ASSERT_TRUE(Line::eventuallyAsked(*running, first[0], 1)) << running->err();
    line.ports = second;
    const CliRun refused = runCli(line.batchArgs(), line.options());
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_TRUE(contains(refused.err, "the report " + line.report() +
                                          " cannot be kept: another "
                                          "run uses it (process " +
                                          std::to_string(running->pid()) + ")"))
        << refused.err;
    EXPECT_FALSE(contains(refused.err, "waiting")) << refused.err;
    running->signal(SIGINT);
    EXPECT_EQ(running->finish().status, 0);
    // Once the first has ended the report is free again, and is the owner's alone.
    const CliRun check = runCli({"batch", "--check-report", line.report()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(contains(check.out, "0 records, 0 unfinished, 0 bad lines")) << check.out;
    struct stat st {};
    ASSERT_EQ(::stat(line.report().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A module put back on the jig is known by its address: it is read back against its record
// and told as "already done", nothing written to it; --redo writes it again under its number
// (its PIN now the recorded one).
TEST(Batch, AModuleBackOnTheJigIsAlreadyDoneAndRedoWritesItUnderItsNumber) {
    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "--redo" : "as it is");
        Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1});
        std::vector<std::string> more{"--loop"};
        if (redo)
            more.push_back("--redo");
        auto cli = line.start(more);
        line.switchOnWhenAsked(*cli, 0);
        ASSERT_TRUE(cli->waitForErr("done: module 1 written and verified", 90s)) << cli->err();
        ASSERT_TRUE(Line::eventuallyAsked(*cli, line.ports[0], 2)) << cli->err();
        const std::string savedFirst = line.saved(0);
        ASSERT_EQ(line.sim->call("power off 1"), "ok");
        ASSERT_EQ(line.sim->call("transcript clear"), "ok");
        ASSERT_EQ(line.sim->call("power on 1"), "ok");
        ASSERT_TRUE(Line::eventuallyAsked(*cli, line.ports[0], 3)) << cli->err();
        cli->signal(SIGINT);
        const CliRun run = cli->finish();
        EXPECT_EQ(run.status, 0) << run.err;
        const auto all = records(line.report());
        ASSERT_EQ(all.size(), 2u) << fileText(line.report());
        const Json& again = all[1];
        EXPECT_EQ(again["number"], 1) << again;
        EXPECT_EQ(again["address"], "0012F3C0DE01") << again;
        const std::string transcript = line.sim->transcript();
        if (!redo) {
            EXPECT_TRUE(contains(run.err, "1 done, 1 already done, 0 failed")) << run.err;
            EXPECT_EQ(again["result"], "already done") << again;
            EXPECT_EQ(again["readBack"], all[0]["written"]) << again;
            EXPECT_EQ(line.saved(0), savedFirst);
            for (const char* word : {"bname=", "bpin", "bpsm="})
                EXPECT_FALSE(contains(transcript, word)) << "nothing written: " << transcript;
            EXPECT_EQ(journalLines(line.report()).size(), 1u);
            continue;
        }
        EXPECT_TRUE(contains(run.err, "2 done, 0 failed")) << run.err;
        expectDone(line, 0, again);
        EXPECT_EQ(again["name"], "Line-1");
        EXPECT_TRUE(contains(transcript, "bname=Line-1")) << transcript;
    }
}

// The record tells when the module came (its power-on), how long its own work took and how
// long the station waited for it.
TEST(Batch, TheRecordTellsArrivalWorkAndWaitApart) {
    Line line({.kinds = {qsim::DeviceKind::x}, .ptys = 1});
    const auto began = std::chrono::steady_clock::now();
    auto cli = line.start();
    ASSERT_TRUE(Line::eventuallyAsked(*cli, line.ports[0], 1)) << cli->err();
    // The operator takes a while to bring the module.
    std::this_thread::sleep_for(2s);
    const std::time_t poweredOn = std::time(nullptr);
    ASSERT_EQ(line.sim->call("power on 1"), "ok");
    const CliRun run = cli->finish();
    const std::time_t ended = std::time(nullptr);
    const double whole =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(run.status, 0) << run.err;
    const auto all = records(line.report());
    ASSERT_EQ(all.size(), 1u);
    const Json& r = all[0];
    std::tm tm{};
    ASSERT_NE(::strptime(r.value("time", "").c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << r;
    const std::time_t arrived = ::timegm(&tm);
    EXPECT_GE(arrived, poweredOn - 1) << r; // a wall-clock second may turn in between
    EXPECT_LE(arrived, ended) << r;
    EXPECT_GE(r["waited"].get<double>(), 1.9) << r;
    EXPECT_GT(r["seconds"].get<double>(), 0.0) << r;
    EXPECT_LE(r["waited"].get<double>() + r["seconds"].get<double>(), whole + 0.2) << r;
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
                  if (n <= 0) {
                      // EIO while no program holds the slave: once one has written, it has
                      // ended, and everything it wrote has been read.
                      std::lock_guard lock(mutex_);
                      if (!screen_.empty()) {
                          ended_ = true;
                          changed_.notify_all();
                          return;
                      }
                      continue;
                  }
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
    // All the program wrote, once it has let go of the terminal: its last redraw may still be
    // on its way when its exit status is known.
    std::string finalScreen() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 60s, [&] { return ended_; });
        return screen_;
    }

private:
    testing_support::Pty pty_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string screen_;
    bool ended_ = false;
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
        const std::string screen = terminal.finalScreen();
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
                std::regex_search(l, std::regex(i == 2 ? "FAIL #[0-9]( \\S+)? write: refused$"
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
    for (const char* part : {"--recipe FILE",
                             "--ports PORT,...",
                             "--loop",
                             "--report FILE",
                             "--redo",
                             "--first-number N",
                             "--check-report FILE",
                             "0600",
                             "\"event\":\"begun\"",
                             "already done",
                             "waited",
                             "[firmware]",
                             "name = \"Line4-{n}\"",
                             "quentacfg-cli batch --recipe",
                             "exit status:",
                             "failedStep",
                             "types = [\"QuentaX\"]",
                             "downgrade = false",
                             "wrong-type",
                             "newer-firmware",
                             "possiblePin",
                             "notSent",
                             "--bell",
                             "--log-dir DIR",
                             "--on-module CMD",
                             "--on-module-limit SECONDS",
                             "NO_COLOR",
                             "NwF@",
                             "old = \"7294\""})
        EXPECT_TRUE(contains(run.out, part)) << part << "\n" << run.out;
}

} // namespace
} // namespace cli_test
