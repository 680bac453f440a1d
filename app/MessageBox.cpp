#include "app/MessageBox.h"

#include "app/Resources.h"

#include <QApplication>
#include <QMessageBox>

namespace app {

int showMessage(int textId, int captionId, int flags) {
    return showMessageText(loadString(textId), loadString(captionId), flags);
}

int showMessageText(const QString& text, const QString& caption, int flags, bool owned) {
    QMessageBox box(owned ? QApplication::activeWindow() : nullptr);
    box.setText(text);
    box.setWindowTitle(caption);
    switch (flags & 0xf0) {
    case MessageFlags::IconStop:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageFlags::IconQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case MessageFlags::IconExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageFlags::IconInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (flags & 0x0f) {
    case MessageFlags::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case MessageFlags::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.exec();
    // A box closed by its close button or Escape answers as its escape button does.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return MessageResult::Ok;
    case QMessageBox::Yes:
        return MessageResult::Yes;
    case QMessageBox::No:
        return MessageResult::No;
    case QMessageBox::Cancel:
        return MessageResult::Cancel;
    default:
        return (flags & 0x0f) == MessageFlags::Ok      ? MessageResult::Ok
               : (flags & 0x0f) == MessageFlags::YesNo ? MessageResult::No
                                                       : MessageResult::Cancel;
    }
}

} // namespace app
