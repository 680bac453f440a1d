// A rectangular lamp: the whole control in the on- or off-colour, optionally blinking. A lit red
// lamp carries a cross and a lit green one a tick, for those who cannot tell the two apart.
#pragma once

#include "controls/Colours.h"

#include <QBasicTimer>
#include <QWidget>

namespace controls {

// What a lamp's colour stands for on the pages: red for not yet or wrong, green for done.
enum class LampColour { red, green, other };
LampColour lampColour(const QColor& colour);

class LedIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LedIndicator(QWidget* parent = nullptr);

    void SetState(bool on);
    void SetOnColour(int red, int green, int blue);
    void SetOnColour(const QColor& colour);
    void ResetOnColour();
    void SetOffColour(int red, int green, int blue);
    void SetOffColour(const QColor& colour);
    void ResetOffColour();
    void Blink(bool on);
    void SetBlinkInterval(int milliseconds);
    void Repaint();
    void Paint(QPainter& surface);

    bool state() const { return on_; }
    bool isBlinking() const { return blinkTimer_.isActive(); }
    int blinkInterval() const { return blinkInterval_; }
    // The colour the lamp shows now, and the one it shows when on.
    QColor shownColour() const;
    QColor onColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Repaints and tells assistive technology, whose name for the lamp may have changed.
    void changed();

    OptionalColour onColour_ = QColor(0, 0, 0);
    OptionalColour offColour_;
    bool on_ = true;
    int blinkInterval_ = 400;
    QBasicTimer blinkTimer_;
};

} // namespace controls
