// A progress bar from 0 to 100 % with an optional percentage text in contrasting colours.
#pragma once

#include "controls/Colours.h"
#include "controls/FontDescription.h"

#include <QBasicTimer>
#include <QWidget>

namespace controls {

class PercentBar : public QWidget {
    Q_OBJECT
public:
    explicit PercentBar(QWidget* parent = nullptr);

    void SetPos(double value);
    void Step();
    void Reset();
    void SetVertical();
    void ShowText(bool show);
    void SetBarColour(int red, int green, int blue);
    void SetBarColour(const QColor& colour);
    void ResetBarColour();
    void SetRestColour(int red, int green, int blue);
    void SetRestColour(const QColor& colour);
    void ResetRestColour();
    void SetBarTextColour(int red, int green, int blue);
    void SetBarTextColour(const QColor& colour);
    void ResetBarTextColour();
    void SetRestTextColour(int red, int green, int blue);
    void SetRestTextColour(const QColor& colour);
    void ResetRestTextColour();
    void Repaint();
    void Paint(QPainter& surface);

    double position() const { return position_; }
    bool showsText() const { return showText_; }
    // "%.1f %%" of the position as painting shows it.
    QString text() const;

    // The owner's timer 1, whose ticks the self-advancing variants react to.
    void startTimer1(int milliseconds);
    void stopTimer1();
    bool isTimer1Running() const { return timer1_.isActive(); }
    int timer1Id() const { return timer1_.timerId(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // One tick of timer 1; the plain bar ignores it.
    virtual void onTimer1() {}

private:
    void positionChanged();

    bool horizontal_ = true;
    bool showText_ = false;
    double position_ = 0.0;
    OptionalColour barColour_;
    OptionalColour restColour_;
    OptionalColour barTextColour_;
    OptionalColour restTextColour_;
    QBasicTimer timer1_;
};

} // namespace controls
