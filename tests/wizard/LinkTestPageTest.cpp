// Mode 0 to its end: the first module set up and switched off, the second one attached and
// switched on, set up by the test page to connect to the first, and the link awaited. The
// modules are simulated behind RFC 2217, so DSR and DCD are real; where a test needs the link
// at a chosen moment, the first module stays off and the notice takes the engine's path.
#include "ModeZero.h"
#include "app/HelpViewer.h"
#include "controls/PercentBar.h"
#include "support/MessageBoxResponder.h"
#include "wizard/BaudRatePage.h"
#include "wizard/TestPage.h"
#include "wizard/WizardButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace wizard_tests;
using wizard::PageRole;
using wizard::SheetCommand;
using wizard::TestPage;
namespace B = wizard::WizardButtons;
using Stage = TestPage::Stage;

namespace {

// What the test page shows.
struct TestDisplay {
    int resultIcon; // 0: hidden
    int resultText; // 0: hidden
    bool sweeping;
    bool timeoutRunning;
    int buttons;
    bool busy;
    bool operator==(const TestDisplay&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TestDisplay& d) {
    return out << "icon " << d.resultIcon << " text " << d.resultText << " sweeping " << d.sweeping
               << " time-out " << d.timeoutRunning << " buttons " << d.buttons << " busy "
               << d.busy;
}

TestDisplay shown(const ModeZero& run) {
    const TestPage& page = run.testPage();
    const auto find = [&](int id) {
        return page.findChild<QWidget*>(controls::controlName(id));
    };
    auto* picture = qobject_cast<QLabel*>(find(TestPage::resultPicture));
    auto* label = qobject_cast<QLabel*>(find(TestPage::resultLabel));
    auto* bar = qobject_cast<controls::PercentBar*>(find(TestPage::progressBar));
    EXPECT_TRUE(picture && label && bar);
    if (!(picture && label && bar))
        return {};
    const app::ResourceLibrary& resources = run.bench.resources.resources;
    const QImage icon = picture->pixmap().toImage();
    int iconId = 0;
    if (picture->isVisible())
        for (int id : {TestPage::linkedIcon, TestPage::noLinkIcon})
            if (icon == resources.icon(id, QSize(48, 24)).toImage())
                iconId = id;
    int textId = 0;
    if (label->isVisible())
        for (int id : {TestPage::linkedText, TestPage::noLinkText})
            if (label->text() == app::loadString(id))
                textId = id;
    const wizard::ConfigSheet& sheet = *run.bench.wizard;
    return {
        iconId,        textId, bar->isTimer1Running(), page.isTimeoutRunning(), sheet.buttonWord(),
        sheet.isBusy()};
}

const TestDisplay settingUp{0, 0, false, false, B::next | B::disabledFinish, true};
const TestDisplay waitingForLink{0, 0, true, true, B::next | B::disabledFinish, true};
const TestDisplay linked{
    TestPage::linkedIcon, TestPage::linkedText, false, false, B::back | B::next | B::finish, false};
const TestDisplay noLink{TestPage::noLinkIcon,
                         TestPage::noLinkText,
                         false,
                         false,
                         B::back | B::next | B::disabledFinish,
                         false};

// The result label wraps its text; in either language it must show all of it.
void expectResultTextFits(ModeZero& run, int textId) {
    auto* label = run.testPage().findChild<QLabel*>(controls::controlName(TestPage::resultLabel));
    ASSERT_NE(label, nullptr);
    for (const char* language : {"de", "en"}) {
        run.bench.resources.resources.setLanguage(QString::fromLatin1(language));
        label->setText(app::loadString(textId));
        const QRect needs = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                              Qt::TextWordWrap, label->text());
        EXPECT_LE(needs.height(), label->height()) << language << " " << textId;
        EXPECT_LE(needs.width(), label->width()) << language << " " << textId;
    }
}

double progress(const ModeZero& run) {
    return run.testPage()
        .findChild<controls::PercentBar*>(controls::controlName(TestPage::progressBar))
        ->position();
}

} // namespace

// The displays of the page, the link notice arriving as the engine posts it.
TEST(LinkTestPage, WaitsForTheLinkAfterTheSetUpAndShowsWhetherItCame) {
    struct Case {
        const char* name;
        bool linkComes;
        TestDisplay result;
    };
    const Case cases[] = {{"link", true, linked}, {"no link", false, noLink}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModeZero run;
        // Long enough to look at the waiting page; short where the time-out is the point.
        run.linkTimeout = c.linkComes ? std::chrono::minutes(5) : std::chrono::milliseconds(600);
        run.reachTestPage();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_EQ(shown(run), settingUp);
        EXPECT_FALSE(run.bench.wizard->button(SheetCommand::finish)->isEnabled());
        EXPECT_TRUE(run.bench.wizard->button(SheetCommand::finish)->isVisible());
        ASSERT_TRUE(run.reachesStage(Stage::waitingForLink));
        if (c.linkComes) {
            EXPECT_EQ(shown(run), waitingForLink);
            ASSERT_TRUE(QTest::qWaitFor([&] { return progress(run) > 0; }, WizardOnSim::waitMs));
            run.linkFromEngine();
            EXPECT_EQ(progress(run), 100);
        } else {
            ASSERT_TRUE(run.reachesStage(Stage::noLink));
        }
        runPostedCalls();
        EXPECT_EQ(shown(run), c.result);
        expectResultTextFits(run, c.result.resultText);
        EXPECT_EQ(run.bench.wizard->button(SheetCommand::finish)->isEnabled(), c.linkComes);
        EXPECT_TRUE(run.bench.wizard->button(SheetCommand::back)->isEnabled());
        EXPECT_TRUE(run.boxes.seen.empty());
        run.bench.wizard->helpButton()->click();
        ASSERT_NE(app::helpViewer(), nullptr);
        EXPECT_EQ(app::helpViewer()->page().fileName(), "WpTest.htm");
        app::helpViewer()->close();
    }
}

TEST(LinkTestPage, AModuleThatRefusesTheSetUpSendsTheWizardBackToTheReconnectPage) {
    struct Case {
        const char* refusedWord;
        int message;
        bool writes; // the parameter set goes out
    };
    const Case cases[] = {{"&f1", 132, false}, {"save", 134, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusedWord);
        ModeZero run;
        run.reachTestPage([&] {
            ASSERT_EQ(run.bench.simCall(std::string("fault 2 error ") + c.refusedWord), "ok");
        });
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(run.bench.reaches(117));
        ASSERT_EQ(run.boxes.seen.size(), 1u);
        EXPECT_EQ(run.boxes.seen[0].text, app::loadString(c.message));
        EXPECT_EQ(run.boxes.seen[0].title, app::loadString(129));
        EXPECT_EQ(run.boxes.seen[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(run.bench.wizard->isBusy());
        EXPECT_EQ(run.testPage().stage(), Stage::setUpFailed);
        EXPECT_FALSE(run.testPage().isTimeoutRunning()) << "the wait for the link never starts";
        const std::string transcript = run.bench.sim->transcript();
        EXPECT_EQ(transcript.find("m2 < cmds=8") != std::string::npos, c.writes) << transcript;
        EXPECT_EQ(run.bench.wizard->buttonWord() & B::back, 0) << "the reconnect page";
    }
}

// Only the reset and the write decide: a refused address, PIN or connection setting, or an
// address the first module never told, still lets the set-up be written and the wait begin.
TEST(LinkTestPage, RefusedSingleSettingsAndAnUnknownAddressDoNotStopTheSetUp) {
    ModeZero run(Kind::k2);
    run.linkTimeout = std::chrono::minutes(5);
    run.reachTestPage([&] {
        // As when the first module did not tell its address.
        run.bench.wizard->navigation().written().moduleAddress.clear();
        ASSERT_EQ(run.bench.simCall("fault 2 error brad bpin cri"), "ok");
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(run.reachesStage(Stage::waitingForLink));
    runPostedCalls();
    EXPECT_EQ(shown(run), waitingForLink);
    const std::string t = run.bench.sim->transcript();
    for (const char* line :
         {"m2 < AT**cri=1", "m2 < AT**brad=\n", "m2 < AT**bpin=7294,", "m2 < cmds=8", "m2 < save"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_TRUE(run.boxes.seen.empty());
}

// A link that comes up while the module is still being set up stems from its old settings:
// it is no answer to the test, and the page still waits once the write is done.
TEST(LinkTestPage, ALinkBeforeTheSetUpIsWrittenDoesNotCount) {
    ModeZero run;
    run.linkTimeout = std::chrono::minutes(5);
    run.reachTestPage([&] { ASSERT_EQ(run.bench.simCall("fault 2 slow 120"), "ok"); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(run.testPage().stage(), Stage::settingUp);
    run.linkFromEngine();
    EXPECT_EQ(shown(run), settingUp);
    ASSERT_TRUE(run.reachesStage(Stage::waitingForLink));
    runPostedCalls();
    EXPECT_EQ(shown(run), waitingForLink);
    run.linkFromEngine();
    EXPECT_EQ(shown(run), linked);
}

// Cancel while the worker talks to the module: the page waits for it; nothing it reports
// reaches the destroyed page or sheet.
TEST(LinkTestPage, CancelWhileTheSecondModuleIsSetUpEndsCleanly) {
    ModeZero run;
    run.reachTestPage([&] { ASSERT_EQ(run.bench.simCall("fault 2 slow 120"), "ok"); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(run.testPage().isWorkerRunning());
    ASSERT_TRUE(run.bench.click(SheetCommand::cancel));
    EXPECT_EQ(run.bench.wizard->result(), 0);
    run.bench.application->registerNoticeTarget(nullptr, nullptr);
    run.bench.wizard.reset();
    // Whatever the worker had posted is gone with the page; the engine is whole.
    runPostedCalls();
    EXPECT_TRUE(run.bench.application->engine.isPortOpen());
    EXPECT_TRUE(run.boxes.seen.empty());
}

namespace {

// What the second module was told, by its kind: the first one's line settings, address and
// PIN, and for types 3 and 4 their own line behaviour and cri.
struct SecondKind {
    Kind kind;
    bool typeThreeOrFour; // ccts 3, cdcd 4, cdsr 4 and cri 1
};

class ModeZeroEndToEnd : public ::testing::TestWithParam<SecondKind> {};

bool has(const std::string& transcript, const std::string& line) {
    return transcript.find(line) != std::string::npos;
}

} // namespace

TEST_P(ModeZeroEndToEnd, TheSecondModuleIsSetUpToConnectToTheFirstAndTheLinkComes) {
    ModeZero run(GetParam().kind);
    // Switched on again away from the port: there to be connected to.
    run.reachTestPage([&] { ASSERT_EQ(run.bench.simCall("power on 1"), "ok"); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(run.reachesStage(Stage::linked));
    runPostedCalls();
    EXPECT_EQ(shown(run), linked);
    EXPECT_TRUE(run.bench.statusHas("link=m1"));

    const std::string t = run.bench.sim->transcript();
    const bool four = GetParam().typeThreeOrFour;
    EXPECT_TRUE(has(t, "m2 < AT&f1")) << t;
    EXPECT_TRUE(has(t, std::string("m2 < AT**brad=") + firstAddress)) << t;
    EXPECT_TRUE(has(t, std::string("m2 < AT**bpin=7294,") + pin)) << t;
    EXPECT_EQ(has(t, "m2 < AT**cri=1"), four) << t;
    EXPECT_TRUE(has(t, "m2 < br=" + std::to_string(baudRateCode))) << t;
    EXPECT_TRUE(has(t, "m2 < flc=" + std::to_string(flowControl))) << t;
    EXPECT_TRUE(has(t, "m2 < cdtr=0")) << t;
    EXPECT_EQ(has(t, "m2 < ccts=3"), four) << t;
    EXPECT_EQ(has(t, "m2 < cdcd=4"), four) << t;
    EXPECT_EQ(has(t, "m2 < cdsr=4"), four) << t;
    EXPECT_TRUE(has(t, "m2 < cmds=8")) << t;
    EXPECT_TRUE(has(t, "m2 < save")) << t;

    // Finish ends the wizard as finished.
    ASSERT_TRUE(run.bench.click(SheetCommand::finish));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !run.bench.wizard->isVisible(); }, 20000));
    EXPECT_EQ(run.bench.wizard->result(), 1);
    EXPECT_TRUE(run.boxes.seen.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModeZeroEndToEnd,
                         ::testing::Values(SecondKind{Kind::x, false}, SecondKind{Kind::m, false},
                                           SecondKind{Kind::k2, true},
                                           SecondKind{Kind::other, true}),
                         [](const auto& instance) {
                             return std::string(qsim::profileOf(instance.param.kind).keyword);
                         });

// No link the first time (the first module is off); back to the reconnect page, the first
// module on, the second one started again: the new attempt shows success, not the old failure.
TEST(ModeZeroEndToEnd, AfterALinkTimeOutBackAndAnotherAttemptShowTheLink) {
    ModeZero run;
    run.linkTimeout = std::chrono::milliseconds(600);
    run.reachTestPage();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(run.reachesStage(Stage::noLink));
    runPostedCalls();
    EXPECT_EQ(shown(run), noLink);

    ASSERT_TRUE(run.bench.click(SheetCommand::back));
    ASSERT_TRUE(run.bench.reaches(117));
    ASSERT_TRUE(run.bench.portWorkDone());
    EXPECT_FALSE(run.bench.application->engine.isPortOpen());
    ASSERT_EQ(run.bench.simCall("power on 1"), "ok");
    ASSERT_EQ(run.bench.simCall("power off 2"), "ok");
    // Long enough that only a missing link could end the wait.
    run.testPage().setLinkTimeout(std::chrono::minutes(5));
    ASSERT_TRUE(run.bench.click(SheetCommand::next));
    ASSERT_TRUE(run.bench.reaches(118));
    ASSERT_EQ(run.bench.simCall("power on 2"), "ok");
    ASSERT_TRUE(run.bench.reaches(TestPage::templateId));
    ASSERT_TRUE(run.reachesStage(Stage::linked));
    runPostedCalls();
    EXPECT_EQ(shown(run), linked);
    EXPECT_TRUE(run.boxes.seen.empty());
}
