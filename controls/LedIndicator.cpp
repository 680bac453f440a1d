#include "controls/LedIndicator.h"

#include "controls/LedIndicatorAccessible.h"

#include <QPainter>
#include <QTimerEvent>

namespace controls {

LedIndicator::LedIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    useLedIndicatorAccessibility();
}

void LedIndicator::SetState(bool on) {
    blinkTimer_.stop();
    on_ = on;
    changed();
}

void LedIndicator::SetOnColour(int red, int green, int blue) {
    SetOnColour(QColor(red, green, blue));
}

void LedIndicator::SetOnColour(const QColor& colour) {
    onColour_ = colour;
    changed();
}

void LedIndicator::ResetOnColour() {
    onColour_.reset();
    changed();
}

void LedIndicator::SetOffColour(int red, int green, int blue) {
    SetOffColour(QColor(red, green, blue));
}

void LedIndicator::SetOffColour(const QColor& colour) {
    offColour_ = colour;
    changed();
}

void LedIndicator::ResetOffColour() {
    offColour_.reset();
    changed();
}

void LedIndicator::Blink(bool on) {
    if (on == blinkTimer_.isActive())
        return;
    if (on)
        blinkTimer_.start(blinkInterval_, this);
    else
        blinkTimer_.stop();
    reportLedChanged(*this);
}

void LedIndicator::SetBlinkInterval(int milliseconds) {
    blinkInterval_ = milliseconds;
    if (blinkTimer_.isActive())
        blinkTimer_.start(blinkInterval_, this);
}

void LedIndicator::Repaint() {
    update();
}

void LedIndicator::changed() {
    Repaint();
    reportLedChanged(*this);
}

QColor LedIndicator::onColour() const {
    return resolve(onColour_, *this, QPalette::Button);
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
