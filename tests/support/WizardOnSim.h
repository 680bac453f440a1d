// The real wizard against simulated modules: quenta-sim runs in this process behind an
// RFC 2217 port or a pty, and the application's engine reaches it through the real
// libserwire.so as COM5. A pty carries no modem lines, so what needs DSR or DCD (the power
// page's displays, the link) is driven over RFC 2217.
#pragma once

#include "support/SimRunner.h"
#include "support/WizardTestSupport.h"
#include "wizard/PowerPage.h"
#include "wizard/SetupWizard.h"

#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace wizard_tests {

using SimLine = qsim::test::PortKind;

class WizardOnSim {
public:
    static constexpr int waitMs = 20000; // generous: the suites run side by side, sanitized too

    explicit WizardOnSim(SimLine line,
                         std::vector<qsim::ModuleDescription> modules = {qsim::ModuleDescription{}},
                         std::chrono::milliseconds bannerWindow = std::chrono::milliseconds(4000))
        : line_(line) {
        qsim::Config c = qsim::test::onePort(line, simDir, std::move(modules));
        c.window = bannerWindow;
        c.portMapFile = workplace.portMap();
        // Images a loader received stay with this bench.
        c.imageDir = simDir.path();
        sim = std::make_unique<qsim::test::RunningSim>(std::move(c));
        application->settings.ComPort = portName;
    }
    // The simulator behind a tty of the machine's own, such as a USB gadget's serial port,
    // which the wizard reaches as hostPort: a real driver's modem lines.
    WizardOnSim(const std::string& moduleTty, const std::string& hostPort) : line_(SimLine::pty) {
        qsim::Config c;
        c.ports.push_back({qsim::Port::Kind::tty, moduleTty});
        c.modules = {qsim::ModuleDescription{}};
        c.portMapFile = simDir / "ports";
        c.imageDir = simDir.path();
        sim = std::make_unique<qsim::test::RunningSim>(std::move(c));
        application->settings.ComPort = hostPort;
    }
    ~WizardOnSim() {
        if (application)
            application->registerNoticeTarget(nullptr, nullptr);
        wizard.reset();
        if (application)
            application->engine.closePort();
    }
    WizardOnSim(const WizardOnSim&) = delete;
    WizardOnSim& operator=(const WizardOnSim&) = delete;

    // A new wizard for a pass, shown and hearing the engine; its first page comes with the
    // posted calls. False when it could not be built.
    bool open(int storedMode) {
        application->settings.AppMode = storedMode;
        application->restartFlag = false;
        application->sequenceEngine().beginPass(*application);
        pagesSeen.clear();
        wizard = wizard::SetupWizard::build(*application);
        if (!wizard)
            return false;
        application->registerNoticeTarget(wizard.get(), &wizard->navigation());
        // The stack also changes when its shown page is taken out; what counts is the page
        // that the sheet made active, which it has done by the time a posted call runs.
        if (auto* stack = wizard->findChild<QStackedWidget*>()) {
            QObject::connect(stack, &QStackedWidget::currentChanged, wizard.get(), [this, stack] {
                QPointer<QWidget> shown = stack->currentWidget();
                QMetaObject::invokeMethod(
                    wizard.get(),
                    [this, shown] {
                        if (!shown || shown != wizard->GetActivePage())
                            return;
                        pagesSeen.push_back(activeTemplate());
                        if (onPageShown)
                            onPageShown(pagesSeen.back());
                    },
                    Qt::QueuedConnection);
            });
        }
        if (!wizard->prepare(nullptr))
            return false;
        pagesSeen.push_back(activeTemplate());
        wizard->show();
        return true;
    }
    // The same, on its welcome page.
    void start(int storedMode) {
        ASSERT_TRUE(open(storedMode));
        runPostedCalls();
    }
    // Through the welcome page and the port page (COM5) onto the mode's power page.
    void reachPowerPage(int mode) {
        start(mode);
        ASSERT_TRUE(click(wizard::SheetCommand::next));
        ASSERT_TRUE(click(wizard::SheetCommand::next));
        ASSERT_TRUE(reaches(mode == 0 ? wizard::PowerPage::firstModuleTemplateId
                                      : wizard::PowerPage::singleModuleTemplateId));
    }
    wizard::PowerPage& powerPage() const {
        return *static_cast<wizard::PowerPage*>(
            wizard->navigation().page(wizard::PageRole::firstPower));
    }

    int activeTemplate() const {
        return wizard && wizard->GetActivePage() ? wizard->GetActivePage()->templateId() : -1;
    }
    bool reaches(int templateId, int timeoutMs = waitMs) const {
        return QTest::qWaitFor([&] { return activeTemplate() == templateId; }, timeoutMs);
    }
    // Waits until the button is there to be clicked, then clicks it as a user would.
    bool click(wizard::SheetCommand command, int timeoutMs = waitMs) {
        runPostedCalls();
        QPushButton* b = wizard->button(command);
        if (!QTest::qWaitFor([&] { return b->isVisible() && b->isEnabled(); }, timeoutMs))
            return false;
        b->click();
        runPostedCalls();
        return true;
    }
    // A control command to the simulator ("power on 1", "attach COM5 2", "status").
    std::string simCall(const std::string& command) { return sim->call(command); }
    // These wait with the event loop running, so the wizard goes on meanwhile.
    bool transcriptHas(const std::string& text) {
        return QTest::qWaitFor([&] { return sim->transcript().find(text) != std::string::npos; },
                               waitMs);
    }
    bool statusHas(const std::string& text) {
        return QTest::qWaitFor([&] { return sim->call("status").find(text) != std::string::npos; },
                               waitMs);
    }
    // One of the module's settings lines of the simulator's status ("saved" or "working"),
    // word by word: "  saved br=8 dbits=8 ..." gives br → 8, dbits → 8, ...
    std::map<std::string, std::string> moduleSettings(const std::string& which) {
        std::map<std::string, std::string> values;
        const std::string start = "  " + which + " ";
        std::istringstream status(sim->call("status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(start, 0) != 0)
                continue;
            std::istringstream words(line.substr(start.size()));
            for (std::string word; words >> word;)
                if (const auto eq = word.find('='); eq != std::string::npos)
                    values[word.substr(0, eq)] = word.substr(eq + 1);
        }
        return values;
    }
    // The simulator's port has its host (the engine's channel), or has none.
    // Every port opening and closing asked for so far has run, and what it reported too.
    bool portWorkDone() {
        const bool idle =
            QTest::qWaitFor([&] { return wizard->navigation().ports().isIdle(); }, waitMs);
        runPostedCalls();
        return idle;
    }
    bool hostThere() { return statusHas(line_ == SimLine::pty ? "host=open" : "host=connected"); }
    bool hostGone() { return statusHas(line_ == SimLine::pty ? "host=closed" : "host=none"); }
    SimLine line() const { return line_; }

    static constexpr const char* portName = "COM5";
    ResourcesInUse resources;
    Workplace workplace;
    qsim::test::TempDir simDir;
    std::unique_ptr<qsim::test::RunningSim> sim;
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
    std::unique_ptr<wizard::SetupWizard> wizard;
    // The templates of the pages the wizard showed, in order, repeats included.
    std::vector<int> pagesSeen;
    // Called on the user-interface thread with each page the wizard shows after its first.
    std::function<void(int)> onPageShown;

private:
    SimLine line_;
};

inline std::string simLineName(const ::testing::TestParamInfo<SimLine>& info) {
    return info.param == SimLine::pty ? "Pty" : "Rfc2217";
}

} // namespace wizard_tests
