// Mode 0 on two simulated modules behind RFC 2217, step by step: the first module set up on
// the baud-rate page and switched off, the second attached, switched on and set up by the
// test page to connect to the first.
#pragma once

#include "support/MessageBoxResponder.h"
#include "support/WizardOnSim.h"
#include "wizard/BaudRatePage.h"
#include "wizard/TestPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace wizard_tests {

using Kind = qsim::DeviceKind;

constexpr const char* firstAddress = "0012F3C0DE01";
constexpr const char* pin = "4711";
constexpr int baudRateCode = 6;
constexpr int flowControl = 3;

// A mode-0 run on two simulated modules: m1 starts in the port, m2 waits beside it.
class ModeZero {
public:
    explicit ModeZero(Kind second = Kind::x) : bench(SimLine::rfc2217, modules(second)) {}

    // Up to the baud-rate page with the first module identified.
    void reachBaudRatePage() {
        ASSERT_TRUE(bench.resources.loaded);
        bench.start(0);
        ASSERT_TRUE(bench.click(wizard::SheetCommand::next));
        ASSERT_TRUE(bench.reaches(110));
        ASSERT_TRUE(bench.click(wizard::SheetCommand::next));
        ASSERT_TRUE(bench.reaches(114));
        ASSERT_EQ(bench.simCall("power on 1"), "ok");
        ASSERT_TRUE(bench.reaches(115));
    }

    // The baud-rate page: 38400 baud, flow control and the PIN chosen, written into the
    // first module, whose address the page has read.
    void setUpFirstModule() {
        auto& page = *static_cast<wizard::BaudRatePage*>(
            bench.wizard->navigation().page(wizard::PageRole::baudRate));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isWorking(); }, WizardOnSim::waitMs));
        runPostedCalls();
        const auto control = [&](int id) {
            return page.findChild<QWidget*>(controls::controlName(id));
        };
        auto* list = qobject_cast<QComboBox*>(control(wizard::BaudRatePage::baudRateList));
        auto* box = qobject_cast<QCheckBox*>(control(wizard::BaudRatePage::flowControlBox));
        auto* edit = qobject_cast<QLineEdit*>(control(wizard::BaudRatePage::pinEdit));
        ASSERT_TRUE(list && box && edit);
        list->setCurrentIndex(list->findText(QStringLiteral("38400")));
        box->setChecked(true);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(pin));
        ASSERT_TRUE(bench.click(wizard::SheetCommand::next));
        ASSERT_TRUE(bench.reaches(116));
        const wizard::WrittenSetup& written = bench.wizard->navigation().written();
        EXPECT_EQ(written.moduleAddress, firstAddress);
        EXPECT_EQ(written.baudRateCode, baudRateCode);
        EXPECT_EQ(written.flowControl, flowControl);
        EXPECT_EQ(written.pin, pin);
    }

    // The port-off page: Next only once the module has been off for 500 ms.
    void switchFirstModuleOff() {
        EXPECT_FALSE(bench.wizard->button(wizard::SheetCommand::next)->isEnabled());
        const auto off = std::chrono::steady_clock::now();
        ASSERT_EQ(bench.simCall("power off 1"), "ok");
        QPushButton* next = bench.wizard->button(wizard::SheetCommand::next);
        ASSERT_TRUE(QTest::qWaitFor([&] { return next->isEnabled(); }, WizardOnSim::waitMs));
        EXPECT_GE(std::chrono::steady_clock::now() - off, std::chrono::milliseconds(500));
        ASSERT_TRUE(bench.click(wizard::SheetCommand::next));
        ASSERT_TRUE(bench.reaches(117));
    }

    // The reconnect page: the second module in the port, Next, then switched on.
    void switchSecondModuleOn(const std::function<void()>& beforePowerOn = {}) {
        ASSERT_EQ(bench.simCall("attach COM5 2"), "ok");
        ASSERT_TRUE(bench.click(wizard::SheetCommand::next));
        ASSERT_TRUE(bench.reaches(118));
        if (beforePowerOn)
            beforePowerOn();
        ASSERT_EQ(bench.simCall("power on 2"), "ok");
        ASSERT_TRUE(bench.reaches(wizard::TestPage::templateId));
        runPostedCalls();
    }

    // The whole way to the test page; `beforeSecondPowerOn` runs on the second power page.
    void reachTestPage(const std::function<void()>& beforeSecondPowerOn = {}) {
        reachBaudRatePage();
        if (::testing::Test::HasFatalFailure())
            return;
        setUpFirstModule();
        if (::testing::Test::HasFatalFailure())
            return;
        switchFirstModuleOff();
        if (::testing::Test::HasFatalFailure())
            return;
        testPage().setLinkTimeout(linkTimeout);
        switchSecondModuleOn(beforeSecondPowerOn);
    }

    wizard::TestPage& testPage() const {
        return *static_cast<wizard::TestPage*>(
            bench.wizard->navigation().page(wizard::PageRole::test));
    }
    bool reachesStage(wizard::TestPage::Stage stage) const {
        return QTest::qWaitFor([&] { return testPage().stage() == stage; }, WizardOnSim::waitMs);
    }
    // As the engine issues it: on a thread of its own.
    void linkFromEngine() {
        std::thread([this] { bench.application->onLinkConnected(); }).join();
        runPostedCalls();
    }

    std::chrono::milliseconds linkTimeout{wizard::TestPage::defaultLinkTimeout};

private:
    static std::vector<qsim::ModuleDescription> modules(Kind second) {
        qsim::ModuleDescription first;
        first.boad = firstAddress;
        qsim::ModuleDescription other;
        other.kind = second;
        return {first, other};
    }

public:
    testing_support::MessageBoxResponder boxes;
    WizardOnSim bench;
};

} // namespace wizard_tests
