/*
 * Judges a ColourLabel mainly by its picture: the pixel in the bottom right corner stands for the
 * background, the number of pixels in the exact text colour for the text, and the box around the
 * ink for its position. Positions are compared between two pictures or with wide limits, so the
 * checks don't hang on one font. The remaining tests read the font description, the text fetched
 * by id and the label that attachControl puts in place of a plain one. The string lookup is shared
 * by the whole process, so the test that sets it also clears it.
 */
#include "controls/ColourLabel.h"
#include "controls/ControlId.h"
#include "controls/StringLookup.h"
#include "support/Pixels.h"

#include <QTest>
#include <gtest/gtest.h>

using controls::ColourLabel;
using testing_support::countColour;
using testing_support::inkBox;
using testing_support::render;

namespace {

const QColor grey(220, 220, 220);
const QColor blue(0, 0, 200);

// Size, colours and font size are fixed here, so two pictures differ only by the text, the
// alignment or what a test changes afterwards.
std::unique_ptr<ColourLabel> makeLabel(const QString& text, Qt::Alignment align) {
    auto label = std::make_unique<ColourLabel>();
    label->resize(200, 60);
    label->setAlignment(align);
    label->SetText(text);
    label->SetBkColor(grey);
    label->SetTextColor(blue);
    label->SetFontSize(14);
    return label;
}

} // namespace

TEST(ColourLabel, PaintsItsColoursAndFollowsThePaletteWhenReset) {
    auto label = makeLabel("Hello", Qt::AlignLeft | Qt::AlignTop);
    QImage image = render(*label);
    EXPECT_EQ(QColor(image.pixel(199, 59)), grey);
    EXPECT_GT(countColour(image, blue), 0);

    // Without colours of its own the label takes Button and ButtonText from its palette, so no
    // blue may be left.
    label->ResetBkColor();
    label->ResetTextColor();
    image = render(*label);
    EXPECT_EQ(QColor(image.pixel(199, 59)), label->palette().color(QPalette::Button));
    EXPECT_EQ(countColour(image, blue), 0);
    EXPECT_GT(countColour(image, label->palette().color(QPalette::ButtonText)), 0);
}

TEST(ColourLabel, MarginMovesLeftAndRightAlignedTextButNotCentredText) {
    struct Case {
        Qt::Alignment align;
        int shift;
    };
    // The margin pushes text away from the edge it is aligned to: 4 pixels right for left-aligned
    // text, 4 pixels left for right-aligned text, none when centred.
    for (const Case& c :
         {Case{Qt::AlignLeft, 4}, Case{Qt::AlignRight, -4}, Case{Qt::AlignHCenter, 0}}) {
        auto label = makeLabel("Margin", c.align | Qt::AlignTop);
        const QRect plain = inkBox(render(*label), grey);
        label->SetMargin(4);
        const QRect moved = inkBox(render(*label), grey);
        EXPECT_EQ(moved.left() - plain.left(), c.shift) << int(c.align);
        // An unchanged ink width shows that the margin moved the text without cutting it off.
        EXPECT_EQ(moved.width(), plain.width());
    }
}

TEST(ColourLabel, VerticalCentringOnlyForOneLineTexts) {
    auto single = makeLabel("One line", Qt::AlignLeft | Qt::AlignVCenter);
    const QRect centred = inkBox(render(*single), grey);
    // Centred: as much room above the ink as below it, give or take the glyphs' descent.
    EXPECT_NEAR(centred.top(), 60 - 1 - centred.bottom(), 6);
    // Rules out text at the top of the label, which the check on two lines below expects to start
    // above row 8.
    EXPECT_GT(centred.top(), 10);

    // The line break makes the label ignore AlignVCenter and start at the top. Ink more than one
    // and a half times as high as a single line shows that both lines were drawn.
    auto several = makeLabel("First\r\nSecond", Qt::AlignLeft | Qt::AlignVCenter);
    const QRect fromTop = inkBox(render(*several), grey);
    EXPECT_LT(fromTop.top(), 8);
    EXPECT_GT(fromTop.height(), centred.height() * 3 / 2);
}

TEST(ColourLabel, TabsAreExpanded) {
    auto plain = makeLabel("a", Qt::AlignLeft | Qt::AlignTop);
    auto tabbed = makeLabel("\ta", Qt::AlignLeft | Qt::AlignTop);
    EXPECT_GT(inkBox(render(*tabbed), grey).left(), inkBox(render(*plain), grey).left() + 10);
}

TEST(ColourLabel, TransparentLabelPaintsNoBackgroundAndRefusesToBlink) {
    // The parent is yellow and is what gets rendered, so the corner pixel tells whether the label
    // painted over it. The label is given grey first, so there is a background colour that
    // transparency has to suppress.
    QWidget parent;
    parent.resize(200, 60);
    parent.setAutoFillBackground(true);
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, QColor(255, 255, 0));
    parent.setPalette(p);
    auto* label = new ColourLabel(&parent);
    label->setGeometry(0, 0, 200, 60);
    label->SetBkColor(grey);
    label->SetTransparent(true);
    label->SetText("x");
    const QImage image = render(parent);
    EXPECT_EQ(QColor(image.pixel(199, 59)), QColor(255, 255, 0));

    label->Blink(true);
    EXPECT_FALSE(label->isBlinking());
}

TEST(ColourLabel, BlinkingHidesTheTextInOnePhaseAndFollowsANewInterval) {
    auto label = makeLabel("Blink", Qt::AlignLeft | Qt::AlignTop);
    label->SetBlinkInterval(20);
    label->Blink(true);
    ASSERT_TRUE(label->isBlinking());
    // Waiting this way keeps the event loop running, without which the blink timer could not fire;
    // 5000 milliseconds is only the upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label->blinkPhaseVisible(); }, 5000));
    EXPECT_EQ(countColour(render(*label), blue), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->blinkPhaseVisible(); }, 5000));
    EXPECT_GT(countColour(render(*label), blue), 0);

    // A new interval set while blinking must not stop it.
    label->SetBlinkInterval(200);
    EXPECT_TRUE(label->isBlinking());
    EXPECT_EQ(label->blinkInterval(), 200);

    label->Blink(true); // already blinking: no second timer, no change
    // Stopping has to leave the text visible, whichever phase the label was in.
    label->Blink(false);
    EXPECT_FALSE(label->isBlinking());
    EXPECT_GT(countColour(render(*label), blue), 0);
}

TEST(ColourLabel, FontSettersRebuildTheFont) {
    ColourLabel label;
    EXPECT_EQ(label.fontDescription().face, "MS Sans Serif");
    EXPECT_EQ(label.fontDescription().height, 8);
    EXPECT_EQ(label.fontDescription().weight, 400);
    // The stand-in for the classic face is still readable at its default height.
    EXPECT_GE(QFontInfo(label.font()).pixelSize(), 9);

    label.SetBold(true);
    EXPECT_EQ(label.font().weight(), QFont::Bold);
    label.SetItalic(true);
    label.SetUnderline(true);
    EXPECT_TRUE(label.font().italic());
    EXPECT_TRUE(label.font().underline());
    label.SetFontSize(18);
    const double dpi = label.screen()->logicalDotsPerInchY();
    // SetFontSize takes points and stores pixels, cut to a whole number: at 96 dpi, 18 * 96 / 72 =
    // 24.
    EXPECT_EQ(label.fontDescription().height, int(18 * dpi / 72));
    EXPECT_TRUE(label.font().bold()) << "size change keeps the weight";
    // A face name of 40 characters is cut to 31.
    label.SetFontName(QString(40, QLatin1Char('F')));
    EXPECT_EQ(label.fontDescription().face.size(), 31);
}

TEST(ColourLabel, TextByIdComesFromTheStringLookup) {
    // Ids other than 140 give an empty string, so SetText(999) must replace "Sending" with nothing
    // instead of keeping it.
    controls::setStringLookup([](int id) { return id == 140 ? QString("Sending") : QString(); });
    ColourLabel label;
    label.SetText(140);
    EXPECT_EQ(label.text(), "Sending");
    label.SetText(999);
    EXPECT_EQ(label.text(), "");
    controls::setStringLookup({});
}

TEST(ColourLabel, AttachReplacesALayoutLabelInPlace) {
    QWidget page;
    page.resize(300, 200);
    auto* plain = new QLabel("Title", &page);
    // attachControl finds a control by this name, a "c" followed by the id.
    plain->setObjectName("c1030");
    plain->setGeometry(10, 20, 150, 30);
    plain->setAlignment(Qt::AlignRight);
    // The new label takes over geometry, text and alignment, and the old one is no longer among
    // the page's children, so the plain pointer must not be used from here on.
    auto* label = controls::attachControl<ColourLabel>(&page, 1030);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect(10, 20, 150, 30));
    EXPECT_EQ(label->text(), "Title");
    EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(controls::findControl(&page, 1030), label);
    EXPECT_EQ(page.findChildren<QLabel*>().size(), 1);
    EXPECT_EQ(controls::attachControl<ColourLabel>(&page, 1030), label) << "attaching twice";
    // No child is named c1031, so there is nothing to replace and the result is null.
    EXPECT_EQ(controls::attachControl<ColourLabel>(&page, 1031), nullptr);
    EXPECT_EQ(controls::controlId(label), 1030);
}
