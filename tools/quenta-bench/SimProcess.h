// A quenta-sim the window started: its control socket in a folder of its own, ended with the
// window.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace bench {

class SimProcess : public QObject {
    Q_OBJECT
public:
    explicit SimProcess(QObject* parent = nullptr);
    // Ends the simulator: asked first, killed when it does not go.
    ~SimProcess() override;

    void start(const QString& program, const QStringList& simArgs);
    QString socketPath() const;
    qint64 processId() const { return process_.processId(); }

signals:
    // The simulator listens on socketPath().
    void ready();
    void failedToStart(const QString& error);
    // `crashed`: killed by a signal, `code` means nothing then.
    void finished(int code, bool crashed);

private:
    QTemporaryDir folder_;
    QProcess process_;
    bool ready_ = false;
};

} // namespace bench
