// What assistive technology hears of a sheet beyond its widgets: while the sheet is busy (the
// wait cursor over it), the window says so, and a screen reader knows to wait.
#pragma once

namespace wizard {

class ConfigSheet;

// Once per program, before the first sheet is asked for; later calls do nothing.
void useSheetAccessibility();
// The sheet's busy flag has changed; whoever listens hears the new state.
void reportBusyChanged(ConfigSheet& sheet);

} // namespace wizard
