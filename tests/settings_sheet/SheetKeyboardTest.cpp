// The settings sheet with the keyboard alone, as the main sequence runs it after mode 2: keys
// go to the control with the focus, shortcuts and mnemonics first; the test never picks the
// widget that hears a key.
#include "settings_sheet/PpBluetooth.h"
#include "settings_sheet/PpConnect.h"
#include "settings_sheet/PpSerial.h"
#include "support/KeyboardRound.h"
#include "support/SheetInThePass.h"
#include "support/TextFit.h"
#include "support/UploadDialogOnSim.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabBar>
#include <gtest/gtest.h>

namespace settings_tests {
namespace {

using settings_sheet::PpBluetooth;
using settings_sheet::PpSerial;
using settings_sheet::SettingsSheet;
using wizard::SheetCommand;
using wizard_tests::runPostedCalls;

void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* to =
        QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(to, nullptr) << "no window has the keyboard";
    QTest::keyClick(to, k, modifiers);
    runPostedCalls();
}

// The key as the window system delivers it: to the window with the keyboard, past any window
// that a modal one blocks.
void windowKey(Qt::Key k) {
    QWindow* to = QGuiApplication::focusWindow();
    ASSERT_NE(to, nullptr) << "no window has the keyboard";
    QTest::keyClick(to, k);
    runPostedCalls();
}

Qt::Key keyOf(QChar mnemonic) {
    return static_cast<Qt::Key>(mnemonic.toUpper().unicode());
}

// Alt and the mnemonic that `text` carries; a button shows itself pressed a moment first.
bool mnemonic(const QString& text, const std::function<bool()>& done) {
    key(keyOf(testing_support::mnemonic(text)), Qt::AltModifier);
    const bool happened = QTest::qWaitFor(done, WizardOnSim::waitMs);
    runPostedCalls();
    return happened;
}

// The sheet has the keyboard and shows what it asked the module for.
bool readyForKeys(SettingsSheet& sheet) {
    sheet.activateWindow();
    if (!QTest::qWaitForWindowActive(&sheet) || !SheetInThePass::settled(sheet))
        return false;
    runPostedCalls();
    return true;
}

int activeIndex(SettingsSheet& sheet) {
    return sheet.indexOf(sheet.GetActivePage());
}

template <class W> W* control(SettingsSheet& sheet, int id) {
    return sheet.GetActivePage()->findChild<W*>(controls::controlName(id));
}

// On the tab shown: Tab goes round its controls in reading order and the sheet's buttons,
// and each caption's mnemonic brings the keyboard to the control it names.
void expectKeyboardReachesTheTab(SettingsSheet& sheet) {
    QWidget& page = *sheet.GetActivePage();
    const std::vector<QWidget*> round = testing_support::tabRound([] { key(Qt::Key_Tab); });
    ASSERT_FALSE(round.empty()) << "Tab never came back to where it started";
    for (const std::string& f : testing_support::roundFaults(page, round))
        ADD_FAILURE() << "page " << sheet.GetActivePage()->templateId() << ": " << f;
    for (SheetCommand c : {SheetCommand::ok, SheetCommand::cancel})
        EXPECT_NE(std::find(round.begin(), round.end(), sheet.button(c)), round.end());
    EXPECT_NE(std::find(round.begin(), round.end(), sheet.helpButton()), round.end());
    for (QLabel* caption : page.findChildren<QLabel*>()) {
        QWidget* named = caption->buddy();
        if (!named || !named->isEnabled() || !caption->isVisibleTo(&sheet))
            continue;
        sheet.helpButton()->setFocus();
        EXPECT_TRUE(mnemonic(caption->text(), [named] { return named->hasFocus(); }))
            << caption->text().toStdString();
    }
}

TEST(SheetKeyboard, EveryTabByTheKeyboardAloneAndReturnPressesOk) {
    SheetInThePass pass;
    const auto before = pass.saved();
    ASSERT_EQ(before.at("bpin"), "7294");
    std::string changedBaudRate;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        ASSERT_TRUE(readyForKeys(sheet));
        ASSERT_EQ(activeIndex(sheet), 0);
        expectKeyboardReachesTheTab(sheet);

        // Ctrl+Tab and Ctrl+PageDown go on round the end, with Shift or PageUp back.
        const std::pair<Qt::Key, Qt::KeyboardModifiers> forward[] = {
            {Qt::Key_Tab, Qt::ControlModifier},
            {Qt::Key_PageDown, Qt::ControlModifier},
        };
        for (const auto& [k, modifiers] : forward) {
            for (int step = 1; step <= sheet.GetPageCount(); ++step) {
                key(k, modifiers);
                EXPECT_EQ(activeIndex(sheet), step % sheet.GetPageCount());
            }
        }
        key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(activeIndex(sheet), 3);
        key(Qt::Key_PageUp, Qt::ControlModifier);
        EXPECT_EQ(activeIndex(sheet), 2);
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        runPostedCalls();
        // The keyboard moves onto the tab it shows.
        EXPECT_TRUE(sheet.GetActivePage()->isAncestorOf(QApplication::focusWidget()));

        // Bluetooth: the PIN changed with the keys, the restriction box by its mnemonic.
        expectKeyboardReachesTheTab(sheet);
        auto* oldPin = control<QLineEdit>(sheet, PpBluetooth::oldPinEdit);
        auto* newPin = control<QLineEdit>(sheet, PpBluetooth::newPinEdit);
        auto* repeatPin = control<QLineEdit>(sheet, PpBluetooth::repeatPinEdit);
        auto* restriction = control<QCheckBox>(sheet, PpBluetooth::restrictionBox);
        ASSERT_TRUE(oldPin && newPin && repeatPin && restriction);
        const auto captionOf = [&](QWidget* w) {
            for (QLabel* l : sheet.GetActivePage()->findChildren<QLabel*>())
                if (l->buddy() == w)
                    return l->text();
            return QString();
        };
        ASSERT_TRUE(mnemonic(captionOf(oldPin), [&] { return oldPin->hasFocus(); }));
        QTest::keyClicks(oldPin, QStringLiteral("7294"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return newPin->isEnabled(); }, WizardOnSim::waitMs));
        runPostedCalls();
        expectKeyboardReachesTheTab(sheet);
        ASSERT_TRUE(mnemonic(captionOf(newPin), [&] { return newPin->hasFocus(); }));
        QTest::keyClicks(newPin, QStringLiteral("4321"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return repeatPin->isEnabled(); }, WizardOnSim::waitMs));
        ASSERT_TRUE(mnemonic(captionOf(repeatPin), [&] { return repeatPin->hasFocus(); }));
        QTest::keyClicks(repeatPin, QStringLiteral("4321"));
        // An edit with the keyboard leaves the tab keys to the sheet.
        key(Qt::Key_PageDown, Qt::ControlModifier);
        EXPECT_EQ(activeIndex(sheet), 3);
        key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(activeIndex(sheet), 2);
        // Round the three states to the one the module has not got.
        const Qt::CheckState restricted = restriction->checkState();
        const Qt::CheckState wanted = restricted == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        for (int press = 0; press < 3 && restriction->checkState() != wanted; ++press) {
            const Qt::CheckState was = restriction->checkState();
            EXPECT_TRUE(
                mnemonic(restriction->text(), [&] { return restriction->checkState() != was; }));
        }
        EXPECT_EQ(restriction->checkState(), wanted);

        // Connect: a radio button chosen by its mnemonic.
        key(Qt::Key_Tab, Qt::ControlModifier);
        ASSERT_EQ(activeIndex(sheet), 3);
        expectKeyboardReachesTheTab(sheet);
        QRadioButton* other = nullptr;
        for (QRadioButton* r : sheet.GetActivePage()->findChildren<QRadioButton*>())
            if (!r->isChecked())
                other = r;
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(mnemonic(other->text(), [&] { return other->isChecked(); }));

        // Serial: the baud rate list reached by its caption, a value chosen by the arrows;
        // Return, pressed in the list, presses OK.
        key(Qt::Key_PageUp, Qt::ControlModifier);
        key(Qt::Key_PageUp, Qt::ControlModifier);
        ASSERT_EQ(activeIndex(sheet), 1);
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        runPostedCalls();
        expectKeyboardReachesTheTab(sheet);
        auto* rates = control<QComboBox>(sheet, settings_sheet::PpSerial::lists[0]);
        ASSERT_NE(rates, nullptr);
        ASSERT_TRUE(mnemonic(captionOf(rates), [&] { return rates->hasFocus(); }));
        // A page button with the keyboard would take Return for itself; a list leaves it to OK.
        EXPECT_TRUE(sheet.button(SheetCommand::ok)->isDefault());
        const int was = rates->currentIndex();
        key(was + 1 < rates->count() ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_NE(rates->currentIndex(), was);
        changedBaudRate = std::to_string(rates->currentData().toInt());
        key(Qt::Key_Return);
        // The sheet ends once the set it confirmed is written.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, WizardOnSim::waitMs));
        EXPECT_EQ(sheet.result(), 1);
    }));
    ASSERT_EQ(pass.boxes.seen.size(), 1u);
    EXPECT_EQ(pass.boxes.seen[0].text.toStdString(), app::loadString(121).toStdString());
    const auto after = pass.saved();
    EXPECT_EQ(after.at("bpin"), "4321");
    EXPECT_NE(after.at("br"), before.at("br"));
    EXPECT_NE(after.at("brestr"), before.at("brestr"));
    EXPECT_NE(after.at("cmds"), before.at("cmds"));
}

TEST(SheetKeyboard, ReturnRightAwayPressesOkNotTheButtonWithTheKeyboard) {
    SheetInThePass pass;
    const auto before = pass.saved();
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        ASSERT_TRUE(readyForKeys(sheet));
        // The first tab's first control is the factory reset: Return is still OK's.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName(), controls::controlName(1054));
        EXPECT_TRUE(sheet.button(SheetCommand::ok)->isDefault());
        key(Qt::Key_Return);
        // The sheet ends once the set it confirmed is written.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, WizardOnSim::waitMs));
        EXPECT_EQ(sheet.result(), 1);
    }));
    ASSERT_EQ(pass.boxes.seen.size(), 1u);
    EXPECT_EQ(pass.boxes.seen[0].text.toStdString(), app::loadString(121).toStdString());
    EXPECT_EQ(pass.saved(), before);
}

// Escape, Cancel and the window's close button end the sheet without writing; after an edit
// they ask first, and No leaves the sheet open with the edit.
TEST(SheetKeyboard, LeavingWithoutOkAsksOnlyAfterAnEditAndWritesNothing) {
    using Action = std::function<void(SettingsSheet&)>;
    // On the tab shown, with the keyboard on `id`.
    const auto onControl = [](int tab, int id, Action act) -> Action {
        return [tab, id, act](SettingsSheet& sheet) {
            SheetInThePass::showTab(sheet, tab);
            ASSERT_TRUE(SheetInThePass::settled(sheet));
            runPostedCalls();
            QWidget* w = control<QWidget>(sheet, id);
            ASSERT_NE(w, nullptr);
            w->setFocus(Qt::TabFocusReason);
            act(sheet);
        };
    };
    const auto keys = [](std::vector<Qt::Key> pressed) -> Action {
        return [pressed](SettingsSheet&) {
            for (Qt::Key k : pressed)
                key(k);
        };
    };
    const Action escape = [](SettingsSheet&) {
        key(Qt::Key_Escape);
    };
    const Action cancel = [](SettingsSheet& sheet) {
        sheet.button(SheetCommand::cancel)->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
    };
    const Action closeWindow = [](SettingsSheet& sheet) {
        sheet.close();
        runPostedCalls();
    };
    struct Case {
        const char* what;
        Action edit; // none: the sheet is left as it came
        Action leave;
    };
    const Case cases[] = {
        {"nothing changed, Escape", nullptr, escape},
        {"nothing changed, Cancel", nullptr, cancel},
        {"a baud rate chosen, Escape", onControl(1, PpSerial::lists[0], keys({Qt::Key_Down})),
         escape},
        {"a name typed, Cancel",
         onControl(2, PpBluetooth::nameEdit, keys({Qt::Key_End, Qt::Key_X})), cancel},
        {"a remote address typed, the close button",
         onControl(2, PpBluetooth::remoteAddressEdit, keys({Qt::Key_7})), closeWindow},
        {"the restriction switched, Escape",
         onControl(2, PpBluetooth::restrictionBox, keys({Qt::Key_Space})), escape},
        {"another connection behaviour, Escape",
         onControl(3, settings_sheet::PpConnect::firstButton, keys({Qt::Key_Down})), escape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SheetInThePass pass;
        const auto before = pass.saved();
        // No first, then Yes.
        pass.boxes.answers = {QMessageBox::No, QMessageBox::Yes};
        bool stayedAfterNo = false;
        ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
            const CancelWhenLeft leave{sheet};
            ASSERT_TRUE(readyForKeys(sheet));
            if (c.edit) {
                c.edit(sheet);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                c.leave(sheet);
                stayedAfterNo = sheet.isVisible();
                ASSERT_TRUE(stayedAfterNo) << "the edit was thrown away without a question";
                ASSERT_EQ(pass.boxes.seen.size(), 1u);
                // The window manager gives the keyboard back to the sheet.
                sheet.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
            }
            c.leave(sheet);
            EXPECT_FALSE(sheet.isVisible());
            EXPECT_EQ(sheet.result(), 0);
        }));
        const size_t questions = c.edit ? 2 : 0;
        ASSERT_EQ(pass.boxes.seen.size(), questions);
        for (const auto& box : pass.boxes.seen) {
            EXPECT_EQ(box.text, app::loadString(350));
            EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
        }
        EXPECT_EQ(pass.saved(), before);
    }
}

// The upload dialog is modal on top of the sheet: Escape reaches it, not the sheet, and it
// ignores Escape until the upload is done.
TEST(SheetKeyboard, EscapeDuringAnUploadStaysWithTheUploadDialog) {
    firmware::test::DialogOnSim sim({"fault loader-delay 2"});
    ASSERT_TRUE(sim.bench.resources.loaded);
    SettingsSheet sheet(*sim.bench.application);
    ASSERT_TRUE(sheet.prepare(nullptr));
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    // The General page's questions to the module are answered before the upload begins.
    ASSERT_TRUE(SheetInThePass::settled(sheet));
    bool escapedWhileUploading = false;
    sim.dialog = std::make_unique<firmware::FirmwareUploadDialog>(
        sim.engine(), sim.bench.application->settings, sim.image(firmware::test::makeImage(1500)),
        &sheet);
    // The dialog goes before the sheet that owns its window, however the test ends.
    struct DialogFirst {
        firmware::test::DialogOnSim& sim;
        ~DialogFirst() { sim.dialog.reset(); }
    } dialogFirst{sim};
    QTimer::singleShot(0, sim.dialog.get(), [&] {
        firmware::FirmwareUploadDialog& d = *sim.dialog;
        ASSERT_FALSE(d.okButton()->isEnabled());
        // A key for the sheet while the dialog is up is not for the sheet.
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Escape);
        runPostedCalls();
        EXPECT_TRUE(sheet.isVisible());
        // The window manager gives the keyboard to the new modal window.
        d.activateWindow();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == d.windowHandle(); },
                            WizardOnSim::waitMs));
        windowKey(Qt::Key_Escape);
        escapedWhileUploading = true;
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(sheet.isVisible());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return d.okButton()->isEnabled(); }, WizardOnSim::waitMs));
        // Done: now Escape ends the dialog as OK does, and only the dialog.
        windowKey(Qt::Key_Escape);
    });
    EXPECT_EQ(sim.dialog->run(), 1);
    EXPECT_TRUE(escapedWhileUploading);
    EXPECT_TRUE(sheet.isVisible());
    sheet.activateWindow();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == sheet.windowHandle(); },
                        WizardOnSim::waitMs));
    windowKey(Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), 0);
}

} // namespace
} // namespace settings_tests
