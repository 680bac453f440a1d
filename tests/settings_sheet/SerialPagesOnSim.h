// The Serial and Connect pages in a plain tabbed sheet with the sheet's one module queue,
// against a simulated module identified through the real libserwire.so; what the pages
// store is written with the whole-set write and read back from the module's saved values.
#pragma once

#include "app/EngineNotices.h"
#include "support/WizardOnSim.h"
#include "wizard/ConfigSheet.h"
#include "wizard/PortWorker.h"

#include <QTabBar>
#include <memory>
#include <string>

namespace settings_tests {

using wizard_tests::runPostedCalls;
using wizard_tests::WizardOnSim;

class IdentifiedModule : public QObject, public app::EngineNotices {
public:
    explicit IdentifiedModule(qsim::DeviceKind kind)
        : bench(wizard_tests::SimLine::pty, {module(kind)}) {}
    ~IdentifiedModule() override {
        sheet.reset();
        bench.application->registerNoticeTarget(nullptr, nullptr);
    }

    // The module switched on and identified, as the wizard leaves it for the sheet.
    bool identify() {
        app::ConfiguratorApp& application = *bench.application;
        application.registerNoticeTarget(this, this);
        application.sequenceEngine().beginPass(application);
        application.engine.setPortName(WizardOnSim::portName);
        if (!application.engine.openForDetection() || bench.simCall("power on") != "ok")
            return false;
        return QTest::qWaitFor([this] { return identified_; }, WizardOnSim::waitMs);
    }
    void onModuleIdentified() override { identified_ = true; }

    engine::ModuleParameters& parameters() { return bench.application->engine.parameters(); }
    engine::SerialSettings& cached() { return parameters().serial; }

    // A tabbed sheet of the given pages, shown on its first tab.
    template <class... Page> void openSheet() {
        sheet = std::make_unique<Sheet>();
        (sheet->frame.AddPage(
             std::make_unique<Page>(*bench.application, parameters(), sheet->queue)),
         ...);
        ASSERT_TRUE(sheet->frame.prepare(nullptr));
        sheet->frame.show();
        runPostedCalls();
    }
    void showTab(int index) {
        auto* tabs = sheet->frame.findChild<QTabBar*>();
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentIndex(index);
        runPostedCalls();
    }
    template <class Page> Page& page(int index) {
        return *static_cast<Page*>(sheet->frame.GetPage(index));
    }
    void pressOk() {
        sheet->frame.button(wizard::SheetCommand::ok)->click();
        runPostedCalls();
    }
    // Runs job on the sheet's queue and waits for its report.
    void onQueue(wizard::PortWorker::Job job) {
        bool reported = false;
        sheet->queue.run([&reported, job = std::move(job)]() -> wizard::PortWorker::Report {
            wizard::PortWorker::Report report = job();
            return [&reported, report = std::move(report)] {
                if (report)
                    report();
                reported = true;
            };
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return reported; }, WizardOnSim::waitMs));
    }

    // What the module saved for a word of the serial set, after the whole-set write.
    std::string savedValue(const std::string& word) {
        const std::string status = bench.simCall("status");
        const std::size_t line = status.find("saved ");
        if (line == std::string::npos)
            return "?";
        const std::size_t end = status.find('\n', line);
        const std::string saved = status.substr(line, end - line);
        const std::size_t at = saved.find(" " + word + "=");
        if (at == std::string::npos)
            return "?";
        const std::size_t from = at + word.size() + 2;
        return saved.substr(from, saved.find(' ', from) - from);
    }

    struct Sheet {
        app::FramePlacement placement{-1, -1, 0, 0};
        wizard::ConfigSheet frame{placement, wizard::ConfigSheet::Style::tabbed};
        // After the frame: it goes first, before the pages its reports reach.
        wizard::PortWorker queue{frame};
    };

    WizardOnSim bench;
    std::unique_ptr<Sheet> sheet;

private:
    static qsim::ModuleDescription module(qsim::DeviceKind kind) {
        qsim::ModuleDescription m;
        m.kind = kind;
        return m;
    }
    bool identified_ = false;
};

} // namespace settings_tests
