// Progress bars that move by themselves on the owner's timer 1, as busy displays while the
// program waits for a module for an unknown time.
#pragma once

#include "controls/PercentBar.h"

namespace controls {

// +2 % per tick; stops its timer above 88 %, at 90 % when started from 0.
class PercentBarTo90 : public PercentBar {
    Q_OBJECT
public:
    using PercentBar::PercentBar;

protected:
    void onTimer1() override;
};

// +2 % per tick; above 99 % stops its timer and empties.
class PercentBarSweep : public PercentBar {
    Q_OBJECT
public:
    using PercentBar::PercentBar;

protected:
    void onTimer1() override;
};

// +1 % per tick; above 99 % stops its timer and empties.
class PercentBarSweepSlow : public PercentBar {
    Q_OBJECT
public:
    using PercentBar::PercentBar;

protected:
    void onTimer1() override;
};

} // namespace controls
