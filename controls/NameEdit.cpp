/*
 * Keeps a line edit's text within the name rules in two steps: keyPressEvent() swallows single
 * keys that would break them, and enforceRules() repairs text that arrives another way, such as by
 * paste or setText().
 */
#include "controls/NameEdit.h"

#include <QKeyEvent>

namespace controls {
namespace {

// A key press that would put this character into the text.
bool typesCharacter(const QKeyEvent& event) {
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString t = event.text();
    return t.size() == 1 && t[0].isPrint();
}

} // namespace

NameEdit::NameEdit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this] { enforceRules(); });
}

void NameEdit::keyPressEvent(QKeyEvent* event) {
    if (typesCharacter(*event)) {
        const QChar c = event->text()[0];
        const bool leading = cursorPosition() == 0 && !hasSelectedText();
        if (leading && (c == QLatin1Char(' ') || c == QLatin1Char('-'))) {
            event->accept();
            return;
        }
        if (text().size() >= maxLength) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void NameEdit::enforceRules() {
    // The setText() below emits textChanged and so calls this method again; the flag ends that
    // inner call at once.
    if (fixing_)
        return;
    QString fixed = text();
    qsizetype lead = 0;
    while (lead < fixed.size() &&
           (fixed[lead] == QLatin1Char(' ') || fixed[lead] == QLatin1Char('-')))
        ++lead;
    fixed.remove(0, lead);
    const bool cut = fixed.size() > maxLength;
    if (cut)
        fixed.truncate(maxLength);
    if (lead == 0 && !cut)
        return;
    fixing_ = true;
    const int caret = cursorPosition();
    setText(fixed);
    // Pasting "- Lamp" drops two characters and moves the caret from 6 to 4; a cut text puts it at
    // the end.
    setCursorPosition(cut ? maxLength : std::max(0, caret - static_cast<int>(lead)));
    fixing_ = false;
}

} // namespace controls
