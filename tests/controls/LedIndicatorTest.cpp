#include "controls/LedIndicator.h"
#include "controls/LedIndicatorAccessible.h"
#include "controls/StringLookup.h"
#include "support/Pixels.h"

#include <QAccessible>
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

namespace {
// Names as the string tables give them.
class LampNames : public ::testing::Test {
protected:
    void SetUp() override {
        controls::setStringLookup([](int id) {
            switch (id) {
            case controls::ledOffText:
                return QStringLiteral("off");
            case controls::ledRedText:
                return QStringLiteral("red");
            case controls::ledGreenText:
                return QStringLiteral("green");
            case controls::ledOnText:
                return QStringLiteral("on");
            case controls::ledBlinkingText:
                return QStringLiteral("%1 blinking");
            default:
                return QString();
            }
        });
    }
    void TearDown() override { controls::setStringLookup({}); }
    static QString heard(LedIndicator& led) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&led);
        return a ? a->text(QAccessible::Name) : QStringLiteral("<none>");
    }
};
} // namespace

TEST_F(LampNames, TheNameSaysWhatTheLampShows) {
    struct Case {
        const char* what;
        std::function<void(LedIndicator&)> act;
        const char* name;
    };
    const Case cases[] = {
        {"fresh, black", [](LedIndicator&) {}, "on"},
        {"red", [](LedIndicator& l) { l.SetOnColour(255, 0, 0); }, "red"},
        {"green", [](LedIndicator& l) { l.SetOnColour(0, 255, 0); }, "green"},
        {"green, then off",
         [](LedIndicator& l) {
             l.SetOnColour(0, 255, 0);
             l.SetState(false);
         },
         "off"},
        {"red, blinking",
         [](LedIndicator& l) {
             l.SetOnColour(255, 0, 0);
             l.Blink(true);
         },
         "red blinking"},
        {"blinking stopped in the off state",
         [](LedIndicator& l) {
             l.SetOnColour(255, 0, 0);
             l.SetState(false);
             l.Blink(true);
             l.Blink(false);
         },
         "off"},
        {"blinking stopped by SetState",
         [](LedIndicator& l) {
             l.SetOnColour(0, 255, 0);
             l.Blink(true);
             l.SetState(true);
         },
         "green"},
    };
    for (const Case& c : cases) {
        LedIndicator led;
        c.act(led);
        EXPECT_EQ(heard(led), QString::fromLatin1(c.name)) << c.what;
    }
    LedIndicator led;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&led);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Indicator);
}
