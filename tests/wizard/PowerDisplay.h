// What a power page shows: its lamps, label, progress bar and time-out, as one comparable value.
#pragma once

#include "controls/ControlId.h"
#include "controls/LedIndicator.h"
#include "controls/PercentBar.h"
#include "wizard/PowerPage.h"

#include <gtest/gtest.h>
#include <ostream>

namespace wizard_tests {

// The members stand in the order in which shown() fills them and in which waitingForPower and
// moduleStarting list their values. All are bool, so a member added or moved without changing
// those three would still compile and compare the wrong things.
struct PowerDisplay {
    bool redOn, redBlinking, greenOn, labelShown, barShown, progressRunning, timeoutRunning;
    bool operator==(const PowerDisplay&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PowerDisplay& d) {
    return out << "red " << d.redOn << " blinking " << d.redBlinking << " green " << d.greenOn
               << " label " << d.labelShown << " bar " << d.barShown << " progress "
               << d.progressRunning << " time-out " << d.timeoutRunning;
}

inline const PowerDisplay waitingForPower{true, true, false, false, false, false, false};
inline const PowerDisplay moduleStarting{false, false, true, true, true, true, true};

// A control that is missing or of another type is recorded as a failure, and the all-false value
// returned then equals neither constant, as both have a lamp on.
inline PowerDisplay shown(const wizard::PowerPage& page) {
    using wizard::PowerPage;
    const auto find = [&](int id) {
        return page.findChild<QWidget*>(controls::controlName(id));
    };
    auto* red = qobject_cast<controls::LedIndicator*>(find(PowerPage::waitingLed));
    auto* green = qobject_cast<controls::LedIndicator*>(find(PowerPage::activeLed));
    auto* bar = qobject_cast<controls::PercentBar*>(find(PowerPage::progressBar));
    QWidget* label = find(PowerPage::startingLabel);
    EXPECT_TRUE(red && green && bar && label);
    if (!(red && green && bar && label))
        return {};
    // isVisible() also needs the page itself to be visible, so label and bar read false once the
    // wizard has moved to another page.
    return {red->state(),     red->isBlinking(),      green->state(),         label->isVisible(),
            bar->isVisible(), bar->isTimer1Running(), page.isTimeoutRunning()};
}

// Gives -1 without a bar, so a wait for progress above 0 fails rather than passes.
inline double progress(const wizard::PowerPage& page) {
    const auto* bar = page.findChild<controls::PercentBar*>(
        controls::controlName(wizard::PowerPage::progressBar));
    return bar ? bar->position() : -1;
}

} // namespace wizard_tests
