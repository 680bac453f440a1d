// How long the user-interface thread's event loop stands still while a whole wizard pass runs
// against the simulator in this process (offscreen platform, the real libserwire.so, over
// RFC 2217 and over a pty). A 1-ms timer's gaps give the stalls, each with the page it began
// and ended on; every event the loop delivers is timed too, so the longest one is named. Mode 0
// runs on two modules over RFC 2217 only, since its test page needs the modules' DCD.
//
// wizard_stall_bench [passes per line] [mode]   (defaults: 3 passes, mode 1)
#include "StallTiming.h"
#include "ports/PortList.h"
#include "support/Pty.h"
#include "support/TempDir.h"
#include "support/WizardOnSim.h"
#include "wizard/WizardButtons.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using stall_timing::Clock;
using stall_timing::Gap;
using stall_timing::ms;
using stall_timing::StallMonitor;
using stall_timing::TimedApplication;
using wizard::SheetCommand;
using wizard_tests::SimLine;
using wizard_tests::WizardOnSim;

namespace {

constexpr int noPage = -1;

const char* pageName(int templateId) {
    switch (templateId) {
    case 106:
        return "welcome";
    case 108:
    case 110:
        return "WpComPort";
    case 111:
    case 114:
        return "WpPower";
    case 115:
        return "WpBaudRate";
    case 116:
        return "WpPortOff";
    case 117:
        return "reconnect";
    case 118:
        return "second WpPower";
    case 112:
        return "WpTest";
    case 120:
        return "completion";
    case 107:
        return "closing";
    case noPage:
        return "no wizard";
    default:
        return "other page";
    }
}

// One wizard pass, driven from the user-interface thread's own loop as a user would: each step
// waits (on a 5-ms check) until its button can be clicked. The simulator's control calls go
// from a thread of their own, so they never hold the loop.
class Pass {
public:
    Pass(SimLine line, int mode, TimedApplication& app)
        : bench_(line, modules(mode)), mode_(mode), app_(app) {}
    ~Pass() {
        if (simCall_.joinable())
            simCall_.join();
    }

    struct Result {
        bool finished = false;
        double buildMs = 0;
        double portListMs = 0;
        std::vector<Gap> gaps;
        std::vector<Gap> beforeShown;
        TimedApplication::Event slowest;
    };

    // What the port page does on its first show, alone: load libserwire.so and list the ports.
    double portListMs() {
        const auto t0 = Clock::now();
        const auto listing = ports::listPorts(QUENTA_RUNTIME_DIR);
        const double took = ms(Clock::now() - t0);
        return listing.outcome == ports::PortListing::Outcome::listed ? took : -1;
    }

    Result run() {
        Result result;
        if (!bench_.resources.loaded) {
            std::fprintf(stderr, "the resource library was not found\n");
            return result;
        }
        const auto where = [this] {
            return std::string(pageName(bench_.wizard ? bench_.activeTemplate() : noPage));
        };
        StallMonitor monitor(where, app_);
        app_.where = where;
        QEventLoop loop;
        QTimer check;
        check.setInterval(5);
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (step_ < steps_.size() && steps_[step_].ready()) {
                steps_[step_].act();
                ++step_;
            }
            if (step_ == steps_.size()) {
                result.finished = true;
                loop.quit();
            }
        });
        QTimer::singleShot(60000, &loop, [&] {
            std::fprintf(stderr, "the pass got stuck at step %zu on %s\n", step_,
                         pageName(bench_.activeTemplate()));
            loop.quit();
        });
        result.portListMs = portListMs();
        plan();
        QTimer::singleShot(0, &loop, [&] {
            app_.newRun();
            app_.recording = true;
            monitor.start();
            // Building the wizard: its pages' layouts are read before any window is shown.
            const auto t0 = Clock::now();
            if (!bench_.open(mode_)) {
                std::fprintf(stderr, "the wizard could not be built\n");
                loop.quit();
                return;
            }
            result.buildMs = ms(Clock::now() - t0);
            QObject::connect(bench_.wizard.get(), &QDialog::finished, [this] { ended_ = true; });
            check.start();
        });
        loop.exec();
        monitor.stop();
        app_.recording = false;
        result.gaps = monitor.gaps();
        result.beforeShown = monitor.beforeShown();
        result.slowest = app_.slowest;
        return result;
    }

private:
    using Step = stall_timing::Step;

    static std::vector<qsim::ModuleDescription> modules(int mode) {
        if (mode != 0)
            return {qsim::ModuleDescription{}};
        qsim::ModuleDescription first;
        first.boad = "0012F3C0DE01";
        return {first, qsim::ModuleDescription{}};
    }

    bool clickable(int templateId, SheetCommand command) const {
        if (bench_.activeTemplate() != templateId || bench_.wizard->isBusy())
            return false;
        const QPushButton* b = bench_.wizard->button(command);
        return b->isVisible() && b->isEnabled();
    }
    void clickOn(int templateId, SheetCommand command) {
        steps_.push_back({[=, this] { return clickable(templateId, command); },
                          [=, this] {
                              // Posted, so that the click is an event of the button's own.
                              QPushButton* b = bench_.wizard->button(command);
                              QMetaObject::invokeMethod(
                                  b, [b] { b->click(); }, Qt::QueuedConnection);
                          }});
    }

    // The simulator's control calls, one after the other, on a thread of their own; the next
    // step waits for them.
    void simulate(int templateId, std::vector<std::string> commands) {
        steps_.push_back({[this, templateId] { return bench_.activeTemplate() == templateId; },
                          [this, commands = std::move(commands)] {
                              if (simCall_.joinable())
                                  simCall_.join();
                              simDone_ = false;
                              simCall_ = std::thread([this, commands] {
                                  for (const std::string& c : commands)
                                      bench_.simCall(c);
                                  simDone_ = true;
                              });
                          }});
        steps_.push_back({[this] { return simDone_.load(); },
                          [] {
                          }});
    }

    void plan() {
        clickOn(106, SheetCommand::next);
        if (mode_ == 0) {
            // The first module set up with the baud-rate page's defaults and switched off, the
            // second attached and switched on beside the first, the link awaited.
            clickOn(110, SheetCommand::next);
            simulate(114, {"power on 1"});
            clickOn(115, SheetCommand::next);
            simulate(116, {"power off 1"});
            clickOn(116, SheetCommand::next);
            simulate(117, {"attach COM5 2"});
            clickOn(117, SheetCommand::next);
            simulate(118, {"power on 1", "power on 2"});
            clickOn(112, SheetCommand::finish);
            steps_.push_back({[this] { return ended_; },
                              [] {
                              }});
            return;
        }
        clickOn(108, SheetCommand::next);
        simulate(111, {"power on"});
        if (mode_ == 1) {
            clickOn(115, SheetCommand::next);
            clickOn(120, SheetCommand::finish);
        }
        steps_.push_back({[this] { return ended_; },
                          [] {
                          }});
    }

    WizardOnSim bench_;
    const int mode_;
    TimedApplication& app_;
    std::vector<Step> steps_;
    size_t step_ = 0;
    bool ended_ = false;
    std::atomic<bool> simDone_ = false;
    std::thread simCall_;
};

void report(const char* lineName, int mode, const std::vector<Pass::Result>& passes) {
    std::vector<Gap> gaps;
    std::vector<Gap> beforeShown;
    double longestBuild = 0;
    std::vector<double> portLists;
    TimedApplication::Event slowest;
    int finished = 0;
    for (const auto& p : passes) {
        gaps.insert(gaps.end(), p.gaps.begin(), p.gaps.end());
        beforeShown.insert(beforeShown.end(), p.beforeShown.begin(), p.beforeShown.end());
        longestBuild = std::max(longestBuild, p.buildMs);
        portLists.push_back(p.portListMs);
        if (p.slowest.ms > slowest.ms)
            slowest = p.slowest;
        finished += p.finished ? 1 : 0;
    }
    std::printf("%s, mode %d: %d of %zu passes to the end\n", lineName, mode, finished,
                passes.size());
    if (gaps.empty())
        return;
    stall_timing::printStalls(gaps);
    std::printf("  slowest single event: %.1f ms, %s\n", slowest.ms, slowest.what.c_str());
    stall_timing::printBeforeShown(beforeShown);
    std::printf("  building the wizard (before its window shows): longest %.1f ms\n", longestBuild);
    std::sort(portLists.begin(), portLists.end());
    std::printf("  the port list alone (loading libserwire.so, enumerating, probing the ports): "
                "median %.1f ms, longest %.1f ms\n",
                portLists[portLists.size() / 2], portLists.back());
}

// The port list grows with the ports it checks: each local one is looked for among every
// process's open files and then opened once. Measured alone, for 1 to 16 ptys in a port map.
void portListByCount() {
    testing_support::TempDir dir;
    const std::string map = (dir / "ports").string();
    setenv("SERWIRE_PORTS", map.c_str(), 1);
    std::printf("the port list alone by the number of local ports in the map:\n");
    for (const int count : {1, 4, 16}) {
        std::vector<std::unique_ptr<testing_support::Pty>> ptys;
        std::ofstream lines(map, std::ios::trunc);
        for (int i = 0; i < count; ++i) {
            ptys.push_back(std::make_unique<testing_support::Pty>());
            lines << "COM" << 10 + i << "=" << ptys.back()->slavePath() << "\n";
        }
        lines.close();
        std::vector<double> took;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = Clock::now();
            const auto listing = ports::listPorts(QUENTA_RUNTIME_DIR);
            took.push_back(listing.outcome == ports::PortListing::Outcome::listed
                               ? ms(Clock::now() - t0)
                               : -1);
        }
        std::sort(took.begin(), took.end());
        std::printf("  %2d ports: median %.1f ms, longest %.1f ms\n", count, took[took.size() / 2],
                    took.back());
    }
    unsetenv("SERWIRE_PORTS");
}

} // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int mode = argc > 2 ? std::atoi(argv[2]) : 1;
    if (mode < 0 || mode > 2) {
        std::fprintf(stderr, "mode 0, 1 or 2\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    TimedApplication app(argc, argv);
    bool allFinished = true;
    for (const SimLine line : {SimLine::rfc2217, SimLine::pty}) {
        if (mode == 0 && line == SimLine::pty)
            continue;
        std::vector<Pass::Result> results;
        for (int i = 0; i < passes; ++i) {
            Pass pass(line, mode, app);
            results.push_back(pass.run());
            allFinished = allFinished && results.back().finished;
        }
        report(line == SimLine::pty ? "pty" : "RFC 2217", mode, results);
    }
    portListByCount();
    return allFinished ? 0 : 1;
}
