/*
 * Checks a LedIndicator in two ways: by the pixels it paints and by what Qt's accessibility layer
 * says about it. The picture helpers take the top left pixel as the face colour and look for a
 * tick or a cross at fixed fractions of the lamp's size. The tables give each row a new lamp,
 * apply the row's action and compare the result. Tests that check spoken names run in a fixture
 * that installs a string lookup, since the words for colours and states come from there.
 */
#include "controls/LedIndicator.h"
#include "controls/LedIndicatorAccessible.h"
#include "controls/StringLookup.h"
#include "support/Pixels.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using controls::LedIndicator;

namespace {
// Takes the corner pixel as the lamp's colour, after checking that at least half the picture has
// it: 48 of the 96 pixels of a 12 x 8 lamp.
QColor shown(LedIndicator& led) {
    const QImage image = testing_support::render(led);
    // The face fills the lamp but for a mark inside it, which keeps off the edge.
    EXPECT_GE(testing_support::countColour(image, image.pixel(0, 0)) * 2,
              image.width() * image.height());
    return image.pixel(0, 0);
}

// Whether the lamp's pixel at this fraction of its size stands out from its face.
bool markedAt(const QImage& image, double x, double y) {
    const QColor face = image.pixel(0, 0);
    const QColor here = image.pixel(int(x * image.width()), int(y * image.height()));
    return std::abs(here.red() - face.red()) + std::abs(here.green() - face.green()) +
               std::abs(here.blue() - face.blue()) >
           150;
}

enum class Mark { none, tick, cross };

Mark markOf(LedIndicator& led) {
    const QImage image = testing_support::render(led);
    // The cross reaches the four corners of its square; the tick never comes near two of them.
    const bool crossed = markedAt(image, 0.5, 0.5) && markedAt(image, 0.3, 0.3) &&
                         markedAt(image, 0.7, 0.3) && markedAt(image, 0.3, 0.7) &&
                         markedAt(image, 0.7, 0.7);
    // Samples the tick's left end, its bend and its right end. The two corners that must be bare
    // are ones a cross has to reach, so no picture can pass both tests.
    const bool ticked = markedAt(image, 0.23, 0.55) && markedAt(image, 0.42, 0.72) &&
                        markedAt(image, 0.78, 0.31) && !markedAt(image, 0.3, 0.3) &&
                        !markedAt(image, 0.7, 0.7);
    if (crossed)
        return Mark::cross;
    if (ticked)
        return Mark::tick;
    // Before answering none, the whole picture must have one colour; otherwise a half-drawn or
    // misplaced mark would pass as no mark.
    EXPECT_EQ(testing_support::countColour(image, image.pixel(0, 0)),
              image.width() * image.height())
        << "neither a tick nor a cross, nor a plain face";
    return Mark::none;
}
} // namespace

TEST(LedIndicator, ColourFollowsStateAndColours) {
    struct Case {
        const char* what;
        std::function<void(LedIndicator&)> act;
        std::function<QColor(const LedIndicator&)> expected;
    };
    // A lamp that is off without an off colour shows its palette's Button colour. It is read from
    // the lamp under test, so the check holds under any theme.
    const auto face = [](const LedIndicator& l) {
        return l.palette().color(QPalette::Button);
    };
    // A fresh lamp is on and black. In the last row the lamp is still on, but with its on colour
    // reset it shows the same face as one that is off.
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

// A blinking lamp shows its mark while lit and a plain face while dark.
TEST(LedIndicator, BlinkTogglesTheStateUntilSetStateStopsIt) {
    LedIndicator led;
    led.resize(28, 28);
    led.SetOnColour(0, 255, 0);
    led.SetBlinkInterval(15);
    led.Blink(true);
    // The lamp starts lit, so the dark phase is awaited first and the lit one after it. The wait
    // runs the event loop that the blink timer needs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !led.state(); }, 5000));
    EXPECT_EQ(shown(led), led.palette().color(QPalette::Button));
    EXPECT_EQ(markOf(led), Mark::none);
    ASSERT_TRUE(QTest::qWaitFor([&] { return led.state(); }, 5000));
    EXPECT_EQ(shown(led), QColor(0, 255, 0));
    EXPECT_EQ(markOf(led), Mark::tick);

    // The blinking must survive a change of interval.
    led.SetBlinkInterval(300);
    EXPECT_TRUE(led.isBlinking());
    EXPECT_EQ(led.blinkInterval(), 300);

    // SetState ends the blinking and settles the state in one call; Blink(false) further down ends
    // it without naming a state.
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
    // The lookup is shared by the whole process, so it is set before each test and removed in
    // TearDown, which googletest also runs after a failed assertion.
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
                // The lamp's colour name goes in for %1: "red" becomes "red blinking".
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
    // Off comes before colour: a green lamp that is off is heard as "off". A lit lamp that is
    // neither red nor green, as the fresh black one, is just "on". Starting and stopping the
    // blinking leaves a lamp that was off still off.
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
    // AT-SPI reports an Indicator as "unknown"; a status bar is read out as a state.
    EXPECT_EQ(a->role(), QAccessible::StatusBar);
}

TEST_F(LampNames, ANamedLampIsHeardByItsMeaningAndDescribedByWhatItShows) {
    struct Case {
        const char* what;
        std::function<void(LedIndicator&, QLabel&)> act;
        const char* name;
        const char* description;
    };
    // Once a lamp has a name of its own or a label as its buddy, that takes the name's place and
    // the colour or state moves to the description. The label's & is left out here too.
    const Case cases[] = {
        {"named, red",
         [](LedIndicator& l, QLabel&) {
             l.setAccessibleName(QStringLiteral("PIN not accepted yet"));
             l.SetOnColour(255, 0, 0);
         },
         "PIN not accepted yet", "red"},
        {"named by a label, blinking",
         [](LedIndicator& l, QLabel& label) {
             label.setText(QStringLiteral("&Waiting for the module"));
             label.setBuddy(&l);
             l.SetOnColour(255, 0, 0);
             l.Blink(true);
         },
         "Waiting for the module", "red blinking"},
        {"named, off",
         [](LedIndicator& l, QLabel&) {
             l.setAccessibleName(QStringLiteral("Module switched on"));
             l.SetOnColour(0, 255, 0);
             l.SetState(false);
         },
         "Module switched on", "off"},
    };
    for (const Case& c : cases) {
        // The page owns lamp and label and deletes both at the end of the row. Rows that don't use
        // the label leave it empty and without a buddy.
        QWidget page;
        auto* led = new LedIndicator(&page);
        auto* label = new QLabel(&page);
        c.act(*led, *label);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(led);
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromLatin1(c.name)) << c.what;
        EXPECT_EQ(a->text(QAccessible::Description), QString::fromLatin1(c.description)) << c.what;
    }
}

// Red and green look alike to many: a lit lamp also says by its shape what it means.
TEST(LedIndicator, ALitRedLampCarriesACrossAndAGreenOneATick) {
    struct Case {
        const char* what;
        std::function<void(LedIndicator&)> act;
        Mark mark;
    };
    // The second green shows that the tick does not depend on the exact value 0, 255, 0. A mark
    // needs both a lit lamp and red or green: black and blue stay plain while on, and a red or
    // green lamp loses its mark when off, even with an off colour set.
    const Case cases[] = {
        {"green", [](LedIndicator& l) { l.SetOnColour(0, 255, 0); }, Mark::tick},
        {"the bench's green", [](LedIndicator& l) { l.SetOnColour(46, 160, 67); }, Mark::tick},
        {"red", [](LedIndicator& l) { l.SetOnColour(255, 0, 0); }, Mark::cross},
        {"red, off",
         [](LedIndicator& l) {
             l.SetOnColour(255, 0, 0);
             l.SetState(false);
         },
         Mark::none},
        {"green, off in a colour of its own",
         [](LedIndicator& l) {
             l.SetOnColour(0, 255, 0);
             l.SetOffColour(205, 208, 212);
             l.SetState(false);
         },
         Mark::none},
        {"black", [](LedIndicator&) {}, Mark::none},
        {"blue", [](LedIndicator& l) { l.SetOnColour(0, 0, 255); }, Mark::none},
    };
    for (const Case& c : cases) {
        LedIndicator led;
        // Large enough to keep the sample points of markOf apart: 0.23 and 0.3 of the width fall
        // on pixels 6 and 8.
        led.resize(28, 28);
        c.act(led);
        EXPECT_EQ(markOf(led), c.mark) << c.what;
    }
}
