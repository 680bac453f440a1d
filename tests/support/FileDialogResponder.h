// Answers the file dialogs that code under test shows: picks a file, or cancels when none is
// given; remembers how often one was shown, how the last one was titled and what it offered,
// and how big a watched window was meanwhile.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>
#include <QSize>

namespace testing_support {

class FileDialogResponder : public QObject {
public:
    explicit FileDialogResponder(QString file) : file_(std::move(file)) {
        qApp->installEventFilter(this);
    }
    ~FileDialogResponder() override { qApp->removeEventFilter(this); }

    int shown = 0;
    QString title;
    QStringList filters;
    QSize watchedSizeMeanwhile;
    QPointer<QWidget> watched;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* dialog = qobject_cast<QFileDialog*>(object);
        if (dialog && event->type() == QEvent::Show) {
            ++shown;
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            if (watched)
                watchedSizeMeanwhile = watched->size();
            QPointer<QFileDialog> guarded(dialog);
            QMetaObject::invokeMethod(
                dialog,
                [guarded, file = file_] {
                    if (!guarded)
                        return;
                    if (file.isEmpty()) {
                        guarded->reject();
                        return;
                    }
                    guarded->selectFile(file);
                    static_cast<QDialog*>(guarded.data())->accept();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(object, event);
    }

private:
    const QString file_;
};

} // namespace testing_support
