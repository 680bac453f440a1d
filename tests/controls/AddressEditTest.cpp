/*
 * Drives an AddressEdit with synthetic key presses and mouse clicks, then compares the mask text,
 * the caret and the digits it hands out. The mask is 17 characters long: twelve digit places in
 * pairs, with colons at 2, 5, 8, 11 and 14, so the caret runs from 0 to 17. The table tests build
 * a fresh widget for each row, so nothing carries over from one row to the next.
 */
#include "controls/AddressEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

using controls::AddressEdit;

namespace {

// Keys are a small script: "<H>" Home, "<E>" End, "<L>" Left, "<R>" Right, "<D>" Delete,
// "<B>" Backspace; anything else is typed as it is.
void press(AddressEdit& edit, const QString& script) {
    for (int i = 0; i < script.size(); ++i) {
        // The bounds test comes first, so a '<' among the last two characters of a script is typed
        // as it is and nothing past the end is read.
        if (script[i] == QLatin1Char('<') && i + 2 < script.size() &&
            script[i + 2] == QLatin1Char('>')) {
            const char k = script[i + 1].toLatin1();
            // B has no branch of its own: a letter other than H, E, L, R or D becomes Backspace.
            const Qt::Key key = k == 'H'   ? Qt::Key_Home
                                : k == 'E' ? Qt::Key_End
                                : k == 'L' ? Qt::Key_Left
                                : k == 'R' ? Qt::Key_Right
                                : k == 'D' ? Qt::Key_Delete
                                           : Qt::Key_Backspace;
            QTest::keyClick(&edit, key);
            // With the loop's own ++i this passes the three characters of a token: one starting at
            // 0 leaves i at 3.
            i += 2;
        } else {
            QTest::keyClicks(&edit, QString(script[i]));
        }
    }
}

} // namespace

TEST(AddressEdit, KeysEditTheMaskAndMoveTheCaret) {
    struct Case {
        const char* start; // digits for SetDigits, or "" for the empty mask
        int caret;
        const char* keys;
        const char* text;
        int caretAfter;
    };
    // Typing inserts and pushes the last digit out: F at caret 0 drops the C. Deleting pulls the
    // later digits left and leaves '_' at the end: from caret 3, Delete takes the 3 behind it,
    // while Backspace reaches over the colon for the 2 and ends at 1.
    const Case cases[] = {
        {"", 0, "0a1b2c3d4e5f", "0A:1B:2C:3D:4E:5F", 17},
        {"", 0, "0a1b2c3d4e5f7", "0A:1B:2C:3D:4E:5F", 17},
        {"123456789ABC", 0, "F", "F1:23:45:67:89:AB", 1},
        {"123456789ABC", 3, "<D>", "12:45:67:89:AB:C_", 3},
        {"123456789ABC", 3, "<B>", "13:45:67:89:AB:C_", 1},
        {"123456789ABC", 0, "<B>", "12:34:56:78:9A:BC", 0},
        {"123456789ABC", 17, "<D>", "12:34:56:78:9A:BC", 17},
        {"123456789ABC", 17, "<B>", "12:34:56:78:9A:B_", 16},
        {"123456789ABC", 16, "7", "12:34:56:78:9A:B7", 17},
        {"", 1, "<R>", "__:__:__:__:__:__", 3},
        {"", 3, "<L>", "__:__:__:__:__:__", 1},
        {"", 0, "<E><R>", "__:__:__:__:__:__", 17},
        {"", 5, "<H><L>", "__:__:__:__:__:__", 0},
        {"", 0, "g:-xZ ", "__:__:__:__:__:__", 0},
    };
    for (const Case& c : cases) {
        AddressEdit edit;
        edit.SetDigits(c.start);
        // Set after SetDigits, because an empty string clears the mask and puts the caret back to
        // 0.
        edit.setCaret(c.caret);
        press(edit, c.keys);
        EXPECT_EQ(edit.text(), c.text) << c.start << " " << c.keys;
        EXPECT_EQ(edit.caret(), c.caretAfter) << c.start << " " << c.keys;
        EXPECT_EQ(edit.cursorPosition(), c.caretAfter);
        EXPECT_FALSE(edit.hasSelectedText());
    }
}

TEST(AddressEdit, DigitStepsJumpOverTheColons) {
    // The index is the caret before the step. Forward from 1 gives 3, since 2 lies before a colon,
    // and back from 3 gives 1; the ends 17 and 0 stay put.
    const int forward[] = {1, 3, 3, 4, 6, 6, 7, 9, 9, 10, 12, 12, 13, 15, 15, 16, 17, 17};
    const int back[] = {0, 0, 1, 1, 3, 4, 4, 6, 7, 7, 9, 10, 10, 12, 13, 13, 15, 16};
    for (int p = 0; p <= 17; ++p) {
        EXPECT_EQ(AddressEdit::stepForward(p), forward[p]) << p;
        EXPECT_EQ(AddressEdit::stepBack(p), back[p]) << p;
    }
}

TEST(AddressEdit, SetDigitsAcceptsOnlyTwelveHexDigits) {
    struct Case {
        const char* digits;
        const char* text;
        const char* got;
    };
    const Case cases[] = {
        {"0a1b2c3d4e5f", "0A:1B:2C:3D:4E:5F", "0A1B2C3D4E5F"},
        {"0A1B2C3D4E5", "__:__:__:__:__:__", ""},
        {"0A1B2C3D4E5FF", "__:__:__:__:__:__", ""},
        {"0A1B2C3D4E5G", "__:__:__:__:__:__", ""},
        {"", "__:__:__:__:__:__", ""},
    };
    for (const Case& c : cases) {
        AddressEdit edit;
        // A full mask and a caret at 7 come first, so that refused digits show as a clear and not
        // as a field left alone.
        edit.SetDigits("FFFFFFFFFFFF");
        edit.setCaret(7);
        edit.SetDigits(c.digits);
        EXPECT_EQ(edit.text(), c.text) << c.digits;
        EXPECT_EQ(edit.GetDigits(), c.got) << c.digits;
        // The first character of an empty string is zero, so rows without digits expect caret 0.
        EXPECT_EQ(edit.caret(), *c.got ? 7 : 0) << "a fill keeps the caret, a clear resets it";
    }
}

TEST(AddressEdit, OnePlaceholderLeftGivesNoDigits) {
    AddressEdit edit;
    edit.SetDigits("123456789ABC");
    edit.setCaret(17);
    // Backspace at the end empties the twelfth place and leaves the caret at 16, where the D then
    // goes in.
    press(edit, "<B>");
    EXPECT_EQ(edit.GetDigits(), "");
    press(edit, "D");
    EXPECT_EQ(edit.GetDigits(), "123456789ABD");
}

TEST(AddressEdit, PasteAndRightClickDoNothingAndClicksAvoidColons) {
    AddressEdit edit;
    edit.resize(300, 30);
    edit.SetDigits("123456789ABC");
    // Twelve valid digits, so a paste that got through would change the text.
    QApplication::clipboard()->setText("FFFFFFFFFFFF");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(edit.text(), "12:34:56:78:9A:BC");

    // A click that puts the caret just before a colon lands one digit earlier.
    const int y = edit.height() / 2;
    // Searches pixel by pixel for the first colon, which keeps the test independent of the font's
    // width.
    int x = 0;
    while (x < edit.width() && edit.cursorPositionAt(QPoint(x, y)) != 2)
        ++x;
    ASSERT_LT(x, edit.width());
    edit.setCaret(7);
    QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(x, y));
    EXPECT_EQ(edit.caret(), 1);
    EXPECT_FALSE(edit.hasSelectedText());
    QTest::mouseClick(&edit, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(edit.text(), "12:34:56:78:9A:BC");
}
