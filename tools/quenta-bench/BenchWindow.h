// The bench: every module the simulator plays, as a card, kept up to date by the changes the
// simulator pushes. It talks to the simulator only through the control socket.
#pragma once

#include "BenchOptions.h"
#include "BenchTexts.h"
#include "SimState.h"

#include <QWidget>
#include <map>
#include <memory>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace bench {

class ModuleCard;
class SimConnection;
class SimProcess;

class BenchWindow : public QWidget {
    Q_OBJECT
public:
    BenchWindow(const BenchOptions& options, const QString& language, QWidget* parent = nullptr);
    ~BenchWindow() override;

    // The socket the window talks to (its own simulator's once started).
    QString socketPath() const { return socketPath_; }
    // The simulator the window started, or 0.
    qint64 simProcessId() const;
    // Connected and subscribed: the cards show the simulator's state.
    bool isLive() const;
    bool hasEnded() const { return ended_; }
    ModuleCard* card(int moduleIndex) const;
    // The message and the ports, above the cards.
    QWidget* header() const { return header_; }
    QString message() const;

private:
    void connectTo(const QString& socketPath);
    void onStateLine(const QString& line);
    void onTranscriptLine(const QString& line);
    // `detail` (if any) says how it ended; it may come after the socket told that it did.
    void onEnded(const QString& detail);
    void showPorts();
    QStringList portNames() const;
    void say(const QString& text);

    const Texts texts_;
    std::unique_ptr<SimProcess> process_;
    SimConnection* connection_;
    QString socketPath_;
    bool attached_;
    bool ended_ = false;
    QWidget* header_;
    QLabel* message_;
    QVBoxLayout* portLines_;
    QGridLayout* cardGrid_;
    std::map<int, PortState> ports_;
    std::map<int, ModuleCard*> cards_;
    std::map<int, QLabel*> portLabels_;
};

} // namespace bench
