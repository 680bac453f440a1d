// line_soak_bench [seconds] [seed]: quentacfg-cli batch --loop on 16 stations (8 ptys, 8 behind
// ser2net) for a shift in small, while modules are swapped, switched off and on, their cables
// pulled and ser2net restarted at random. Then every record is checked against the modules the
// simulator holds (the PIN included), every station must still be there, and the program's
// descriptors, threads and memory must be where they were when the line was idle at the start.
#include "ProcessGauge.h"
#include "SimProcess.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int ptyStations = 8;
constexpr int networkStations = 8;
constexpr int stations = ptyStations + networkStations;
// Modules off the line, for the swaps.
constexpr int spares = 8;
// The recipe names it as the old PIN, and the final check expects it of each module that has no
// record.
constexpr const char* factoryPin = "7294";

// One saved setting of every module, from the simulator's status.
struct ModuleTruth {
    std::string address;
    std::string name;
    std::string pin;
};

// Returns the value after " key=" up to the next space or the end of the line, or an empty string.
// The leading space stops "name" from matching inside "bname". In "  saved bname=Soak-1 bpin=1234"
// the key "bpin" is found at 20, and 20 + 4 + 2 = 26 is where its value starts.
std::string word(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

// Asks for every module by its number from 1, the spares too, because a module set up earlier in
// the shift may be off the line at the end.
std::vector<ModuleTruth> truth(soak::SimProcess& sim) {
    std::vector<ModuleTruth> modules;
    for (int m = 1; m <= stations + spares; ++m) {
        std::istringstream status(sim.call("status " + std::to_string(m)));
        ModuleTruth t;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("module "))
                t.address = word(line, "boad");
            else if (line.starts_with("  saved ")) {
                // Name and PIN come from the saved settings, which are what the batch's records
                // are compared with.
                t.name = word(line, "bname");
                t.pin = word(line, "bpin");
            }
        }
        modules.push_back(t);
    }
    return modules;
}

// The batch program, its events on a file the soak reads as they come.
class Batch {
public:
    // Starts the program with its output and errors going to two fresh files. The pointers in argv
    // lead into all, which outlives the spawn call.
    Batch(const std::string& cli, const std::vector<std::string>& args, const std::string& events,
          const std::string& errors) {
        std::vector<std::string> all{cli};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, events.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (::posix_spawn(&pid_, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Opened after the spawn, because the child's file actions create the file.
        events_.open(events);
    }
    // Covers the early returns of main and a program that ignored Ctrl-C. After a successful
    // stop() pid_ is -1 and nothing is left to do.
    ~Batch() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The events written since the last call.
    std::vector<Json> newEvents() {
        std::vector<Json> got;
        // The previous call ran into the end of the file and left the stream in that state;
        // without clear() no later line would be read, however much the program had written.
        events_.clear();
        for (std::string line; std::getline(events_, line);) {
            // A last piece without a newline is still returned by getline, but with eof set. It is
            // kept until the rest arrives: {"event":"st now and ep"} at the next call are joined
            // into one event.
            if (events_.eof()) { // a line still being written
                partial_ += line;
                break;
            }
            line = partial_ + line;
            partial_.clear();
            try {
                got.push_back(Json::parse(line));
            } catch (const Json::exception&) {
                // Not an event: the text lines of a terminal that is not one.
            }
        }
        return got;
    }
    // Ctrl-C as an operator ends the shift; the exit status, or -1 when it did not end.
    int stop(std::chrono::seconds patience) {
        ::kill(pid_, SIGINT);
        // The exit is polled so that a program that hangs costs only the given patience and is
        // reported, instead of blocking the soak.
        const auto deadline = Clock::now() + patience;
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process has been reaped, so its number may be given to another; the
                // destructor must not signal it.
                pid_ = -1;
                // A death by signal is reported as the shell does it: 128 + 2 = 130 for SIGINT.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(100ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    std::ifstream events_;
    std::string partial_;
};

// Counts the entries of a folder under /proc/PID: "fd" has one for each open descriptor, "task"
// one for each thread. Errors go to ec, so a process that has gone gives 0 instead of an
// exception.
long procCount(pid_t pid, const char* what) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/" + what;
    long n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Takes one reading of the process. The number at only labels it: 0 for the idle start, the
// fault's number during the shift, -1 for the idle end.
soak::ProcessSample sample(pid_t pid, int at) {
    soak::ProcessSample s;
    s.cycle = at;
    s.fds = procCount(pid, "fd");
    s.threads = procCount(pid, "task");
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The line reads "VmRSS:" followed by blanks and a figure in kB; 6 skips the label, and atol
    // skips the blanks.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            s.rssKiB = std::atol(line.c_str() + 6);
    return s;
}

// The soak's picture of the line: what it has plugged in itself, and what the batch program's
// events say about the stations.
struct Line {
    // Indexed by station from 0, like onStation. The simulator counts stations from 1, so its
    // commands get s + 1.
    std::vector<std::string> ports;
    // Which module sits on each station; the spares are off the line.
    std::vector<int> onStation;
    // A queue of module numbers: swaps take from the front and put the removed module at the back.
    std::vector<int> spare;
    // The step each station said last.
    std::map<std::string, std::string> steps;
    std::vector<Json> records;
    std::vector<std::string> ended;
    std::map<std::string, int> faults;

    void take(const std::vector<Json>& events) {
        for (const auto& e : events) {
            const std::string kind = e.value("event", "");
            if (kind == "step") {
                // Only the latest step of a port is kept, since idle() asks where each station is
                // now.
                steps[e.value("port", "")] = e.value("step", "");
                if (e.value("step", "") == "ended")
                    ended.push_back(e.value("port", ""));
            } else if (kind == "module" && e.contains("record")) {
                // The record may be nested in the event or be the event itself; both forms are
                // stored as the bare record.
                records.push_back(e["record"]);
            } else if (kind == "module") {
                records.push_back(e);
            }
        }
    }
    bool idle() const {
        // A port enters steps with its first event. While 15 of 16 have reported, the line is not
        // idle, even if all 15 are waiting.
        if (steps.size() < ports.size())
            return false;
        for (const auto& [port, step] : steps)
            if (step != "waiting")
                return false;
        return true;
    }
};

// Every PIN a module may hold after what its records say, in order: a PIN the module took
// replaces the ones before; one it may or may not have taken joins them.
std::map<std::string, std::set<std::string>> possiblePins(const std::vector<Json>& records) {
    // For one address, pinChanged true with "1111" leaves {1111}; a record with pinChanged null
    // and "2222" makes it {1111, 2222}; true with "3333" leaves {3333}. False changes nothing.
    // Records must come in the order they were written.
    std::map<std::string, std::set<std::string>> pins;
    for (const auto& r : records) {
        if (!r.contains("address") || !r["address"].is_string())
            continue;
        // The factory PIN is put in only when the address is first met; later records find the set
        // as it stands.
        auto& p =
            pins.try_emplace(r["address"].get<std::string>(), std::set<std::string>{factoryPin})
                .first->second;
        // A missing field is read as null and so treated like an explicit null: the outcome is
        // unknown.
        const Json changed = r.value("pinChanged", Json());
        const std::string pin =
            r.contains("pin") && r["pin"].is_string() ? r["pin"].get<std::string>() : "";
        if (changed.is_boolean() && changed.get<bool>() && !pin.empty())
            p = {pin};
        else if (!changed.is_boolean() && !pin.empty())
            p.insert(pin);
    }
    return pins;
}

} // namespace

int main(int argc, char** argv) {
    // At least 30 s; an argument that is no number becomes 0 and is raised to that as well.
    const int seconds = argc > 1 ? std::max(30, std::atoi(argv[1])) : 600;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                   : std::random_device{}();
    std::printf("line soak: %d stations (%d ptys, %d behind ser2net), %d s, seed %u "
                "(line_soak_bench %d %u replays its faults)\n",
                stations, ptyStations, networkStations, seconds, seed, seconds, seed);
    std::fflush(stdout);
    std::mt19937 random(seed);
    testing_support::TempDir dir;

    std::vector<std::string> options{"--image-dir", dir.path().string()};
    for (int i = 0; i < stations; ++i)
        options.insert(options.end(), {"--pty", (dir / ("tty" + std::to_string(i))).string()});
    // Each third module is of the other type, 8 of the 24, so the swaps also put a different type
    // on a station.
    for (int m = 0; m < stations + spares; ++m)
        options.insert(options.end(), {"--module", m % 3 == 2 ? "K2" : "X"});
    // Declared before the relays and the batch, so it is destroyed after them and the ports exist
    // as long as they are used.
    soak::SimProcess sim(QUENTA_RUNTIME_DIR, dir.path().string(), options);

    Line line;
    std::vector<std::unique_ptr<testing_support::Ser2net>> relays;
    for (int i = 0; i < stations; ++i) {
        const std::string tty = (dir / ("tty" + std::to_string(i))).string();
        if (i < ptyStations) {
            line.ports.push_back(tty);
        } else {
            relays.push_back(std::make_unique<testing_support::Ser2net>(tty));
            line.ports.push_back(relays.back()->url());
        }
        // Station 0 starts with module 1 and station 15 with module 16; modules 17 to 24 wait as
        // spares.
        line.onStation.push_back(i + 1);
    }
    for (int m = stations + 1; m <= stations + spares; ++m)
        line.spare.push_back(m);

    // Each module gets a random PIN, and record = true makes the report hold it, which is what
    // lets the final check compare PINs.
    std::ofstream(dir / "recipe.toml") << "[bluetooth]\nname = \"Soak-{n}\"\n"
                                          "[pin]\nold = \""
                                       << factoryPin << "\"\nnew = \"random\"\nrecord = true\n";
    std::string ports;
    for (const auto& p : line.ports)
        ports += (ports.empty() ? "" : ",") + p;
    const std::string report = (dir / "line.jsonl").string();
    Batch batch(QUENTA_RUNTIME_DIR "/quentacfg-cli",
                {"batch", "--loop", "--json", "--recipe", (dir / "recipe.toml").string(), "--ports",
                 ports, "--report", report},
                (dir / "events.jsonl").string(), (dir / "batch.err").string());
    if (batch.pid() <= 0) {
        std::fprintf(stderr, "line soak: quentacfg-cli cannot be started\n");
        return 2;
    }

    // Reads the events, then tests them, every 200 ms. It returns false when the patience runs out
    // and leaves the judgement to the caller.
    auto waitIdle = [&](std::chrono::seconds patience) {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            line.take(batch.newEvents());
            if (line.idle())
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    // The first sample is only a fair baseline once each station has reached its waiting state, so
    // a line that never gets there ends the soak at once.
    if (!waitIdle(60s)) {
        std::fprintf(stderr, "line soak: the stations did not all start waiting\n");
        return 1;
    }
    std::vector<soak::ProcessSample> samples{sample(batch.pid(), 0)};

    // The faults of a shift; the module on a station is switched on after each, as the operator
    // would, and a swap takes the one off the line that has waited longest.
    enum Fault { swap, cycle, drop, restart };
    // Indexed by Fault, so the order must match the enumerators.
    const char* faultNames[] = {"swap", "power cycle", "cable pulled", "ser2net restart"};
    std::uniform_int_distribution<int> station(0, stations - 1);
    std::uniform_int_distribution<int> pause(300, 2500);
    // Weights in the order of Fault, out of 11: a swap comes up 5 times in 11. Half the restarts
    // fall on pty stations and become pulled cables, which leaves 2.5 in 11 for cables and 0.5 in
    // 11 for restarts.
    std::discrete_distribution<int> fault({5, 3, 2, 1});
    const auto start = Clock::now();
    auto nextSample = start + 30s;
    for (int tick = 1; Clock::now() - start < std::chrono::seconds(seconds); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        // Keeps the steps up to date and the backlog of unread events small during the shift.
        line.take(batch.newEvents());
        const int s = station(random);
        Fault f = static_cast<Fault>(fault(random));
        // A pty station has no ser2net in front of it, and the relay index below would be
        // negative.
        if (f == restart && s < ptyStations)
            f = drop;
        // Taken before the switch: in a swap it names the module that leaves the station, in the
        // other faults the one that stays.
        const std::string module = std::to_string(line.onStation[s]);
        try {
            switch (f) {
            case swap: {
                sim.call("power off " + module);
                // First swap on station 0: module 1 is switched off, 17 comes from the front, the
                // queue becomes 18 to 24 and then 1, and 17 is attached to port 1 and switched on.
                const int next = line.spare.front();
                line.spare.erase(line.spare.begin());
                line.spare.push_back(line.onStation[s]);
                line.onStation[s] = next;
                sim.call("attach " + std::to_string(s + 1) + " " + std::to_string(next));
                sim.call("power on " + std::to_string(next));
                break;
            }
            case cycle:
                sim.call("power off " + module);
                sim.call("power on " + module);
                break;
            case drop:
                // The cable belongs to the station and the power to the module; after a swap their
                // numbers differ.
                sim.call("drop " + std::to_string(s + 1));
                sim.call("power off " + module);
                sim.call("power on " + module);
                break;
            case restart:
                // relays holds the network stations only, so station 8 is entry 0.
                relays[static_cast<std::size_t>(s - ptyStations)]->start();
                sim.call("power off " + module);
                sim.call("power on " + module);
                break;
            }
        } catch (const std::exception& e) {
            // Exit status 2 means that the soak itself could not go on; 1 means that it found a
            // problem.
            std::fprintf(stderr, "line soak: %s\n", e.what());
            return 2;
        }
        // Counted after the fault went through, under the name of what was really done: a restart
        // turned into a pulled cable counts as a cable.
        ++line.faults[faultNames[f]];
        if (Clock::now() >= nextSample) {
            samples.push_back(sample(batch.pid(), tick));
            // Advances from the planned time, not from now, so a late tick does not push all later
            // samples back.
            nextSample += 30s;
        }
    }

    // The shift's end: the modules under way finish, then the line is idle again.
    const bool quiet = waitIdle(180s);
    // Taken before stop(), since the /proc entries vanish with the process.
    samples.push_back(sample(batch.pid(), -1));
    const int rc = batch.stop(120s);
    // The events written while the program was ending are only in the file now.
    line.take(batch.newEvents());

    // Problems are collected rather than ending the checks, so one run reports everything it
    // found.
    std::vector<std::string> problems;
    if (!quiet)
        problems.push_back("the stations did not all come back to waiting after the faults");
    if (rc < 0)
        problems.push_back("quentacfg-cli did not end after Ctrl-C");
    // Every station ends once, at the Ctrl-C, not before.
    if (line.ended.size() > line.ports.size())
        problems.push_back("a station ended during the shift");

    std::vector<Json> stored;
    {
        std::ifstream in(report);
        for (std::string l; std::getline(in, l);) {
            try {
                stored.push_back(Json::parse(l));
            } catch (const Json::exception&) {
                problems.push_back("a report line is no JSON: " + l.substr(0, 80));
            }
        }
    }
    std::map<std::string, int> results;
    // A record without a result field is counted under "(journal)".
    for (const auto& r : stored)
        ++results[r.value("result", "(journal)")];
    // Built from all records, not only the finished ones: a module interrupted half way may
    // already hold its new PIN.
    const auto pins = possiblePins(stored);
    std::map<std::string, Json> lastDone;
    // The file is read in order, so a module set up several times is compared with its latest
    // finished record.
    for (const auto& r : stored)
        if (r.value("result", "") == "done" && r.contains("address") && r["address"].is_string())
            lastDone[r["address"].get<std::string>()] = r;
    int checked = 0;
    // The batch has been told to stop and waited for before the simulator is asked, so the
    // settings are compared at the end of the shift's work.
    for (const auto& m : truth(sim)) {
        const auto p = pins.find(m.address);
        // A module that was never recorded must still hold the factory PIN.
        const std::set<std::string> may =
            p == pins.end() ? std::set<std::string>{factoryPin} : p->second;
        if (!may.contains(m.pin))
            problems.push_back("module " + m.address + " holds a PIN its records do not give");
        // The name is checked only for modules with a finished record; for the others no final
        // name is known.
        if (const auto d = lastDone.find(m.address);
            d != lastDone.end() && d->second.value("name", "") != m.name)
            problems.push_back("module " + m.address + " is named " + m.name +
                               ", its record says " + d->second.value("name", ""));
        ++checked;
    }

    std::printf("\nfaults:");
    for (const auto& [name, n] : line.faults)
        std::printf(" %s %d,", name.c_str(), n);
    std::printf("\nrecords: %zu (", stored.size());
    for (const auto& [name, n] : results)
        std::printf(" %s %d", name.c_str(), n);
    std::printf(" ), %d modules checked against the simulator\n", checked);
    std::printf("quentacfg-cli: exit %d after Ctrl-C\n", rc);
    std::cout << soak::flatnessTable(samples);
    // The line is idle at both ends: nothing may have grown but a little memory.
    const std::vector<soak::ProcessSample> ends{samples.front(), samples.back()};
    // Only the first and last samples are judged. Those in between were taken amid the faults,
    // when stations are busy, and serve the table alone.
    const soak::FlatnessVerdict flat = soak::judgeFlatness(ends, 4096);
    if (!flat.flat())
        problems.push_back("descriptors, threads or memory grew over the shift");
    for (const auto& p : problems)
        std::printf("PROBLEM: %s\n", p.c_str());
    std::printf("%s\n", problems.empty() ? "line soak: passed" : "line soak: FAILED");
    if (!problems.empty()) {
        // The program's own error output is shown only when something failed, next to the problems
        // it may explain.
        std::ifstream err(dir / "batch.err");
        std::cout << "quentacfg-cli's errors:\n" << err.rdbuf();
    }
    return problems.empty() ? 0 : 1;
}
