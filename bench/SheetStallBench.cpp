// How long the user-interface thread's event loop stands still while a whole mode-2 pass runs
// through the main sequence with the program's own dialogs: the wizard identifies a simulated
// module, then the settings sheet does a factory reset and a PIN change and ends with OK, and
// the sequence writes the set. Over RFC 2217 and over a pty, in this process, offscreen.
//
// sheet_stall_bench [passes per line]   (default 3)
#include "StallTiming.h"
#include "controls/ControlId.h"
#include "controls/PinEdit.h"
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/PpGeneral.h"
#include "support/SheetInThePass.h"

#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using settings_sheet::PpBluetooth;
using settings_sheet::PpGeneral;
using settings_sheet::SettingsSheet;
using settings_tests::SheetInThePass;
using stall_timing::Gap;
using stall_timing::StallMonitor;
using stall_timing::TimedApplication;
using wizard_tests::SimLine;

namespace {

// Plays a scripted user through the wizard and the settings sheet while a monitor records the gaps
// in the event loop. For each line type, main runs a number of passes, each with a fresh
// SheetPass; once the sheet appears, plan() lays out the steps and a polling timer carries out
// each one when its condition holds. The gaps of the passes are pooled and printed, first for the
// whole pass and then for the time on the sheet. The exit code depends on the passes finishing and
// the new PIN being saved, not on the stall times.
constexpr const char* factoryPin = "7294";
constexpr const char* newPin = "4321";

// Good for one run only: the step list and its position are not reset.
class SheetPass {
public:
    SheetPass(SimLine line, TimedApplication& app) : pass_(line), app_(app) {}

    struct Result {
        bool finished = false;
        bool pinReached = false;
        std::vector<Gap> gaps;
        std::vector<Gap> beforeShown;
        TimedApplication::Event slowest;
    };

    Result run() {
        Result result;
        const auto where = [this] {
            return place();
        };
        StallMonitor monitor(where, app_);
        // The application keeps this function, and with it a pointer to this pass, after run()
        // returns. It is called only while recording is on, so it is replaced before recording
        // starts, and recording is off again before the pass goes away.
        app_.where = where;
        app_.newRun();
        app_.recording = true;
        // Yes to the factory reset, OK to the transfer result.
        pass_.boxes.answers = {QMessageBox::Yes, QMessageBox::Ok};
        QTimer check;
        // At most one step is taken per tick, and its condition is evaluated afresh each time.
        check.setInterval(5);
        QObject::connect(&check, &QTimer::timeout, [this] {
            if (sheet_ && step_ < steps_.size() && steps_[step_].ready()) {
                steps_[step_].act();
                ++step_;
            }
        });
        monitor.start();
        result.finished = pass_.run([&](SettingsSheet& sheet) {
            sheet_ = &sheet;
            plan();
            check.start();
        });
        check.stop();
        monitor.stop();
        app_.recording = false;
        // Reaching the end of the sequence is not enough; all the scripted steps must have been
        // taken too.
        result.finished = result.finished && step_ == steps_.size();
        result.pinReached = pass_.saved()["bpin"] == newPin;
        result.gaps = monitor.gaps();
        result.beforeShown = monitor.beforeShown();
        result.slowest = app_.slowest;
        return result;
    }

private:
    using Step = stall_timing::Step;

    // A visible sheet takes precedence over the wizard. main filters the gaps by the "sheet "
    // prefix and the word "between", so these texts must change together with that filter.
    std::string place() const {
        if (SettingsSheet* s = pass_.dialogs ? pass_.dialogs->sheet() : nullptr;
            s && s->isVisible() && s->GetActivePage())
            return "sheet " + s->GetActivePage()->templateTitle().toStdString();
        if (wizard::SetupWizard* w = pass_.dialogs ? pass_.dialogs->wizard() : nullptr;
            w && w->GetActivePage())
            return "wizard " + std::to_string(w->GetActivePage()->templateId());
        return "between";
    }
    bool idle() const { return sheet_->moduleWork().isIdle() && !sheet_->isBusy(); }
    // The cast is unchecked, so page 2 must remain the PpBluetooth page; the tab switch in plan()
    // uses the same index.
    PpBluetooth& bluetooth() const { return *static_cast<PpBluetooth*>(sheet_->GetPage(2)); }
    controls::PinEdit* pin(int id) const {
        return controls::findControl<controls::PinEdit>(bluetooth().pageWindow(), id);
    }
    // Queues the action as an event of its own on the sheet. The step returns at once and the
    // script moves on, so whatever a click opens does not run inside the timer's handler.
    template <class Act> void post(Act act) {
        QMetaObject::invokeMethod(sheet_, std::move(act), Qt::QueuedConnection);
    }

    void plan() {
        // The factory reset: message 130 answered Yes, every tab visited, `&f1`, every page read.
        steps_.push_back({[this] { return idle(); },
                          [this] {
                              auto* reset = controls::findControl<QPushButton>(
                                  sheet_->GetPage(0)->pageWindow(), PpGeneral::factoryResetButton);
                              post([reset] { reset->click(); });
                          }});
        // The click was only posted, so idle() may still be true from before it. Finding the
        // command in the simulator's transcript shows that the reset really got through.
        steps_.push_back({[this] {
                              return idle() &&
                                     pass_.bench.sim->transcript().find("&f1") != std::string::npos;
                          },
                          [this] {
                              post([this] { sheet_->findChild<QTabBar*>()->setCurrentIndex(2); });
                          }});
        // The PIN change: the old PIN checked on the module queue, then the new one twice.
        steps_.push_back(
            {[this] { return idle() && bluetooth().isLoaded() && pin(PpBluetooth::oldPinEdit); },
             [this] {
                 QTest::keyClicks(pin(PpBluetooth::oldPinEdit), factoryPin);
             }});
        // The end of the check alone is not enough: the field must be enabled, since a disabled
        // one would not take the keys.
        steps_.push_back({[this] {
                              return idle() && !bluetooth().isCheckingPin() &&
                                     pin(PpBluetooth::newPinEdit)->isEnabled();
                          },
                          [this] {
                              QTest::keyClicks(pin(PpBluetooth::newPinEdit), newPin);
                          }});
        steps_.push_back({[this] { return pin(PpBluetooth::repeatPinEdit)->isEnabled(); },
                          [this] {
                              QTest::keyClicks(pin(PpBluetooth::repeatPinEdit), newPin);
                          }});
        // OK waits until the change is armed, or the sequence would go on without the new PIN.
        // This has to stay the last step: afterwards step_ equals the list's size, so the timer no
        // longer touches sheet_, which is a bare pointer to a sheet about to go.
        steps_.push_back({[this] { return bluetooth().isPinChangeArmed() && idle(); },
                          [this] {
                              QPushButton* ok = sheet_->button(wizard::SheetCommand::ok);
                              post([ok] { ok->click(); });
                          }});
    }

    SheetInThePass pass_;
    TimedApplication& app_;
    SettingsSheet* sheet_ = nullptr;
    std::vector<Step> steps_;
    size_t step_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Qt reads the platform when the application object is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Test mode moves Qt's standard paths to separate locations, away from the user's own settings
    // and data.
    QStandardPaths::setTestModeEnabled(true);
    TimedApplication app(argc, argv);
    bool allFinished = true;
    for (const SimLine line : {SimLine::rfc2217, SimLine::pty}) {
        std::vector<Gap> gaps;
        std::vector<Gap> beforeShown;
        TimedApplication::Event slowest;
        int finished = 0;
        int pinReached = 0;
        for (int i = 0; i < passes; ++i) {
            SheetPass pass(line, app);
            const SheetPass::Result r = pass.run();
            gaps.insert(gaps.end(), r.gaps.begin(), r.gaps.end());
            beforeShown.insert(beforeShown.end(), r.beforeShown.begin(), r.beforeShown.end());
            if (r.slowest.ms > slowest.ms)
                slowest = r.slowest;
            finished += r.finished ? 1 : 0;
            pinReached += r.pinReached ? 1 : 0;
        }
        allFinished = allFinished && finished == passes && pinReached == passes;
        std::printf("%s, mode 2 with the settings sheet (factory reset, PIN change, OK): %d of %d "
                    "passes to the end, the new PIN saved in %d\n",
                    line == SimLine::pty ? "pty" : "RFC 2217", finished, passes, pinReached);
        std::printf(" the whole pass:\n");
        stall_timing::printStalls(gaps);
        std::printf("  slowest single event: %.1f ms, %s\n", slowest.ms, slowest.what.c_str());
        stall_timing::printBeforeShown(beforeShown);
        // After OK the sheet is gone and the sequence writes the set before it says how that
        // went: no window is shown meanwhile.
        std::vector<Gap> onSheet;
        // A gap that begins on one tab and ends on another is kept, while "sheet X -> between" is
        // dropped, as is "wizard 101 -> sheet X", which does not start on the sheet.
        for (const Gap& g : gaps)
            if (g.where.rfind("sheet ", 0) == 0 && g.where.find("between") == std::string::npos)
                onSheet.push_back(g);
        std::printf(" while the sheet is shown:\n");
        stall_timing::printStalls(onSheet);
    }
    return allFinished ? 0 : 1;
}
