// One simulated module as a card: what it is, its power switch, the port it is plugged into,
// its lines as lamps and the last lines of its transcript.
#pragma once

#include "BenchTexts.h"
#include "SimState.h"

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace controls {
class LedIndicator;
}

namespace bench {

class ModuleCard : public QGroupBox {
    Q_OBJECT
public:
    ModuleCard(const Texts& texts, QWidget* parent = nullptr);

    void showState(const ModuleState& state);
    // The ports a module can be moved to, in the simulator's order.
    void setPorts(const QStringList& names);
    void addTranscriptLine(const QString& line);
    // False once the simulator is gone: the card only shows.
    void setLive(bool live);

    const ModuleState& state() const { return state_; }
    // Whether a transcript line written by `author` belongs on this card.
    bool concerns(const QString& author) const;

signals:
    // The user asked for a command ("power on 2", "attach COM5 2", ...).
    void command(const QString& line);

private:
    struct Lamp {
        controls::LedIndicator* led;
        QLabel* caption;
    };
    Lamp addLamp(Text caption, const char* objectName, QWidget* row);
    void showLamp(Lamp& lamp, const QString& name, bool on, bool blinking = false);
    void onPowerClicked(bool on);
    void onPortChosen(int index);

    const Texts& texts_;
    ModuleState state_;
    QStringList ports_;
    QLabel* type_;
    QLabel* address_;
    QLabel* mode_;
    QCheckBox* power_;
    QComboBox* port_;
    Lamp dsr_;
    Lamp dcd_;
    Lamp link_;
    QPlainTextEdit* transcript_;
};

} // namespace bench
