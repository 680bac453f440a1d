// The wizard's button state word: which of Back, Next and Finish the sheet offers.
#pragma once

namespace wizard::WizardButtons {

inline constexpr int Back = 1;
inline constexpr int Next = 2;
// Takes Next's place.
inline constexpr int Finish = 4;
// Finish in Next's place, but not pressable.
inline constexpr int DisabledFinish = 8;

} // namespace wizard::WizardButtons
