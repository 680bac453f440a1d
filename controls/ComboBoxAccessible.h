// What assistive technology hears of a list box (QComboBox): named by the label that names it,
// as the other fields are, with the chosen entry as its value. Qt on Linux names a list box by
// its chosen entry, so a screen reader said "9600" where the user sees "Baud rate:".
#pragma once

namespace controls {

// Once per program; later calls do nothing.
void useComboBoxAccessibility();

} // namespace controls
