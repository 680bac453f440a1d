// What assistive technology hears of a PercentBar: a progress bar whose value is its position,
// read out as the percentage the bar shows.
#pragma once

namespace controls {

class PercentBar;

// Once per program; later calls do nothing.
void usePercentBarAccessibility();
// The bar's position has changed; whoever listens hears the new value.
void reportPositionChanged(PercentBar& bar);

} // namespace controls
