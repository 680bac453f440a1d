/*
 * Types and pastes into a NameEdit and checks which text and caret are left. Refused keys leave
 * the text as it was, while a paste is accepted, cleaned at the front and cut to 31 characters.
 * Table cases each build a new control, so no text carries over from one to the next.
 */
#include "controls/NameEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

using controls::NameEdit;

TEST(NameEdit, TypingRefusesALeadingSpaceOrDashAndAThirtySecondCharacter) {
    struct Case {
        QString start;
        int caret;
        QString typed;
        QString text;
    };
    const QString thirty = QString(30, QLatin1Char('n'));
    const Case cases[] = {
        {"", 0, " ", ""},
        {"", 0, "-", ""},
        {"", 0, "- a-b c", "a-b c"},
        {"abc", 0, " ", "abc"},
        {"abc", 1, " -", "a -bc"},
        {thirty, 30, "xy", thirty + "x"},
        {thirty + "x", 31, "\b", thirty},
    };
    for (const Case& c : cases) {
        NameEdit edit;
        edit.setText(c.start);
        edit.setCursorPosition(c.caret);
        // Keys go in singly, so each is judged against what the earlier ones left: "- a-b c" loses
        // its first dash and space, but keeps the later ones because "a" is then in front.
        for (QChar ch : c.typed) {
            if (ch == QLatin1Char('\b'))
                QTest::keyClick(&edit, Qt::Key_Backspace);
            else
                QTest::keyClicks(&edit, QString(ch));
        }
        EXPECT_EQ(edit.text(), c.text) << c.start.toStdString() << "+" << c.typed.toStdString();
    }
}

TEST(NameEdit, ReplacingALeadingSelectionWithASpaceIsAllowedButThenStripped) {
    NameEdit edit;
    edit.setText("xname");
    edit.setSelection(0, 1);
    // The space replaces the x, giving " name", which ends as "name"; a refused key would have
    // left "xname".
    QTest::keyClicks(&edit, " ");
    EXPECT_EQ(edit.text(), "name");
}

TEST(NameEdit, PasteIsCleanedAndCut) {
    struct Case {
        QString pasted;
        QString text;
        int caret;
    };
    const QString forty = QStringLiteral("0123456789012345678901234567890123456789");
    const Case cases[] = {
        {"-- Module", "Module", 6},
        {forty, forty.left(31), 31},
        {"  --", "", 0},
    };
    for (const Case& c : cases) {
        NameEdit edit;
        QApplication::clipboard()->setText(c.pasted);
        edit.paste();
        EXPECT_EQ(edit.text(), c.text) << c.pasted.toStdString();
        EXPECT_EQ(edit.cursorPosition(), c.caret) << c.pasted.toStdString();
    }
}
