/*
 * Presents a QComboBox to assistive technology as a widget with the list and, in an editable box,
 * the line edit as children, plus a text interface. The name fallback, the character count and the
 * text ranges all read text(QAccessible::Value), so they agree. Nothing is cached: box() and
 * edit() are asked anew, so a box made editable later gains its second child.
 */
#include "controls/ComboBoxAccessible.h"

#include "controls/AccessibleFactory.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace controls {
namespace {

// Offers what Qt's own list box interface offers (its list and its edit as children, opening
// the list as its action), with a name of its own; the chosen entry, no longer the name, is
// read as its text.
class ComboBoxAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The text interface is a second base class with its own address inside the object. The
        // void* must point at that base, so a plain "this" would give the caller a wrong pointer.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return edit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && edit())
            return QAccessible::queryAccessibleInterface(edit());
        return nullptr;
    }
    // Must mirror child(): the list is 0, the edit is 1, and anything else, null included, is -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (edit() && child->object() == edit())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // x and y are screen coordinates, so the edit's rectangle is mapped to the screen before
        // the test.
        if (edit() && edit()->isVisible() &&
            QRect(edit()->mapToGlobal(QPoint(0, 0)), edit()->size()).contains(x, y))
            return child(1);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            // Its own name or its label's text; a list box nobody named keeps its entry.
            const QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? text(QAccessible::Value) : name;
        }
        case QAccessible::Value:
            // In an editable box this is the typed text, which need not be one of the entries.
            return edit() ? edit()->text() : box()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        // Both actions toggle: they close an open list and open a closed one.
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The entry as read-only text without a cursor.
    QString text(int start, int end) const override {
        const QString entry = text(QAccessible::Value);
        // A negative or too large end means the end of the entry. With "9600", (1, 3) gives "60",
        // (2, -1) gives "00" and (4, 6) gives an empty string.
        if (end < 0 || end > entry.size())
            end = int(entry.size());
        return start >= 0 && start < end ? entry.mid(start, end - start) : QString();
    }
    int characterCount() const override { return int(text(QAccessible::Value).size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    // The constructor accepts only a QComboBox, so the static cast holds.
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    QLineEdit* edit() const { return box()->isEditable() ? box()->lineEdit() : nullptr; }
};

} // namespace

void useComboBoxAccessibility() {
    installAccessibleFactory<QComboBox, ComboBoxAccessible>();
}

} // namespace controls
