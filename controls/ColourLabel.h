// A static text that paints itself: own colours and font, a margin, transparency, blinking.
#pragma once

#include "controls/Colours.h"
#include "controls/FontDescription.h"

#include <QBasicTimer>
#include <QLabel>

namespace controls {

class ColourLabel : public QLabel {
    Q_OBJECT
public:
    // A label made by the control itself: left-aligned, wrapped, with the default font.
    explicit ColourLabel(QWidget* parent = nullptr);

    // Copies text, alignment and wrapping of a layout's QLabel that this label replaces.
    static void takeOver(const QWidget& placeholder, ColourLabel& label);

    void SetBkColor(int red, int green, int blue);
    void SetBkColor(const QColor& colour);
    void ResetBkColor();
    void SetTransparent(bool transparent);
    void SetTextColor(int red, int green, int blue);
    void SetTextColor(const QColor& colour);
    void ResetTextColor();
    void SetFontName(const QString& face, int charset = 0);
    void SetFontSize(int points);
    void SetBold(bool bold);
    void SetItalic(bool italic);
    void SetUnderline(bool underline);
    void SetDefaultFont();
    // The face, size and weight of `font`, so that a value matches the text beside it.
    void SetFontLike(const QFont& font);
    void SetText(int stringId);
    void SetText(const QString& text);
    void SetMargin(int pixels);
    void Blink(bool on);
    void SetBlinkInterval(int milliseconds);
    void Show(bool show);

    bool isBlinking() const { return blinkTimer_.isActive(); }
    bool blinkPhaseVisible() const { return phaseVisible_; }
    int blinkInterval() const { return blinkInterval_; }
    const FontDescription& fontDescription() const { return font_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void rebuildFont();
    int textFlags() const;

    OptionalColour background_;
    OptionalColour textColour_;
    FontDescription font_;
    int margin_ = 0;
    bool transparent_ = false;
    bool phaseVisible_ = true;
    int blinkInterval_ = 400;
    QBasicTimer blinkTimer_;
};

} // namespace controls
