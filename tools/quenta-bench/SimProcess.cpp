#include "SimProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

namespace {
constexpr int stopWaitMs = 5000;
}

SimProcess::SimProcess(QObject* parent) : QObject(parent) {
    // The simulator's messages go where the window's go; its standard output is read here.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should the window die without cleaning up (SIGKILL), its simulator goes too.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
        // It prints its port map once its control socket listens.
        process_.readAllStandardOutput();
        if (!std::exchange(ready_, true))
            emit ready();
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            emit failedToStart(process_.program() + QStringLiteral(": ") + process_.errorString());
    });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        emit finished(code, status == QProcess::CrashExit);
    });
}

SimProcess::~SimProcess() {
    process_.disconnect(this);
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(stopWaitMs)) {
        process_.kill();
        process_.waitForFinished(stopWaitMs);
    }
}

QString SimProcess::socketPath() const {
    return folder_.filePath(QStringLiteral("control"));
}

void SimProcess::start(const QString& program, const QStringList& simArgs) {
    if (!folder_.isValid()) {
        emit failedToStart(folder_.errorString());
        return;
    }
    process_.setProgram(program);
    process_.setArguments(
        QStringList{QStringLiteral("--control"), socketPath(), QStringLiteral("--no-stdin")} +
        simArgs);
    process_.start(QIODevice::ReadOnly);
}

} // namespace bench
