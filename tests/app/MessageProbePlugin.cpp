// A Qt plugin that the start-up tests load into the real program: it writes every message box
// and every other dialog window to standard error and closes it, so that the program runs on
// without a person.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>

namespace {

class MessageProbe : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            QString text = box->text();
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            std::fprintf(stderr, "message-box|%d|%s|%s\n", int(box->icon()),
                         box->windowTitle().toUtf8().constData(), text.toUtf8().constData());
            std::fflush(stderr);
            QPointer<QMessageBox> guarded(box);
            QMetaObject::invokeMethod(
                box,
                [guarded] {
                    if (guarded && guarded->escapeButton())
                        guarded->escapeButton()->click();
                    else if (guarded)
                        guarded->reject();
                },
                Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QDialog*>(watched);
                   dialog && !box && dialog->isWindow() && event->type() == QEvent::Show) {
            std::fprintf(stderr, "dialog|%s\n", dialog->windowTitle().toUtf8().constData());
            std::fflush(stderr);
            // Closing the window is the user's Cancel.
            QPointer<QDialog> guarded(dialog);
            QMetaObject::invokeMethod(
                dialog,
                [guarded] {
                    if (guarded)
                        guarded->reject();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class MessageProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "MessageProbePlugin.json")
public:
    QObject* create(const QString&, const QString&) override {
        auto* probe = new MessageProbe;
        QCoreApplication::instance()->installEventFilter(probe);
        return probe;
    }
};

#include "MessageProbePlugin.moc"
