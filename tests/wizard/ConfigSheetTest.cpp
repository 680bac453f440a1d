// The sheet base on its own: the button state word, activation, posted commands against
// clicks, the busy cursor, confirming pages, cancelling, placement and keys.
#include "wizard/ConfigSheet.h"
#include "support/WizardTestSupport.h"
#include "wizard/WizardButtons.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <gtest/gtest.h>
#include <thread>

using namespace wizard;
using namespace wizard_tests;
namespace B = wizard::WizardButtons;

namespace {

using Log = std::vector<std::string>;

// Notes every call the sheet makes on it.
class RecordingPage : public ConfigPage {
public:
    // The page keeps a reference to the log, so the log must outlive it. The fixture owns the log
    // and each sheet is local to a test body, which gives that order.
    RecordingPage(app::ConfiguratorApp& app, int templateId, std::string name, Log& log)
        : ConfigPage(app, templateId), name_(std::move(name)), log_(log) {}
    void OnInitPage() override { note("init"); }
    void OnStore() override { note("store"); }
    void OnPageActivated() override { note("activated"); }
    void OnHelp() override { note("help"); }
    // Answers true whatever the direction, so no page here ever blocks a move or a finish. A
    // refusal in these tests comes from the sheet's hooks alone.
    bool ExchangeData(bool save, int) override {
        note(save ? "save" : "load");
        return true;
    }

private:
    // An entry is the page's letter and the call, as in "B load". The letter tells apart pages
    // that share one log.
    void note(const char* what) { log_.push_back(name_ + " " + what); }
    std::string name_;
    Log& log_;
};

// Stands in for a real wizard's decisions: each overridden hook leaves an entry and answers with
// allow, so a test can both see when the sheet asks and make it refuse.
class RecordingSheet : public ConfigSheet {
public:
    RecordingSheet(app::FramePlacement& placement, Style style, Log& log)
        : ConfigSheet(placement, style), log_(log) {}
    // The answer of all four hooks. Tests set it to false to have a command refused, and back to
    // true to let the next one through.
    bool allow = true;

protected:
    bool onWizardBack() override { return hook("back"); }
    bool onWizardNext() override { return hook("next"); }
    bool onWizardFinish() override { return hook("finish"); }
    bool beforeOk() override { return hook("before ok"); }

private:
    // Logs before it answers, so a refused command still leaves its entry. The suffix is read from
    // the sheet while the hook runs: a Next gives "hook next fwd".
    bool hook(const char* what) {
        log_.push_back(std::string("hook ") + what + (isGoingForward() ? " fwd" : " back"));
        return allow;
    }
    // The same log the pages write to, so the order between hooks and page calls can be checked as
    // one sequence.
    Log& log_;
};

class ConfigSheetTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no sheet is built without its
    // resources.
    void SetUp() override { ASSERT_TRUE(resources.loaded); }

    // A sheet with pages on these templates, prepared and shown; the log starts empty.
    std::unique_ptr<RecordingSheet> makeSheet(std::vector<int> templates,
                                              ConfigSheet::Style style = ConfigSheet::Style::wizard,
                                              bool show = true) {
        // Pages are named A, B, C in the order of their templates. With show false the caller must
        // call prepare and show itself, and the log is not cleared; this is for tests that change
        // or measure the sheet before it appears.
        auto sheet = std::make_unique<RecordingSheet>(placement, style, log);
        char name = 'A';
        for (int id : templates)
            sheet->AddPage(
                std::make_unique<RecordingPage>(*application, id, std::string(1, name++), log));
        if (show) {
            EXPECT_TRUE(sheet->prepare(nullptr));
            sheet->show();
            // Runs what showing the sheet has queued before the log is cleared; otherwise late
            // entries of the first page could turn up in the expected sequence of a test.
            runPostedCalls();
            log.clear();
        }
        return sheet;
    }

    ResourcesInUse resources;
    Workplace workplace;
    // Members are built in the order they are declared, so workplace has to stand above the
    // application it makes.
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
    // Both coordinates at -1 mean that no position is stored yet, and the sheet then centres
    // itself. The sheet holds this struct by reference and writes the user's moves back to it.
    app::FramePlacement placement{-1, -1, 380, 420};
    Log log;
};

struct Shown {
    bool backEnabled, nextShown, nextEnabled, finishShown, finishEnabled;
    SheetCommand preferred;
};

// Reads the widgets themselves, not the stored word. The preferred button is told from Finish
// alone: whenever Finish is not the default, the answer is next.
Shown shownButtons(const ConfigSheet& sheet) {
    const auto* next = sheet.button(SheetCommand::next);
    const auto* finish = sheet.button(SheetCommand::finish);
    return {sheet.button(SheetCommand::back)->isEnabled(),
            next->isVisible(),
            next->isEnabled(),
            finish->isVisible(),
            finish->isEnabled(),
            finish->isDefault() ? SheetCommand::finish : SheetCommand::next};
}

} // namespace

TEST_F(ConfigSheetTest, ButtonWordDecidesWhatTheButtonsOffer) {
    auto sheet = makeSheet({106, 107}, ConfigSheet::Style::wizard, false);
    // With Help the row fills the wizard's width, as in the program.
    sheet->SetHelpButton(true);
    ASSERT_TRUE(sheet->prepare(nullptr));
    sheet->show();
    runPostedCalls();
    struct Case {
        int word;
        Shown shown;
    };
    // Finish or disabledFinish in the word brings up the Finish button and hides Next. With both
    // set, Finish is enabled, as the last row shows. For back, next and finish together Next is
    // hidden but still listed as enabled; that value is not compared.
    const Case cases[] = {
        {0, {false, true, false, false, false, SheetCommand::next}},
        {B::back, {true, true, false, false, false, SheetCommand::next}},
        {B::next, {false, true, true, false, false, SheetCommand::next}},
        {B::back | B::next, {true, true, true, false, false, SheetCommand::next}},
        {B::finish, {false, false, false, true, true, SheetCommand::finish}},
        {B::back | B::next | B::finish, {true, false, true, true, true, SheetCommand::finish}},
        {B::disabledFinish, {false, false, false, true, false, SheetCommand::finish}},
        {B::back | B::disabledFinish, {true, false, false, true, false, SheetCommand::finish}},
        {B::finish | B::disabledFinish, {false, false, false, true, true, SheetCommand::finish}},
    };
    // Finish taking Next's place must not widen the window, even for a moment.
    const QSize size = sheet->size();
    for (const Case& c : cases) {
        // From another thread, as the module's events and the write workers set it.
        std::thread([&] { sheet->setButtonWord(c.word); }).join();
        // The word is stored by the time the setter returns, so it can be read at once after the
        // join. The widgets are checked only after the posted calls have run.
        EXPECT_EQ(sheet->buttonWord(), c.word);
        runPostedCalls();
        EXPECT_EQ(sheet->size(), size) << c.word;
        const Shown s = shownButtons(*sheet);
        EXPECT_EQ(s.backEnabled, c.shown.backEnabled) << c.word;
        EXPECT_EQ(s.nextShown, c.shown.nextShown) << c.word;
        // The enabled state counts only for a button the user can see. The same holds for Finish
        // below.
        if (c.shown.nextShown) {
            EXPECT_EQ(s.nextEnabled, c.shown.nextEnabled) << c.word;
        }
        EXPECT_EQ(s.finishShown, c.shown.finishShown) << c.word;
        if (c.shown.finishShown) {
            EXPECT_EQ(s.finishEnabled, c.shown.finishEnabled) << c.word;
        }
        EXPECT_EQ(s.preferred, c.shown.preferred) << c.word;
    }
    // Adding and removing change the stored word, never what the window shows.
    sheet->setButtonWord(B::back | B::next);
    // Starting from back and next, taking next away leaves back, and adding disabledFinish gives
    // back with disabledFinish. The three changes share one run of the posted calls, and the
    // window must end up showing the last word.
    sheet->removeButtons(B::next);
    sheet->addButtons(B::disabledFinish);
    EXPECT_EQ(sheet->buttonWord(), B::back | B::disabledFinish);
    runPostedCalls();
    EXPECT_TRUE(sheet->button(SheetCommand::finish)->isVisible());
    EXPECT_FALSE(sheet->button(SheetCommand::finish)->isEnabled());
}

TEST_F(ConfigSheetTest, ActivationOffersBackAndNextByThePagesPlace) {
    auto sheet = makeSheet({106, 108, 107});
    // The word follows from the place among three pages: the first offers next, the middle one
    // back and next, the last back, next and finish.
    EXPECT_EQ(sheet->buttonWord(), B::next);
    // A Next that goes through leaves the hook first, then load, init, load and activated of the
    // new page. There is no save of the page being left; saving waits for Finish.
    sheet->button(SheetCommand::next)->click();
    EXPECT_EQ(sheet->buttonWord(), B::back | B::next);
    sheet->button(SheetCommand::next)->click();
    EXPECT_EQ(sheet->buttonWord(), B::back | B::next | B::finish);
    runPostedCalls();
    EXPECT_TRUE(sheet->button(SheetCommand::finish)->isVisible());
    EXPECT_FALSE(sheet->button(SheetCommand::next)->isVisible());
    // The page is told after the sheet has set its buttons.
    EXPECT_EQ(log, (Log{"hook next fwd", "B load", "B init", "B load", "B activated",
                        "hook next fwd", "C load", "C init", "C load", "C activated"}));
}

TEST_F(ConfigSheetTest, PostedCommandsTakeThePathOfAClick) {
    struct Case {
        const char* what;
        std::vector<SheetCommand> commands;
        bool allow;
    };
    // Each row runs on a sheet of three pages. The finish row needs two Nexts first, because
    // Finish is offered on the last page. In the refused row the first hook answers false.
    const Case cases[] = {
        {"next, next", {SheetCommand::next, SheetCommand::next}, true},
        {"next, back", {SheetCommand::next, SheetCommand::back}, true},
        {"next refused", {SheetCommand::next}, false},
        {"next, finish", {SheetCommand::next, SheetCommand::next, SheetCommand::finish}, true},
        {"cancel", {SheetCommand::cancel}, true},
    };
    for (const Case& c : cases) {
        // A result of -1 stands for a sheet that is still open, so a run that ends the sheet
        // cannot be mistaken for one that does not.
        Log clicked, posted;
        int clickedResult = -1, postedResult = -1;
        int clickedPage = -1, postedPage = -1;
        for (bool post : {false, true}) {
            // A fresh sheet for each way, so both start on the first page with an empty log.
            auto sheet = makeSheet({106, 108, 107});
            sheet->allow = c.allow;
            for (SheetCommand command : c.commands) {
                if (post) {
                    sheet->post(command);
                    runPostedCalls();
                } else {
                    // The buttons take on the new word through posted calls, and Qt ignores a
                    // click on a disabled button. Without this, a click could land on a button
                    // that is not yet up to date.
                    runPostedCalls();
                    sheet->button(command)->click();
                }
                // A refusal covers the first command only; later ones are let through.
                sheet->allow = true;
            }
            (post ? posted : clicked) = log;
            (post ? postedResult : clickedResult) = sheet->isVisible() ? -1 : sheet->result();
            (post ? postedPage : clickedPage) = sheet->indexOf(sheet->GetActivePage());
            log.clear();
        }
        // The two runs are compared with each other, not with a fixed sequence: this test is about
        // both ways being alike, the others about what the steps are.
        EXPECT_EQ(posted, clicked) << c.what;
        EXPECT_EQ(postedResult, clickedResult) << c.what;
        EXPECT_EQ(postedPage, clickedPage) << c.what;
    }
}

TEST_F(ConfigSheetTest, APostedNextGoesThroughWhileTheButtonIsOff) {
    // The wizard moves on by itself after identification although the page took Next away.
    auto sheet = makeSheet({106, 108});
    // On the first page the word was next alone, so nothing is left. The assertion below makes
    // sure the button is really off, or the posted command would prove nothing.
    sheet->removeButtons(B::next);
    runPostedCalls();
    ASSERT_FALSE(sheet->button(SheetCommand::next)->isEnabled());
    sheet->post(SheetCommand::next);
    runPostedCalls();
    EXPECT_EQ(sheet->indexOf(sheet->GetActivePage()), 1);
    // After the sheet has ended, a late command finds nothing to do.
    sheet->button(SheetCommand::cancel)->click();
    // Had this Back still been carried out, the active page would be 0 and not 1.
    sheet->post(SheetCommand::back);
    runPostedCalls();
    EXPECT_EQ(sheet->result(), 0);
    EXPECT_EQ(sheet->indexOf(sheet->GetActivePage()), 1);
}

TEST_F(ConfigSheetTest, ANextPostedForAPageTheUserHasLeftIsDropped) {
    // The port page posts Next once its port is open; the user's own Next got there first.
    auto sheet = makeSheet({106, 108, 107});
    // The command is queued with the page it was meant for. The click then moves to page 1 before
    // the queue runs; if the queued Next still counted, the sheet would end on page 2.
    sheet->postFrom(sheet->GetActivePage(), SheetCommand::next);
    sheet->button(SheetCommand::next)->click();
    runPostedCalls();
    EXPECT_EQ(sheet->indexOf(sheet->GetActivePage()), 1);
    // Posted for the page still shown, it goes through.
    sheet->postFrom(sheet->GetActivePage(), SheetCommand::next);
    runPostedCalls();
    EXPECT_EQ(sheet->indexOf(sheet->GetActivePage()), 2);
}

TEST_F(ConfigSheetTest, BusyShowsTheWaitCursorOverTheWholeSheetAndTellsScreenReaders) {
    auto sheet = makeSheet({115, 106});
    // A line edit has a cursor of its own, the I-beam, so it shows whether busy reaches widgets
    // that would not simply inherit the sheet's cursor.
    auto* edit = sheet->GetPage(0)->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // Widgets hidden within the sheet, such as those of a page not shown, are passed over. One
    // visible widget with another cursor is enough to fail.
    const auto everyWidgetWaits = [&] {
        for (QWidget* w : sheet->findChildren<QWidget*>())
            if (w->isVisibleTo(sheet.get()) && w->cursor().shape() != Qt::WaitCursor)
                return false;
        return sheet->cursor().shape() == Qt::WaitCursor;
    };
    // A screen reader cannot see the cursor; it hears the window's busy state.
    const auto heardBusy = [&] {
        // Without an accessible interface the answer is false, so the check made while busy also
        // proves that the interface exists and has the dialog role.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(sheet.get());
        return a && a->role() == QAccessible::Dialog && a->state().busy;
    };
    EXPECT_FALSE(heardBusy());
    std::thread([&] { sheet->setBusy(true); }).join();
    EXPECT_TRUE(sheet->isBusy());
    runPostedCalls();
    EXPECT_TRUE(everyWidgetWaits());
    EXPECT_TRUE(heardBusy());
    // A page whose window is made while busy waits too.
    sheet->post(SheetCommand::next);
    runPostedCalls();
    EXPECT_TRUE(everyWidgetWaits());
    std::thread([&] { sheet->setBusy(false); }).join();
    runPostedCalls();
    EXPECT_EQ(sheet->cursor().shape(), Qt::ArrowCursor);
    // The edit is on the first page, which has been left by now. Ending busy must give hidden
    // pages their own cursors back too.
    EXPECT_EQ(edit->cursor().shape(), Qt::IBeamCursor);
    EXPECT_FALSE(heardBusy());
}

TEST_F(ConfigSheetTest, FinishConfirmsEveryPageThatHasAWindow) {
    auto sheet = makeSheet({106, 107});
    // Visiting the second page gives it a window, so both pages take part in Finish. The log is
    // then cleared of the activation entries.
    sheet->post(SheetCommand::next);
    runPostedCalls();
    log.clear();
    // A refused Finish stops at the hook: no page is saved and the sheet stays open.
    sheet->allow = false;
    sheet->button(SheetCommand::finish)->click();
    EXPECT_EQ(log, (Log{"hook finish fwd"}));
    EXPECT_TRUE(sheet->isVisible());
    log.clear();
    sheet->allow = true;
    // Each page is saved and then stored before the next page's turn, in page order, and the sheet
    // ends with result 1.
    sheet->button(SheetCommand::finish)->click();
    EXPECT_EQ(log, (Log{"hook finish fwd", "A save", "A store", "B save", "B store"}));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), 1);
}

TEST_F(ConfigSheetTest, OkOfATabbedSheetConfirmsOnlyThePagesShown) {
    auto sheet = makeSheet({126, 127, 128}, ConfigSheet::Style::tabbed);
    auto* tabs = sheet->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    // Jumps from the first tab to the third, so page B is never shown and has no entries when OK
    // confirms. Page A is confirmed although it is no longer the active one.
    tabs->setCurrentIndex(2);
    EXPECT_EQ(sheet->GetActivePage(), sheet->GetPage(2));
    log.clear();
    sheet->button(SheetCommand::ok)->click();
    EXPECT_EQ(log, (Log{"hook before ok fwd", "A save", "A store", "C save", "C store"}));
    EXPECT_EQ(sheet->result(), 1);
}

TEST_F(ConfigSheetTest, EscapeAndClosingTheWindowCancel) {
    // Both ways must end with result 0 and an empty log: no hook is asked and no page is saved or
    // stored.
    for (bool close : {false, true}) {
        auto sheet = makeSheet({106, 107});
        if (close)
            sheet->close();
        else
            QTest::keyClick(sheet.get(), Qt::Key_Escape);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(sheet->result(), 0);
        EXPECT_TRUE(log.empty()) << "cancel is not intercepted";
    }
}

TEST_F(ConfigSheetTest, ReturnPressesNextOrFinish) {
    auto sheet = makeSheet({106, 107});
    auto* radio = sheet->GetPage(0)->findChild<QRadioButton*>();
    ASSERT_NE(radio, nullptr);
    // Return is sent to a control inside the page, so it has to find its way from there to the
    // sheet's preferred button.
    radio->setFocus();
    QTest::keyClick(radio, Qt::Key_Return);
    EXPECT_EQ(sheet->indexOf(sheet->GetActivePage()), 1);
    // Lets Finish take Next's place on the last page before the second Return, which is then
    // expected to end the sheet.
    runPostedCalls();
    QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet.get(), Qt::Key_Return);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), 1);
}

TEST_F(ConfigSheetTest, FirstActivationPlacesTheSheetAndMovesAreStored) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    {
        placement = {-1, -1, 380, 420};
        auto sheet = makeSheet({106, 107});
        EXPECT_TRUE(sheet->isPlaced());
        // A difference of two pixels is allowed for, since centres are whole numbers and halves
        // get rounded.
        EXPECT_LE(std::abs(sheet->frameGeometry().center().x() - work.center().x()), 2);
        EXPECT_LE(std::abs(sheet->frameGeometry().center().y() - work.center().y()), 2);
        EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize()) << "fixed size once placed";
        EXPECT_EQ(placement.Left, -1) << "placing is no move of the user's";
        EXPECT_EQ(placement.Top, -1);
        sheet->move(30, 40);
        // Waits for the position to arrive, as a window system may report a move later than the
        // call.
        QTRY_COMPARE(placement.Left, 30);
        EXPECT_EQ(placement.Top, 40);
    }
    {
        // The first sheet is gone at the end of its block, so it can no longer write a move into
        // the placement set here.
        placement = {60, 70, 380, 420};
        auto sheet = makeSheet({106, 107}, ConfigSheet::Style::wizard, false);
        ASSERT_TRUE(sheet->prepare(nullptr));
        // Taken after prepare and before show: appearing at a stored position must leave the
        // prepared size alone.
        const QSize size = sheet->size();
        sheet->show();
        runPostedCalls();
        EXPECT_EQ(sheet->pos(), QPoint(60, 70));
        EXPECT_EQ(sheet->size(), size);
    }
}

TEST_F(ConfigSheetTest, F1AndHelpAskTheActivePage) {
    auto sheet = makeSheet({106, 107});
    sheet->SetHelpButton(true);
    sheet->activateWindow();
    // Activation may take a while, so the key is pressed only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet.get(), Qt::Key_F1);
    sheet->post(SheetCommand::next);
    runPostedCalls();
    // The sheet has moved on to page B by now, so help goes there, while F1 before the move went
    // to page A.
    sheet->helpButton()->click();
    EXPECT_EQ(log, (Log{"A help", "hook next fwd", "B load", "B init", "B load", "B activated",
                        "B help"}));
}
