// Answers the message boxes that code under test shows, and remembers what they said.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <deque>
#include <functional>
#include <vector>

namespace testing_support {

struct SeenMessage {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool owned;
};

class MessageBoxResponder : public QObject {
public:
    MessageBoxResponder() { qApp->installEventFilter(this); }
    ~MessageBoxResponder() override { qApp->removeEventFilter(this); }

    // Buttons to press, in order; with none left a box is closed as Escape closes it.
    std::deque<QMessageBox::StandardButton> answers;
    std::vector<SeenMessage> seen;
    // Runs once each box is on the screen, before it is answered.
    std::function<void(QMessageBox&)> whenShown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            seen.push_back({box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                            box->parentWidget() != nullptr});
            QMessageBox::StandardButton answer = QMessageBox::NoButton;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            QPointer<QMessageBox> guarded(box);
            QMetaObject::invokeMethod(
                box,
                [this, guarded, answer] {
                    if (!guarded)
                        return;
                    // Once the box has laid itself out for the screen: its own show comes
                    // after the filters.
                    if (whenShown)
                        whenShown(*guarded);
                    QAbstractButton* b = answer == QMessageBox::NoButton ? guarded->escapeButton()
                                                                         : guarded->button(answer);
                    if (b)
                        b->click();
                    else
                        guarded->reject();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace testing_support
