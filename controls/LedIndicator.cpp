/*
 * Fills a widget with one of two colours, depending on on_, and marks a lit red or green lamp. The
 * colour setters and SetState() end in changed(), which repaints and informs assistive technology;
 * the blink timer flips on_ and only repaints. Paint() takes the colour from shownColour(), sorts
 * it with lampColour() and lets drawMark() add a tick or a cross. A colour that is not set follows
 * the palette's button colour.
 */
#include "controls/LedIndicator.h"

#include "controls/LedIndicatorAccessible.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <algorithm>

namespace controls {
namespace {

// The mark in black or white, whichever stands out more from the lamp's face.
QColor markColour(const QColor& face) {
    // Weights the channels by how bright they look: pure red gives 76 and gets a white mark, pure
    // green gives 149 and gets a black one.
    const int luminance = (299 * face.red() + 587 * face.green() + 114 * face.blue()) / 1000;
    return luminance > 128 ? QColor(Qt::black) : QColor(Qt::white);
}

void drawMark(QPainter& surface, const QRectF& area, LampColour colour, const QColor& face) {
    if (colour == LampColour::other)
        return;
    const auto at = [&](double x, double y) {
        return QPointF(area.left() + x * area.width(), area.top() + y * area.height());
    };
    QPainterPath path;
    if (colour == LampColour::green) {
        path.moveTo(at(0.2, 0.52));
        path.lineTo(at(0.42, 0.74));
        path.lineTo(at(0.8, 0.28));
    } else {
        path.moveTo(at(0.27, 0.27));
        path.lineTo(at(0.73, 0.73));
        path.moveTo(at(0.73, 0.27));
        path.lineTo(at(0.27, 0.73));
    }
    const double side = std::min(area.width(), area.height());
    surface.save();
    surface.setRenderHint(QPainter::Antialiasing);
    surface.setPen(QPen(markColour(face), std::max(1.5, side / 7.0), Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    surface.drawPath(path);
    surface.restore();
}

} // namespace

LampColour lampColour(const QColor& colour) {
    // Has to come before the hue test: a grey has hue -1, which would otherwise pass as red. Red
    // lies on both sides of hue 0, hence its two limits; yellow, at 60, is neither colour.
    if (colour.hsvSaturation() < 128 || colour.value() < 96)
        return LampColour::other;
    const int hue = colour.hsvHue();
    if (hue <= 20 || hue >= 340)
        return LampColour::red;
    if (hue >= 80 && hue <= 160)
        return LampColour::green;
    return LampColour::other;
}

LedIndicator::LedIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    useLedIndicatorAccessibility();
}

void LedIndicator::SetState(bool on) {
    // Ends blinking, since the next tick would flip the state just set.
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
    // A repeated call returns here, so it neither restarts the interval nor reports again.
    if (on == blinkTimer_.isActive())
        return;
    if (on)
        blinkTimer_.start(blinkInterval_, this);
    else
        blinkTimer_.stop();
    // on_ has not changed, so no repaint is needed, but the accessible text gains or loses its
    // blinking form.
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
    const QColor face = shownColour();
    surface.fillRect(rect(), face);
    // An unlit lamp shows no mark: a blinking one is marked only while lit.
    if (on_)
        drawMark(surface, QRectF(rect()), lampColour(face), face);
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
    // Repaint() and not changed(): a blinking lamp is named by its on-colour, so its name stays
    // the same and listeners need not be told at every tick.
    on_ = !on_;
    Repaint();
}

} // namespace controls
