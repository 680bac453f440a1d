// What assistive technology hears of a LedIndicator: a status named by what it stands for (its
// accessible name or the label whose buddy it is), described by what it shows (off, a red or a
// green lamp, blinking), since its colour is all it says.
#pragma once

#include <QString>

namespace controls {

class LedIndicator;

// String ids of the names.
inline constexpr int ledOffText = 340;
inline constexpr int ledRedText = 341;
inline constexpr int ledGreenText = 342;
inline constexpr int ledOnText = 343;
inline constexpr int ledBlinkingText = 344; // "%1, blinking"

// Once per program; later calls do nothing.
void useLedIndicatorAccessibility();
// What the lamp shows now: its description, and its name while nothing names it.
QString ledAccessibleName(const LedIndicator& led);
// What the lamp shows has changed; whoever listens hears its new name and description.
void reportLedChanged(LedIndicator& led);

} // namespace controls
