#include "controls/LedIndicator.h"
#include "tests/support/Pixels.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using controls::LedIndicator;

namespace {
QColor shown(LedIndicator& led) {
    const QImage image = testing_support::render(led);
    // The whole area is one colour.
    EXPECT_EQ(testing_support::countColour(image, image.pixel(0, 0)),
              image.width() * image.height());
    return image.pixel(0, 0);
}
} // namespace

TEST(LedIndicator, ColourFollowsStateAndColours) {
    struct Case {
        const char* what;
        std::function<void(LedIndicator&)> act;
        std::function<QColor(const LedIndicator&)> expected;
    };
    const auto face = [](const LedIndicator& l) {
        return l.palette().color(QPalette::Button);
    };
    const Case cases[] = {
        {"fresh", [](LedIndicator&) {},
         [](const LedIndicator&) {
             return QColor(0, 0, 0);
         }},
        {"red on", [](LedIndicator& l) { l.SetOnColour(255, 0, 0); },
         [](const LedIndicator&) {
             return QColor(255, 0, 0);
         }},
        {"red, then off",
         [](LedIndicator& l) {
             l.SetOnColour(255, 0, 0);
             l.SetState(false);
         },
         face},
        {"custom off",
         [](LedIndicator& l) {
             l.SetOffColour(QColor(0, 0, 255));
             l.SetState(false);
         },
         [](const LedIndicator&) {
             return QColor(0, 0, 255);
         }},
        {"on colour reset", [](LedIndicator& l) { l.ResetOnColour(); }, face},
    };
    for (const Case& c : cases) {
        LedIndicator led;
        led.resize(12, 8);
        c.act(led);
        EXPECT_EQ(shown(led), c.expected(led)) << c.what;
    }
}

TEST(LedIndicator, BlinkTogglesTheStateUntilSetStateStopsIt) {
    LedIndicator led;
    led.resize(10, 10);
    led.SetOnColour(0, 255, 0);
    led.SetBlinkInterval(15);
    led.Blink(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !led.state(); }, 5000));
    EXPECT_EQ(shown(led), led.palette().color(QPalette::Button));
    ASSERT_TRUE(QTest::qWaitFor([&] { return led.state(); }, 5000));
    EXPECT_EQ(shown(led), QColor(0, 255, 0));

    led.SetBlinkInterval(300);
    EXPECT_TRUE(led.isBlinking());
    EXPECT_EQ(led.blinkInterval(), 300);

    led.SetState(true);
    EXPECT_FALSE(led.isBlinking());
    EXPECT_TRUE(led.state());

    led.Blink(true);
    led.Blink(false);
    EXPECT_FALSE(led.isBlinking());
}
