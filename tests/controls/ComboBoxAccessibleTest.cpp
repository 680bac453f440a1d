/*
 * Asks Qt's accessibility layer what it tells a screen reader about a QComboBox: role, name,
 * value, text, and the list with the action that opens it. Each test calls
 * useComboBoxAccessibility() before it queries a box, because Qt keeps the interface it first made
 * for an object. That call is repeated in both tests, so either can run alone or in any order.
 */
#include "controls/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {
struct Heard {
    QString name;
    QString value;
    QString text;
    QAccessible::Role role;
};

// The interface belongs to Qt's cache and is not deleted here. Without one the result is empty and
// its role is zero, which fails the role check.
Heard heard(QComboBox& box) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&box);
    if (!a)
        return {};
    // A text interface is optional in Qt; the placeholder matches no row, so a missing one shows
    // up as a failure.
    QAccessibleTextInterface* text = a->textInterface();
    return {a->text(QAccessible::Name), a->text(QAccessible::Value),
            text ? text->text(0, text->characterCount()) : QStringLiteral("<no text>"), a->role()};
}
} // namespace

// A list box is heard by the label that names it, as every other field; what it shows is its
// value and its text.
TEST(ComboBoxAccessible, AListBoxIsNamedByItsLabelAndReadsItsEntry) {
    controls::useComboBoxAccessibility();
    struct Case {
        const char* what;
        std::function<void(QComboBox&, QLabel&)> act;
        const char* name;
        const char* shows;
    };
    // The label counts through setBuddy, and the & that marks its shortcut letter is left out of
    // the name. A box with neither label nor name of its own falls back to the entry it shows, so
    // name and value are both 9600.
    const Case cases[] = {
        {"labelled",
         [](QComboBox& box, QLabel& label) {
             label.setText(QStringLiteral("&Baud rate:"));
             label.setBuddy(&box);
         },
         "Baud rate:", "9600"},
        {"named",
         [](QComboBox& box, QLabel&) { box.setAccessibleName(QStringLiteral("Power saving")); },
         "Power saving", "9600"},
        {"labelled, another entry chosen",
         [](QComboBox& box, QLabel& label) {
             label.setText(QStringLiteral("Baud rate:"));
             label.setBuddy(&box);
             box.setCurrentIndex(1);
         },
         "Baud rate:", "38400"},
        {"without a label", [](QComboBox&, QLabel&) {}, "9600", "9600"},
        {"editable, typed into",
         [](QComboBox& box, QLabel& label) {
             label.setText(QStringLiteral("Serial &port:"));
             label.setBuddy(&box);
             box.setEditable(true);
             // This text is not among the entries, so value and text have to come from the edit
             // field and not from the chosen entry.
             box.setEditText(QStringLiteral("/dev/ttyUSB0"));
         },
         "Serial port:", "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        QWidget page;
        auto* label = new QLabel(&page);
        auto* box = new QComboBox(&page);
        // The entries go in before the row's action, since one row selects index 1.
        box->addItems({QStringLiteral("9600"), QStringLiteral("38400")});
        c.act(*box, *label);
        const Heard h = heard(*box);
        EXPECT_EQ(h.role, QAccessible::ComboBox) << c.what;
        EXPECT_EQ(h.name, QString::fromLatin1(c.name)) << c.what;
        EXPECT_EQ(h.value, QString::fromLatin1(c.shows)) << c.what;
        EXPECT_EQ(h.text, QString::fromLatin1(c.shows)) << c.what;
    }
}

// Its list and the action that opens it stay as Qt offers them: a screen reader picks an
// entry through them.
TEST(ComboBoxAccessible, ItsActionOpensTheListOfEntries) {
    controls::useComboBoxAccessibility();
    QComboBox box;
    box.addItems({QStringLiteral("9600"), QStringLiteral("38400")});
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(a, nullptr);
    ASSERT_GE(a->childCount(), 1);
    QAccessibleInterface* list = a->child(0);
    ASSERT_NE(list, nullptr);
    // The first child must stand for the box's own view, and asking for its index must lead back
    // to 0.
    EXPECT_EQ(list->object(), static_cast<QObject*>(box.view()));
    EXPECT_EQ(a->indexOfChild(list), 0);
    QAccessibleActionInterface* actions = a->actionInterface();
    ASSERT_NE(actions, nullptr);
    // doAction returns nothing, so the name is checked first and the view's visibility then shows
    // whether it worked.
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.view()->isVisible(); }, 10000));
    // The same action closes the list when it is open.
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box.view()->isVisible(); }, 10000));
}
