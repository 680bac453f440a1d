// The wizard's button state word: which of Back, Next and Finish the sheet offers.
#pragma once

namespace wizard::WizardButtons {

inline constexpr int back = 1;
inline constexpr int next = 2;
// Takes Next's place.
inline constexpr int finish = 4;
// Finish in Next's place, but not pressable.
inline constexpr int disabledFinish = 8;

} // namespace wizard::WizardButtons
