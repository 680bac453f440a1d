/*
 * Renders percent bars off screen and counts pixels to check fill, colours and text, then drives
 * the self-advancing kinds through their timer events. Colour tests set a fixed size first,
 * because the expected counts follow from it. Stepping tests mostly deliver ticks by hand, so that
 * the position after an exact number of them can be compared; one lets the real timer run to the
 * end.
 */
#include "controls/PercentBar.h"
#include "controls/SelfAdvancingBars.h"
#include "support/Pixels.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimerEvent>
#include <gtest/gtest.h>

using controls::PercentBar;
using testing_support::countColour;
using testing_support::render;

namespace {
const QColor barRed(200, 0, 0);
const QColor restWhite(255, 255, 255);

void colourBar(PercentBar& bar) {
    bar.SetBarColour(barRed);
    bar.SetRestColour(restWhite);
}

// Delivers one tick of the owner's timer 1, as the running timer would.
void tick(PercentBar& bar) {
    // The event carries the bar's own timer id, so the timer must have been started first.
    // sendEvent returns after the bar has handled it, so the position can be read at once.
    QTimerEvent event(bar.timer1Id());
    QCoreApplication::sendEvent(&bar, &event);
}
} // namespace

TEST(PercentBar, FillSpansTheTruncatedShareOfTheWidthOrHeight) {
    struct Case {
        double pos;
        bool vertical;
        int filled; // pixels of the 203 x 51 control
    };
    const Case cases[] = {{0, false, 0},      {25, false, 50},   {50.5, false, 102},
                          {99.9, false, 202}, {100, false, 203}, {150, false, 203},
                          {-5, false, 0},     {50, true, 25},    {33.3, true, 16}};
    for (const Case& c : cases) {
        PercentBar bar;
        bar.resize(203, 51);
        colourBar(bar);
        if (c.vertical)
            bar.SetVertical();
        bar.SetPos(c.pos);
        const QImage image = render(bar);
        const int across = c.vertical ? 203 : 51;
        // The share is cut down to whole pixels, not rounded: 25 % of 203 is 50.75, so 50 columns
        // of 51 pixels are red, 2550 in all. Upright, 33.3 % of 51 is 16.98, so 16 rows of 203.
        // Positions below 0 or above 100 paint as an empty or a full bar.
        EXPECT_EQ(countColour(image, barRed), c.filled * across) << c.pos;
        if (c.vertical && c.filled > 0) {
            // Row 50 is the last of the 51 rows.
            EXPECT_EQ(QColor(image.pixel(0, 50)), barRed) << "fills from the bottom";
            EXPECT_EQ(QColor(image.pixel(0, 0)), restWhite);
        } else if (c.filled > 0) {
            EXPECT_EQ(QColor(image.pixel(0, 0)), barRed) << "fills from the left";
        }
    }
}

TEST(PercentBar, DefaultColoursComeFromThePalette) {
    PercentBar bar;
    bar.resize(100, 10);
    bar.SetPos(50);
    const QImage image = render(bar);
    // At 50 the fill ends at column 50 of 100, so column 10 lies in the bar and column 90 in the
    // rest.
    EXPECT_EQ(QColor(image.pixel(10, 5)), bar.palette().color(QPalette::Highlight));
    EXPECT_EQ(QColor(image.pixel(90, 5)), bar.palette().color(QPalette::Button));
}

TEST(PercentBar, TextShowsOneDecimalAndStopsAt100) {
    PercentBar bar;
    bar.SetPos(150);
    EXPECT_EQ(bar.text(), "100.0 %");
    bar.SetPos(42.24);
    EXPECT_EQ(bar.text(), "42.2 %");
    bar.SetPos(99.5);
    // A step adds 1 even across the end, 99.5 to 100.5; painting then brings the stored position
    // back to 100, and a step from there no longer moves it.
    bar.Step();
    EXPECT_DOUBLE_EQ(bar.position(), 100.5);
    bar.resize(50, 10);
    render(bar);
    EXPECT_DOUBLE_EQ(bar.position(), 100.0) << "painting sets the position back";
    bar.Step();
    EXPECT_DOUBLE_EQ(bar.position(), 100.0);
    bar.Reset();
    EXPECT_DOUBLE_EQ(bar.position(), 0.0);
}

TEST(PercentBar, TextColourOverEachPartFollowsThatPartsFill) {
    const QColor green(0, 160, 0);
    const QColor yellow(250, 250, 0);
    struct Case {
        bool customFill;
        QColor expectedBarText;
        QColor expectedRestText;
    };
    for (bool customFill : {false, true}) {
        PercentBar bar;
        bar.resize(240, 60);
        QFont f = bar.font();
        // The text has to be big enough to reach into both halves, as each half is searched for
        // its own text colour.
        f.setPixelSize(40);
        bar.setFont(f);
        if (customFill)
            colourBar(bar);
        bar.SetBarTextColour(green);
        bar.SetRestTextColour(yellow);
        bar.ShowText(true);
        bar.SetPos(50);
        const QImage image = render(bar);
        // At 50 the fill of a 240-pixel bar ends at 120, so these two rectangles are exactly the
        // filled part and the rest.
        const QRect left(0, 0, 120, 60), right(120, 0, 120, 60);
        // The text colours are set in both rounds but count only when the fill colours are set
        // too; otherwise the palette's text colours are used.
        const QColor barText = customFill ? green : bar.palette().color(QPalette::HighlightedText);
        const QColor restText = customFill ? yellow : bar.palette().color(QPalette::ButtonText);
        EXPECT_GT(countColour(image, barText, left), 0) << customFill;
        EXPECT_GT(countColour(image, restText, right), 0) << customFill;
        if (!customFill) {
            EXPECT_EQ(countColour(image, green), 0) << "a text colour needs a fill colour";
            EXPECT_EQ(countColour(image, yellow), 0);
        }
    }
}

TEST(PercentBar, ShowTextAloneDoesNotRepaintButTheNextPaintShowsIt) {
    PercentBar bar;
    bar.resize(120, 30);
    colourBar(bar);
    bar.SetPos(0);
    // At position 0 nothing is filled, so all 120 x 30 = 3600 pixels have the rest colour, and
    // text drawn over them can only lower the count.
    const int before = countColour(render(bar), restWhite);
    bar.ShowText(true);
    EXPECT_LT(countColour(render(bar), restWhite), before);
}

TEST(SelfAdvancingBars, TickCountsUntilTheyStop) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<PercentBar>()> make;
        int ticks;
        // Checking one tick early pins both the step and the end. To90 moves by 2: 44 ticks give
        // 88, the 45th gives 90 and it stops there. Sweep also moves by 2, but its 50th tick takes
        // it from 98 to 0; SweepSlow moves by 1 and goes from 99 to 0.
        double before; // position after ticks - 1
        double after;  // position once stopped
    };
    const Case cases[] = {
        {"To90", [] { return std::make_unique<controls::PercentBarTo90>(); }, 45, 88, 90},
        {"Sweep", [] { return std::make_unique<controls::PercentBarSweep>(); }, 50, 98, 0},
        {"SweepSlow", [] { return std::make_unique<controls::PercentBarSweepSlow>(); }, 100, 99, 0},
    };
    for (const Case& c : cases) {
        auto bar = c.make();
        // An hour's interval keeps the real timer from adding ticks of its own, yet the timer has
        // to run: tick() needs its id and the stop is checked on it.
        bar->startTimer1(60 * 60 * 1000); // ticks are delivered by hand below
        for (int i = 0; i < c.ticks - 1; ++i)
            tick(*bar);
        EXPECT_TRUE(bar->isTimer1Running()) << c.name;
        EXPECT_DOUBLE_EQ(bar->position(), c.before) << c.name;
        tick(*bar);
        EXPECT_FALSE(bar->isTimer1Running()) << c.name;
        EXPECT_DOUBLE_EQ(bar->position(), c.after) << c.name;
    }
}

TEST(SelfAdvancingBars, RunOnTheirRealTimerAndIgnoreOtherTimers) {
    controls::PercentBarTo90 bar;
    bar.startTimer1(1);
    // qWaitFor keeps the event loop running, without which no timer event would arrive; 20 s is
    // only the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.isTimer1Running(); }, 20000));
    EXPECT_DOUBLE_EQ(bar.position(), 90.0);

    controls::PercentBar plain;
    plain.startTimer1(3600 * 1000);
    tick(plain);
    EXPECT_DOUBLE_EQ(plain.position(), 0.0) << "the plain bar does not advance";

    controls::PercentBarSweep sweep;
    sweep.startTimer1(3600 * 1000);
    // An id other than the bar's own must leave the position alone.
    QTimerEvent other(sweep.timer1Id() + 1000);
    QCoreApplication::sendEvent(&sweep, &other);
    EXPECT_DOUBLE_EQ(sweep.position(), 0.0);
}
