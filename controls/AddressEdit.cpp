/*
 * Edits a fixed 17-character text in place of the line edit's own editing. The mask and caret held
 * here are the real state: keys, clicks and the setters change them, and show() then copies both
 * into the base class. Of the events handled here, the base class gets only left presses, to turn
 * a click into a cursor position, and focus-in.
 */
#include "controls/AddressEdit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

namespace controls {
namespace {

bool isColonIndex(int i) {
    return i == 2 || i == 5 || i == 8 || i == 11 || i == 14;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(length);
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // This is the class's own show(), which hides QWidget::show(): it writes the mask into the
    // line edit and does not make the field visible.
    show();
}

int AddressEdit::stepForward(int p) {
    if (p >= length)
        return length;
    // From the second digit of a pair the step jumps the colon, so 1 goes to 3; 16 goes to 17, the
    // place after the last digit.
    return (p == 1 || p == 4 || p == 7 || p == 10 || p == 13) ? p + 2 : p + 1;
}

int AddressEdit::stepBack(int p) {
    if (p <= 0)
        return 0;
    return (p == 3 || p == 6 || p == 9 || p == 12 || p == 15) ? p - 2 : p - 1;
}

void AddressEdit::Clear() {
    mask_ = emptyMask;
    caret_ = 0;
    show();
}

// Valid digits leave the caret where it was, while a refused text also sends it to 0 through
// Clear().
void AddressEdit::SetDigits(const QString& digits) {
    if (digits.size() != 12 || !std::all_of(digits.begin(), digits.end(), isHexDigit)) {
        Clear();
        return;
    }
    int d = 0;
    for (int i = 0; i < length; ++i)
        if (!isColonIndex(i))
            mask_[i] = digits[d++].toUpper();
    show();
}

QString AddressEdit::GetDigits() const {
    if (mask_.contains(QLatin1Char('_')))
        return {};
    QString digits = mask_;
    digits.remove(QLatin1Char(':'));
    return digits;
}

void AddressEdit::setCaret(int position) {
    caret_ = std::clamp(position, 0, length);
    show();
}

void AddressEdit::show() {
    mask_ = mask_.toUpper();
    if (text() != mask_)
        setText(mask_);
    // setText() moves the cursor to the end, so the caret must be set after it.
    setCursorPosition(caret_);
    deselect();
}

void AddressEdit::insertDigit(QChar digit) {
    if (caret_ > 16)
        return;
    // Shift the digits from the caret one digit position to the right; the last falls off.
    for (int i = 16; i > caret_; i = stepBack(i)) {
        // Working from the right end reads each digit before it is overwritten: typing A at 0 in
        // 12:34:__ gives A1:23:4_.
        const int from = stepBack(i);
        if (from < caret_)
            break;
        mask_[i] = mask_[from];
    }
    mask_[caret_] = digit.toUpper();
    caret_ = stepForward(caret_);
    show();
}

void AddressEdit::deleteDigit() {
    if (caret_ > 16)
        return;
    // Each digit place takes the next one's digit, colons skipped: at caret 1, 12:34 followed by
    // placeholders becomes 13:4_.
    for (int i = caret_; i < 16; i = stepForward(i))
        mask_[i] = mask_[stepForward(i)];
    mask_[16] = QLatin1Char('_');
    show();
}

void AddressEdit::keyPressEvent(QKeyEvent* event) {
    // The mask is set as a whole, which a line edit takes for a change by the program.
    const QString before = mask_;
    switch (event->key()) {
    case Qt::Key_Home:
        caret_ = 0;
        break;
    case Qt::Key_End:
        caret_ = length;
        break;
    case Qt::Key_Left:
        caret_ = stepBack(caret_);
        break;
    case Qt::Key_Right:
        caret_ = stepForward(caret_);
        break;
    case Qt::Key_Delete:
        deleteDigit();
        break;
    case Qt::Key_Backspace:
        if (caret_ > 0) {
            caret_ = stepBack(caret_);
            deleteDigit();
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // The dialog's default buttons and focus chain keep working.
        event->ignore();
        return;
    default: {
        const QString t = event->text();
        // Key combinations such as Ctrl+V insert nothing and are still accepted below, so the base
        // class cannot paste past the mask.
        const bool shortcut =
            event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (!shortcut && t.size() == 1 && isHexDigit(t[0]))
            insertDigit(t[0]);
        break;
    }
    }
    show();
    event->accept();
    // setText() does not emit textEdited, so it is sent by hand, and not for keys that only move
    // the caret.
    if (mask_ != before)
        emit textEdited(mask_);
}

void AddressEdit::takeCaretFromClick() {
    int p = hasSelectedText() ? selectionStart() : cursorPosition();
    // A click before a colon lands on the digit to its left, 2 becoming 1.
    if (isColonIndex(p))
        --p;
    caret_ = std::clamp(p, 0, length);
    show();
}

void AddressEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Kept from the base class, as is the release, where a line edit pastes the selection on a
        // middle click under X11.
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
    takeCaretFromClick();
}

void AddressEdit::mouseMoveEvent(QMouseEvent* event) {
    // No dragged selection: the field never holds a range.
    event->accept();
}

void AddressEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        takeCaretFromClick();
    event->accept();
}

void AddressEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    show();
}

void AddressEdit::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

void AddressEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Focus gained by Tab makes the base class select the text; show() drops that selection. On a
    // click, the press comes after this and sets the caret again.
    caret_ = 0;
    show();
}

void AddressEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text could bypass the mask; hex digits come as plain key presses.
    event->accept();
}

} // namespace controls
