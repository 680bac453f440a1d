// The window's line to the simulator: its control socket, read and written by the event loop
// of the user-interface thread without ever blocking it.
#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

namespace bench {

class SimConnection : public QObject {
    Q_OBJECT
public:
    // Called with the answer's last line: "ok" or "error: ...".
    using Done = std::function<void(const QString& result)>;

    explicit SimConnection(QObject* parent = nullptr);
    ~SimConnection() override;

    // Connects, takes the transcript so far and subscribes to changes.
    void open(const QString& socketPath);
    bool isOpen() const { return subscribed_ && !ended_; }
    bool wasSubscribed() const { return subscribed_; }
    // Sends one command line; `done` (if any) runs when its answer is complete.
    void send(const QString& command, Done done = {});

signals:
    // A "port ..." or "module ..." line: first the whole state, then each that changes.
    void stateLine(const QString& line);
    void transcriptLine(const QString& line);
    void subscribed();
    void commandFailed(const QString& command, const QString& error);
    // The socket is gone (or never came): nothing more arrives.
    void ended(const QString& why);

private:
    struct Pending {
        QString command;
        Done done;
        QStringList lines;
    };
    void onReadable();
    void onLine(const QString& line);
    void finish(const QString& why);

    QLocalSocket socket_;
    QByteArray in_;
    QByteArray unsent_; // asked before the socket was connected
    bool discarding_ = false;
    std::deque<Pending> pending_;
    QStringList history_; // the transcript before the subscription
    bool subscribed_ = false;
    bool ended_ = false;
};

} // namespace bench
