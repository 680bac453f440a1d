/*
 * Paints a bar filled in proportion to a position from 0 to 100, with the percentage written over
 * it. SetPos(), Step() and Reset() go through positionChanged(), which repaints and reports the
 * position to assistive technology, while the colour setters only repaint. Paint() splits the
 * widget into a filled and a remaining part and draws the text once for each. Ticks of timer1_ go
 * to onTimer1().
 */
#include "controls/PercentBar.h"

#include "controls/PercentBarAccessible.h"

#include <QPainter>
#include <QTimerEvent>
#include <algorithm>

namespace controls {

PercentBar::PercentBar(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the area before painting, so Paint() must cover the whole widget with its
    // two parts.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(FontDescription::defaultFont().toFont());
    usePercentBarAccessibility();
}

void PercentBar::SetPos(double value) {
    position_ = std::clamp(value, 0.0, 100.0);
    positionChanged();
}

void PercentBar::Step() {
    // The test comes before the addition, so 99.5 becomes 100.5 here; text() and Paint() cap it at
    // 100.
    if (position_ < 100.0)
        position_ += 1.0;
    positionChanged();
}

void PercentBar::Reset() {
    position_ = 0.0;
    positionChanged();
}

void PercentBar::SetVertical() {
    horizontal_ = false;
    Repaint();
}

void PercentBar::ShowText(bool show) {
    showText_ = show;
}

void PercentBar::SetBarColour(int red, int green, int blue) {
    SetBarColour(QColor(red, green, blue));
}
void PercentBar::SetBarColour(const QColor& colour) {
    barColour_ = colour;
    Repaint();
}
void PercentBar::ResetBarColour() {
    barColour_.reset();
    Repaint();
}
void PercentBar::SetRestColour(int red, int green, int blue) {
    SetRestColour(QColor(red, green, blue));
}
void PercentBar::SetRestColour(const QColor& colour) {
    restColour_ = colour;
    Repaint();
}
void PercentBar::ResetRestColour() {
    restColour_.reset();
    Repaint();
}
void PercentBar::SetBarTextColour(int red, int green, int blue) {
    SetBarTextColour(QColor(red, green, blue));
}
void PercentBar::SetBarTextColour(const QColor& colour) {
    barTextColour_ = colour;
    Repaint();
}
void PercentBar::ResetBarTextColour() {
    barTextColour_.reset();
    Repaint();
}
void PercentBar::SetRestTextColour(int red, int green, int blue) {
    SetRestTextColour(QColor(red, green, blue));
}
void PercentBar::SetRestTextColour(const QColor& colour) {
    restTextColour_ = colour;
    Repaint();
}
void PercentBar::ResetRestTextColour() {
    restTextColour_.reset();
    Repaint();
}

void PercentBar::Repaint() {
    update();
}

void PercentBar::positionChanged() {
    Repaint();
    reportPositionChanged(*this);
}

QString PercentBar::text() const {
    // The cap matters when the text is asked for after Step() and before the next paint.
    return QString::asprintf("%.1f %%", std::min(position_, 100.0));
}

void PercentBar::Paint(QPainter& surface) {
    // Step() may carry the position past 100; painting is where it is set back.
    position_ = std::min(position_, 100.0);
    const QRect all = rect();
    QRect filled;
    QRect rest;
    if (horizontal_) {
        // The cast rounds down and the rest takes what is left, so the parts meet without gap or
        // overlap: 200 pixels at 33.3 give 66 and 134.
        const int w = static_cast<int>(all.width() * position_ / 100.0);
        filled = QRect(0, 0, w, all.height());
        rest = QRect(w, 0, all.width() - w, all.height());
    } else {
        const int h = static_cast<int>(all.height() * position_ / 100.0);
        // A vertical bar grows from the bottom, while y counts from the top.
        filled = QRect(0, all.height() - h, all.width(), h);
        rest = QRect(0, 0, all.width(), all.height() - h);
    }
    surface.fillRect(filled, resolve(barColour_, *this, QPalette::Highlight));
    surface.fillRect(rest, resolve(restColour_, *this, QPalette::Button));
    if (!showText_)
        return;
    // A custom fill whose text colour was never set keeps the palette's text colour, which
    // at least stays readable on the palette's own fill.
    const QColor barText = barColour_ ? resolve(barTextColour_, *this, QPalette::HighlightedText)
                                      : palette().color(QPalette::HighlightedText);
    // A text colour counts only together with its own fill colour: set alone, it is stored but the
    // palette's is drawn.
    const QColor restText = restColour_ ? resolve(restTextColour_, *this, QPalette::ButtonText)
                                        : palette().color(QPalette::ButtonText);
    const QString label = text();
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    surface.setFont(font());
    // Both passes lay the label out in the whole widget and differ only in clip and pen, so a
    // character lying across the border changes colour exactly there.
    surface.save();
    surface.setClipRect(filled);
    surface.setPen(barText);
    surface.drawText(all, flags, label);
    surface.restore();
    surface.save();
    surface.setClipRect(rest);
    surface.setPen(restText);
    surface.drawText(all, flags, label);
    surface.restore();
}

void PercentBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
}

void PercentBar::startTimer1(int milliseconds) {
    // Starting it again while it runs replaces the old interval.
    timer1_.start(milliseconds, this);
}

void PercentBar::stopTimer1() {
    timer1_.stop();
}

void PercentBar::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer1_.timerId() && timer1_.isActive())
        onTimer1();
    else
        QWidget::timerEvent(event);
}

} // namespace controls
