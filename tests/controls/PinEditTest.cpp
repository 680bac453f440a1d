/*
 * Types into a PinEdit and checks both the text and the completeness signals it emits. The field
 * takes digits only and holds four; the signal reports when it becomes full or stops being so.
 * Because the signal is posted, tests drain the event queue after each step before comparing.
 */
#include "controls/PinEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using controls::PinEdit;

namespace {

struct Fixture {
    PinEdit edit;
    QSignalSpy spy{&edit, &PinEdit::completenessChanged};
    // The number in the object name comes back as the signal's second argument, which drain()
    // compares with 1038.
    Fixture() { edit.setObjectName("c1038"); }

    // Notifications are queued: run the queue empty, then read what arrived.
    std::vector<bool> drain() {
        QCoreApplication::processEvents();
        std::vector<bool> got;
        for (const auto& args : spy) {
            EXPECT_EQ(args.at(1).toInt(), 1038);
            got.push_back(args.at(0).toBool());
        }
        // Emptied so that the next drain reports only what came after this one.
        spy.clear();
        return got;
    }
};

} // namespace

TEST(PinEdit, OnlyDigitsAndBackspaceAreTyped) {
    Fixture f;
    QTest::keyClicks(&f.edit, "1a2 -3x");
    EXPECT_EQ(f.edit.text(), "123");
    QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.edit.text(), "12");
    // The clipboard holds digits, which would be accepted if typed, so unchanged text shows that
    // the paste keys themselves are refused.
    QApplication::clipboard()->setText("99");
    QTest::keyClick(&f.edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&f.edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(f.edit.text(), "12");
}

TEST(PinEdit, AFifthDigitKeepsTheFirstFourWithTheCaretAtTheEnd) {
    Fixture f;
    QTest::keyClicks(&f.edit, "1234");
    f.edit.setCursorPosition(2);
    // The 9 goes in at the caret, making 12934, and the cut drops the last digit: 1293. The caret
    // ends at 4, not behind the 9 at 3.
    QTest::keyClicks(&f.edit, "9");
    EXPECT_EQ(f.edit.text(), "1293");
    EXPECT_EQ(f.edit.cursorPosition(), 4);
}

TEST(PinEdit, NotifiesOnceForEachChangeOfCompleteness) {
    Fixture f;
    QTest::keyClicks(&f.edit, "123");
    EXPECT_TRUE(f.drain().empty());
    EXPECT_FALSE(f.spy.size());
    QTest::keyClicks(&f.edit, "4");
    EXPECT_EQ(f.spy.size(), 0) << "posted, not delivered within the keystroke";
    EXPECT_EQ(f.drain(), std::vector<bool>{true});
    EXPECT_TRUE(f.edit.isComplete());

    // Replacing one digit through a selection keeps the length: nothing is posted.
    f.edit.setSelection(1, 1);
    QTest::keyClicks(&f.edit, "7");
    EXPECT_EQ(f.edit.text(), "1734");
    EXPECT_TRUE(f.drain().empty());

    f.edit.setCursorPosition(4);
    QTest::keyClick(&f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.drain(), std::vector<bool>{false});
    QTest::keyClicks(&f.edit, "4");
    EXPECT_EQ(f.drain(), std::vector<bool>{true});
    QTest::keyClicks(&f.edit, "5");
    EXPECT_TRUE(f.drain().empty()) << "cut back to four: still complete";
    // Clearing from code notifies as well, not only keystrokes.
    f.edit.clear();
    EXPECT_EQ(f.drain(), std::vector<bool>{false});
}
