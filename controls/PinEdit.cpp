/*
 * Narrows a line edit to a short run of digits and reports when the text becomes complete or stops
 * being so. The event handlers turn away unwanted input before QLineEdit sees it. Whatever does
 * change the text, a setText from the program included, then passes through afterChange, which
 * trims it and compares its completeness with the last known state.
 */
#include "controls/PinEdit.h"

#include "controls/ControlId.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace controls {

PinEdit::PinEdit(QWidget* parent) : QLineEdit(parent) {
    // Dropped text would reach the field without passing keyPressEvent.
    setAcceptDrops(false);
    connect(this, &QLineEdit::textChanged, this, [this] { afterChange(); });
}

void PinEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        return;
    }
    const QString t = event->text();
    // The excluded keys can carry a control character as their text, so the digit test would
    // swallow them. Arrow keys have empty text and pass anyway.
    const bool typed = !t.isEmpty() && event->key() != Qt::Key_Backspace &&
                       event->key() != Qt::Key_Delete && event->key() != Qt::Key_Return &&
                       event->key() != Qt::Key_Enter && event->key() != Qt::Key_Escape &&
                       event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab;
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // Every character but a digit is refused, shortcuts' control characters included.
    if (shortcut && !t.isEmpty()) {
        event->accept();
        return;
    }
    if (typed && !(t.size() == 1 && t[0] >= QLatin1Char('0') && t[0] <= QLatin1Char('9'))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void PinEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions())
        if (action->shortcut() == QKeySequence(QKeySequence::Paste))
            action->setEnabled(false);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void PinEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button would paste the primary selection.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void PinEdit::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
}

void PinEdit::afterChange() {
    if (fixing_)
        return;
    if (text().size() > pinLength) {
        // setText emits textChanged synchronously and re-enters this method; the flag makes that
        // inner call return, so completeness is judged once, on the trimmed text. "12345" becomes
        // "1234".
        fixing_ = true;
        setText(text().left(pinLength));
        setCursorPosition(pinLength);
        fixing_ = false;
    }
    const bool complete = text().size() == pinLength;
    // Only a flip is reported: "123" to "1234" emits true, but one full PIN replaced by another
    // emits nothing.
    if (complete == complete_)
        return;
    complete_ = complete;
    const int id = controlId(this);
    // With this as context, the queued call is dropped if the field is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, complete, id] { emit completenessChanged(complete, id); },
        Qt::QueuedConnection);
}

} // namespace controls
