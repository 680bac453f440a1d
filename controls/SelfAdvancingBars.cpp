/*
 * Each tick advances the bar through SetPos, then reads the position back to decide whether the
 * timer stops and, in the sweeping bars, whether they empty.
 */
#include "controls/SelfAdvancingBars.h"

namespace controls {

void PercentBarTo90::onTimer1() {
    SetPos(position() + 2.0);
    if (position() > 88.0)
        stopTimer1();
}

void PercentBarSweep::onTimer1() {
    SetPos(position() + 2.0);
    if (position() > 99.0) {
        stopTimer1();
        Reset();
    }
}

void PercentBarSweepSlow::onTimer1() {
    SetPos(position() + 1.0);
    if (position() > 99.0) {
        stopTimer1();
        Reset();
    }
}

} // namespace controls
