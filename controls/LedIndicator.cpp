#include "controls/LedIndicator.h"

#include <QPainter>
#include <QTimerEvent>

namespace controls {

LedIndicator::LedIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LedIndicator::SetState(bool on) {
    blinkTimer_.stop();
    on_ = on;
    Repaint();
}

void LedIndicator::SetOnColour(int red, int green, int blue) {
    SetOnColour(QColor(red, green, blue));
}

void LedIndicator::SetOnColour(const QColor& colour) {
    onColour_ = colour;
    Repaint();
}

void LedIndicator::ResetOnColour() {
    onColour_.reset();
    Repaint();
}

void LedIndicator::SetOffColour(int red, int green, int blue) {
    SetOffColour(QColor(red, green, blue));
}

void LedIndicator::SetOffColour(const QColor& colour) {
    offColour_ = colour;
    Repaint();
}

void LedIndicator::ResetOffColour() {
    offColour_.reset();
    Repaint();
}

void LedIndicator::Blink(bool on) {
    if (!on)
        blinkTimer_.stop();
    else if (!blinkTimer_.isActive())
        blinkTimer_.start(blinkInterval_, this);
}

void LedIndicator::SetBlinkInterval(int milliseconds) {
    blinkInterval_ = milliseconds;
    if (blinkTimer_.isActive())
        blinkTimer_.start(blinkInterval_, this);
}

void LedIndicator::Repaint() {
    update();
}

QColor LedIndicator::shownColour() const {
    return resolve(on_ ? onColour_ : offColour_, *this, QPalette::Button);
}

void LedIndicator::Paint(QPainter& surface) {
    surface.fillRect(rect(), shownColour());
}

void LedIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
}

void LedIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blinkTimer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    on_ = !on_;
    Repaint();
}

} // namespace controls
