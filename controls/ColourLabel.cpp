/*
 * Draws a static text with its own background, text colour, font and margin, and can blink it. The
 * colour, margin and font setters store state and ask for a repaint; paintEvent() builds the
 * picture from that state, with textFlags() turning alignment, wrapping and text into drawing
 * flags. Font setters edit one description, from which rebuildFont() makes the real font. While
 * the blink timer runs, timerEvent() flips the phase that paintEvent() reads.
 */
#include "controls/ColourLabel.h"

#include "controls/StringLookup.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

namespace controls {

ColourLabel::ColourLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetDefaultFont();
}

void ColourLabel::takeOver(const QWidget& placeholder, ColourLabel& label) {
    if (const auto* plain = qobject_cast<const QLabel*>(&placeholder)) {
        label.setAlignment(plain->alignment());
        label.setWordWrap(plain->wordWrap());
        label.setText(plain->text());
    }
    // A page that attaches a layout's label then gives it the default font itself.
    label.SetFontLike(placeholder.font());
}

void ColourLabel::SetBkColor(int red, int green, int blue) {
    SetBkColor(QColor(red, green, blue));
}

void ColourLabel::SetBkColor(const QColor& colour) {
    background_ = colour;
    update();
}

void ColourLabel::ResetBkColor() {
    background_.reset();
    update();
}

void ColourLabel::SetTransparent(bool transparent) {
    transparent_ = transparent;
    // With this attribute set, Qt leaves the area as it is and paintEvent() must fill it; a
    // transparent label paints no background, so it needs Qt to draw what lies behind.
    setAttribute(Qt::WA_OpaquePaintEvent, !transparent);
    update();
}

void ColourLabel::SetTextColor(int red, int green, int blue) {
    SetTextColor(QColor(red, green, blue));
}

void ColourLabel::SetTextColor(const QColor& colour) {
    textColour_ = colour;
    update();
}

void ColourLabel::ResetTextColor() {
    textColour_.reset();
    update();
}

void ColourLabel::SetFontName(const QString& face, int charset) {
    font_.face = face.left(31);
    font_.charset = charset;
    rebuildFont();
}

void ColourLabel::SetFontSize(int points) {
    const QScreen* s = screen();
    // A point is 1/72 inch, and the cast drops the fraction: at 96 dpi, 9 points are 12 pixels and
    // 10 points are 13 (from 13.33).
    const double dpi = s ? s->logicalDotsPerInchY() : 96.0;
    font_.height = static_cast<int>(points * dpi / 72.0);
    rebuildFont();
}

void ColourLabel::SetBold(bool bold) {
    font_.weight = bold ? 700 : 400;
    rebuildFont();
}

void ColourLabel::SetItalic(bool italic) {
    font_.italic = italic;
    rebuildFont();
}

void ColourLabel::SetUnderline(bool underline) {
    font_.underline = underline;
    rebuildFont();
}

void ColourLabel::SetDefaultFont() {
    font_ = FontDescription::defaultFont();
    rebuildFont();
}

void ColourLabel::SetFontLike(const QFont& font) {
    // Starting from an empty description drops italics, underline and charset set earlier.
    // QFontInfo gives a pixel size even for a font set in points, where QFont::pixelSize() would
    // return -1.
    font_ = FontDescription{};
    font_.face = font.family();
    font_.height = QFontInfo(font).pixelSize();
    font_.weight = font.weight();
    rebuildFont();
}

void ColourLabel::SetText(int stringId) {
    SetText(lookupString(stringId));
}

void ColourLabel::SetText(const QString& text) {
    setText(text);
    update();
}

void ColourLabel::SetMargin(int pixels) {
    margin_ = pixels;
    update();
}

void ColourLabel::Blink(bool on) {
    if (on) {
        // A transparent label cannot erase the text it hides, so it never blinks.
        if (blinkTimer_.isActive() || transparent_)
            return;
        blinkTimer_.start(blinkInterval_, this);
    } else {
        blinkTimer_.stop();
    }
    update();
}

void ColourLabel::SetBlinkInterval(int milliseconds) {
    blinkInterval_ = milliseconds;
    if (blinkTimer_.isActive())
        blinkTimer_.start(blinkInterval_, this);
}

void ColourLabel::Show(bool show) {
    setVisible(show);
}

void ColourLabel::rebuildFont() {
    // Replaces the widget's whole font, so one put on the label with setFont() lasts only until
    // the next font setter.
    setFont(font_.toFont());
    update();
}

// Centred and right-aligned text wraps whatever wordWrap() says. Vertical centring needs a text
// without line breaks and turns wrapping off: "Ready" with AlignCenter becomes one centred line,
// while "A\nB" starts at the top.
int ColourLabel::textFlags() const {
    const Qt::Alignment a = alignment();
    int flags = Qt::TextExpandTabs;
    if (a & Qt::AlignHCenter)
        flags |= Qt::AlignHCenter | Qt::TextWordWrap;
    else if (a & Qt::AlignRight)
        flags |= Qt::AlignRight | Qt::TextWordWrap;
    else if (!wordWrap())
        flags |= Qt::AlignLeft;
    else
        flags |= Qt::AlignLeft | Qt::TextWordWrap;
    // Texts here break lines with "\n" as well as with CR LF, so either counts as a break.
    if ((a & Qt::AlignVCenter) && !text().contains(QLatin1Char('\n')))
        flags = (flags & ~Qt::TextWordWrap) | Qt::AlignVCenter | Qt::TextSingleLine;
    else
        flags |= Qt::AlignTop;
    return flags;
}

void ColourLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!transparent_)
        painter.fillRect(rect(), resolve(background_, *this, QPalette::Button));
    // Once the timer is stopped the text shows, whatever phase it stopped in.
    if (blinkTimer_.isActive() && !phaseVisible_)
        return;
    const int flags = textFlags();
    QRect area = rect();
    // The margin shifts the text away from the edge it is aligned to; centred text ignores it.
    if (flags & Qt::AlignRight)
        area.translate(-margin_, 0);
    else if (!(flags & Qt::AlignHCenter))
        area.translate(margin_, 0);
    painter.setPen(resolve(textColour_, *this, QPalette::ButtonText));
    painter.setFont(font());
    painter.drawText(area, flags, text());
}

void ColourLabel::timerEvent(QTimerEvent* event) {
    if (event->timerId() != blinkTimer_.timerId()) {
        QLabel::timerEvent(event);
        return;
    }
    phaseVisible_ = !phaseVisible_;
    update();
}

} // namespace controls
