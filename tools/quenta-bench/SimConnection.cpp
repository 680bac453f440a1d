#include "SimConnection.h"

#include <QFileInfo>

namespace bench {

namespace {
// Longer lines are no line of the simulator's; they are dropped, not collected without end.
constexpr qsizetype maxLine = 64 * 1024;
// The card shows the last lines only; older history is not worth carrying over.
constexpr qsizetype historyLines = 200;
const QString watchCommand = QStringLiteral("watch on");
const QString historyCommand = QStringLiteral("transcript");
} // namespace

SimConnection::SimConnection(QObject* parent) : QObject(parent) {
    connect(&socket_, &QLocalSocket::readyRead, this, &SimConnection::onReadable);
    connect(&socket_, &QLocalSocket::connected, this,
            [this] { socket_.write(std::exchange(unsent_, {})); });
    connect(&socket_, &QLocalSocket::disconnected, this,
            [this] { finish(QStringLiteral("connection closed")); });
    connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        if (socket_.state() != QLocalSocket::ConnectedState)
            finish(socket_.errorString());
    });
}

SimConnection::~SimConnection() {
    socket_.disconnect(this);
}

void SimConnection::open(const QString& socketPath) {
    // Asked in this order, the history ends where the subscription's lines begin.
    send(historyCommand);
    send(watchCommand, [this](const QString& result) {
        if (result == QLatin1String("ok")) {
            subscribed_ = true;
            emit subscribed();
        }
    });
    // A bare name would be looked for in the temporary folder, not where the user is.
    socket_.connectToServer(QFileInfo(socketPath).absoluteFilePath());
}

void SimConnection::send(const QString& command, Done done) {
    if (ended_)
        return;
    pending_.push_back(Pending{command, std::move(done), {}});
    const QByteArray bytes = (command + QLatin1Char('\n')).toUtf8();
    if (socket_.state() == QLocalSocket::ConnectedState) {
        socket_.write(bytes);
        socket_.flush(); // out now, not on the next turn of the event loop; it never blocks
    } else
        unsent_ += bytes;
}

void SimConnection::onReadable() {
    in_.append(socket_.readAll());
    qsizetype start = 0;
    for (qsizetype nl; (nl = in_.indexOf('\n', start)) >= 0; start = nl + 1) {
        if (std::exchange(discarding_, false))
            continue;
        onLine(QString::fromUtf8(in_.constData() + start, nl - start));
    }
    in_.remove(0, start);
    if (in_.size() > maxLine) {
        in_.clear();
        discarding_ = true;
    }
}

void SimConnection::onLine(const QString& line) {
    static const QString event = QStringLiteral("event ");
    static const QString transcript = QStringLiteral("transcript ");
    if (line.startsWith(event)) {
        const QString what = line.mid(event.size());
        if (what.startsWith(transcript))
            emit transcriptLine(what.mid(transcript.size()));
        else
            emit stateLine(what);
        return;
    }
    if (pending_.empty())
        return; // not asked for: nothing to give it to
    Pending& p = pending_.front();
    const bool last = line == QLatin1String("ok") || line.startsWith(QLatin1String("error"));
    if (!last) {
        p.lines.push_back(line);
        return;
    }
    Pending done = std::move(p);
    pending_.pop_front();
    if (done.command == historyCommand) {
        // Held back until the state says whose lines they are.
        history_ = done.lines.mid(std::max<qsizetype>(0, done.lines.size() - historyLines));
    } else if (done.command == watchCommand && line == QLatin1String("ok")) {
        for (const QString& l : done.lines)
            emit stateLine(l);
        for (const QString& l : std::exchange(history_, {}))
            emit transcriptLine(l);
    }
    if (line != QLatin1String("ok"))
        emit commandFailed(done.command, line);
    if (done.done)
        done.done(line);
}

void SimConnection::finish(const QString& why) {
    if (ended_)
        return;
    ended_ = true;
    pending_.clear();
    emit ended(why);
}

} // namespace bench
