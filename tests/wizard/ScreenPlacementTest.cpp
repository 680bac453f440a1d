// Where a stored frame goes on a desktop of given screens.
#include "wizard/ScreenPlacement.h"

#include <gtest/gtest.h>
#include <vector>

using wizard::placeOnScreens;

// The frame is 380 by 420, so on the first screen the furthest whole place is 1280 - 380 = 900
// across and 1024 - 420 = 604 down. On the second it is 1280 + 1920 - 380 = 2820 across, on the
// third 800 - 380 = 420 across and 1024 + 600 - 420 = 1204 down. From (1000, 1700) the third
// screen is 200 across and 76 down away, the second 500.
TEST(ScreenPlacement, AFrameOffEveryScreenComesOntoTheNearestWholeAndKeepsItsSize) {
    const QRect single(0, 0, 1280, 1024);
    // A second screen right of the first, taller, and a third below the first.
    const std::vector<QRect> three = {single, QRect(1280, 0, 1920, 1200), QRect(0, 1024, 800, 600)};
    const QSize size(380, 420);
    struct Case {
        const char* what;
        std::vector<QRect> screens;
        QPoint stored;
        QPoint placed;
    };
    const Case cases[] = {
        {"far right and below", {single}, {5000, 4000}, {900, 604}},
        {"far left", {single}, {-3000, 100}, {0, 100}},
        {"above", {single}, {200, -2000}, {200, 0}},
        {"partly on the screen stays", {single}, {1200, 1000}, {1200, 1000}},
        {"one pixel off the left edge stays", {single}, {-1, 200}, {-1, 200}},
        {"wholly on the screen stays", {single}, {60, 70}, {60, 70}},
        {"just past the right edge", {single}, {1280, 10}, {900, 10}},
        {"right of the second screen", three, {5000, 100}, {2820, 100}},
        {"below the third screen", three, {100, 9000}, {100, 1204}},
        {"nearer the third screen's corner", three, {1000, 1700}, {420, 1204}},
        {"no screens at all", {}, {5000, 4000}, {5000, 4000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeOnScreens(QRect(c.stored, size), c.screens), c.placed) << c.what;
}

// Fitting the far edges would give 300 - 380 = -80 and 200 - 420 = -220; the top left corner must
// win.
TEST(ScreenPlacement, AFrameLargerThanTheScreenStartsAtItsTopLeft) {
    const std::vector<QRect> small = {QRect(0, 0, 300, 200)};
    EXPECT_EQ(placeOnScreens(QRect(QPoint(5000, 4000), QSize(380, 420)), small), QPoint(0, 0));
}
