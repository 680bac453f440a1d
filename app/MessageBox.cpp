/*
 * Shows a modal message box described by a flag word and returns which button ended it.
 * showMessage only looks up its two strings and passes them to showMessageText, which splits the
 * flags into icon and buttons, runs the box and maps Qt's button back to a MessageResult value.
 */
#include "app/MessageBox.h"

#include "app/Resources.h"

#include <QApplication>
#include <QMessageBox>

namespace app {

int showMessage(int textId, int captionId, int flags) {
    return showMessageText(loadString(textId), loadString(captionId), flags);
}

int showMessageText(const QString& text, const QString& caption, int flags, bool owned) {
    // Without an owner, or when no window of the program is active, the box is a top-level window
    // of its own.
    QMessageBox box(owned ? QApplication::activeWindow() : nullptr);
    box.setText(text);
    box.setWindowTitle(caption);
    // The two masks take the word apart: 0x24 gives 0x20, the question icon, and 0x04, the Yes and
    // No buttons.
    switch (flags & 0xf0) {
    case MessageFlags::iconStop:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageFlags::iconQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case MessageFlags::iconExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageFlags::iconInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (flags & 0x0f) {
    case MessageFlags::okCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case MessageFlags::yesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    // Any other button value gets a lone OK, so the box can always be answered.
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.exec();
    // A box closed by its close button or Escape answers as its escape button does.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return MessageResult::ok;
    case QMessageBox::Yes:
        return MessageResult::yes;
    case QMessageBox::No:
        return MessageResult::no;
    case QMessageBox::Cancel:
        return MessageResult::cancel;
    // Reached when no known button was clicked; the answer is then the one that declines, or OK
    // where that is the only button.
    default:
        return (flags & 0x0f) == MessageFlags::ok      ? MessageResult::ok
               : (flags & 0x0f) == MessageFlags::yesNo ? MessageResult::no
                                                       : MessageResult::cancel;
    }
}

} // namespace app
