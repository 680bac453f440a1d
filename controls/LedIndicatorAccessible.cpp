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
    // AT-SPI has no role for a lamp and reports Qt's Indicator as "unknown"; a status bar is
    // what screen readers announce as a state shown to the user.
    explicit LedIndicatorAccessible(LedIndicator* led)
        : QAccessibleWidget(led, QAccessible::StatusBar) {}

    // Named by what it stands for (its own name or the label that names it); what it shows
    // is its description. A lamp nobody named is known by what it shows.
    QString text(QAccessible::Text t) const override {
        const auto& led = *static_cast<const LedIndicator*>(widget());
        if (t == QAccessible::Name) {
            const QString meaning = QAccessibleWidget::text(t);
            return meaning.isEmpty() ? ledAccessibleName(led) : meaning;
        }
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty())
            return ledAccessibleName(led);
        return QAccessibleWidget::text(t);
    }
};

// The lamps of the pages are plain red or green; any other colour is only "on".
int colourText(const QColor& colour) {
    switch (lampColour(colour)) {
    case LampColour::red:
        return ledRedText;
    case LampColour::green:
        return ledGreenText;
    case LampColour::other:
        break;
    }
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
    for (const auto kind : {QAccessible::NameChanged, QAccessible::DescriptionChanged}) {
        QAccessibleEvent event(&led, kind);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace controls
