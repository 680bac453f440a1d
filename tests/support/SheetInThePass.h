// The settings sheet as the program runs it: the main sequence in mode 2 with the program's
// own dialogs, the real wizard identifying a simulated module through the real libserwire.so,
// then the sheet. The test acts on the sheet as a user would and ends it with OK or Cancel;
// what the sequence does afterwards (the whole-set write, messages 120 and 121) follows.
#pragma once

#include "app/ConfiguratorApp.h"
#include "app/ProgramDialogs.h"
#include "settings_sheet/SettingsPage.h"
#include "settings_sheet/SettingsSheet.h"
#include "support/BuildPaths.h"
#include "support/MessageBoxResponder.h"
#include "support/WizardOnSim.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace settings_tests {

using wizard_tests::SimLine;
using wizard_tests::WizardOnSim;

// Ends the sheet as Cancel does when the test leaves it, also by a failed assertion, so that
// a failure never leaves the sequence waiting; after OK or Cancel it finds nothing to do.
struct CancelWhenLeft {
    settings_sheet::SettingsSheet& sheet;
    ~CancelWhenLeft() { sheet.post(wizard::SheetCommand::cancel); }
};

class SheetInThePass {
public:
    // A network port carries the module's DSR, which the sheet needs to see it go and come
    // back; a pty is enough for everything else.
    explicit SheetInThePass(
        SimLine line = SimLine::pty,
        std::vector<qsim::ModuleDescription> modules = {qsim::ModuleDescription{}})
        : bench(line, std::move(modules)) {}
    ~SheetInThePass() {
        if (sequence)
            sequence->registerNoticeTarget(nullptr, nullptr);
    }

    // Runs one pass of the main sequence in mode 2. `onSheet` runs once, inside the sheet's
    // modal run with its first page shown, and ends the sheet (OK or Cancel). False when the
    // sheet never came or the sequence did not end by its posted quit.
    bool run(std::function<void(settings_sheet::SettingsSheet&)> onSheet) {
        if (!bench.resources.loaded || !bench.workplace.storeSettings(2, WizardOnSim::portName))
            return false;
        auto owned = std::make_unique<app::ProgramDialogs>();
        dialogs = owned.get();
        app::AppSettings settings = bench.workplace.settings();
        settings.load();
        sequence = std::make_unique<app::ConfiguratorApp>(std::move(owned), std::move(settings),
                                                          testing_support::runtimeDir());
        bool poweredOn = false;
        // One click a page, as a user who waits for the page to change.
        std::set<int> clicked;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            wizard::SetupWizard* w = dialogs->wizard();
            if (w && w->isVisible() && w->GetActivePage() && !poweredOn) {
                const int page = w->GetActivePage()->templateId();
                QPushButton* next = w->button(wizard::SheetCommand::next);
                if ((page == 106 || page == 108) && !clicked.count(page) && next->isVisible() &&
                    next->isEnabled()) {
                    clicked.insert(page);
                    next->click();
                }
                if (page == wizard::PowerPage::singleModuleTemplateId) {
                    poweredOn = true;
                    bench.simCall(powerOnCommand);
                }
            }
            settings_sheet::SettingsSheet* s = dialogs->sheet();
            if (s && s->isVisible() && s->GetActivePage() && !sheetSeen) {
                sheetSeen = true;
                user.stop();
                // Outside this timer's call, so that the test's waits may run the event loop.
                QTimer::singleShot(0, s, [s, onSheet] { onSheet(*s); });
            }
        });
        user.start();
        sequence->runMainSequence();
        user.stop();
        // As the program does: the event loop ends by the quit that the sequence posted.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(WizardOnSim::waitMs);
        return QApplication::exec() == 0 && sheetSeen;
    }

    // Helpers for use inside onSheet.
    static void showTab(settings_sheet::SettingsSheet& sheet, int index) {
        if (auto* tabs = sheet.findChild<QTabBar*>())
            tabs->setCurrentIndex(index);
        wizard_tests::runPostedCalls();
    }
    template <class Page> static Page& page(settings_sheet::SettingsSheet& sheet, int index) {
        return *static_cast<Page*>(sheet.GetPage(index));
    }
    // Waits until every module exchange queued so far has run and reported.
    static bool settled(settings_sheet::SettingsSheet& sheet) {
        bool reported = false;
        sheet.moduleWork().run([&reported]() -> wizard::PortWorker::Report {
            return [&reported] {
                reported = true;
            };
        });
        return QTest::qWaitFor([&] { return reported; }, WizardOnSim::waitMs);
    }
    static void press(settings_sheet::SettingsSheet& sheet, wizard::SheetCommand command) {
        sheet.button(command)->click();
    }

    // What the module saved, word by word.
    std::map<std::string, std::string> saved() { return bench.moduleSettings("saved"); }

    WizardOnSim bench;
    std::string powerOnCommand = "power on";
    testing_support::MessageBoxResponder boxes;
    app::ProgramDialogs* dialogs = nullptr;
    std::unique_ptr<app::ConfiguratorApp> sequence;
    bool sheetSeen = false;
};

} // namespace settings_tests
