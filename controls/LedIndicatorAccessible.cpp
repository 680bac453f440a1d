#include "controls/LedIndicatorAccessible.h"

#include "controls/AccessibleFactory.h"
#include "controls/LedIndicator.h"
#include "controls/StringLookup.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace controls {
namespace {

class LedIndicatorAccessible final : public QAccessibleWidget {
public:
    explicit LedIndicatorAccessible(LedIndicator* led)
        : QAccessibleWidget(led, QAccessible::Indicator) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return ledAccessibleName(*static_cast<const LedIndicator*>(widget()));
        return QAccessibleWidget::text(t);
    }
};

// The lamps of the pages are plain red or green; any other colour is only "on".
int colourText(const QColor& colour) {
    if (colour.hsvSaturation() < 128 || colour.value() < 96)
        return ledOnText;
    const int hue = colour.hsvHue();
    if (hue <= 20 || hue >= 340)
        return ledRedText;
    if (hue >= 80 && hue <= 160)
        return ledGreenText;
    return ledOnText;
}

} // namespace

void useLedIndicatorAccessibility() {
    installAccessibleFactory<LedIndicator, LedIndicatorAccessible>();
}

QString ledAccessibleName(const LedIndicator& led) {
    // A blinking lamp is named by its lit colour and keeps its name while it blinks.
    if (led.isBlinking())
        return lookupString(ledBlinkingText).arg(lookupString(colourText(led.onColour())));
    return lookupString(led.state() ? colourText(led.shownColour()) : ledOffText);
}

void reportLedChanged(LedIndicator& led) {
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(&led, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace controls
