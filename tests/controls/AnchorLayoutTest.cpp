/*
 * Registers a child at one window size, resizes the window and compares the child's geometry after
 * the layout. AddAnchor measures from the sizes in force when it is called, so window and child
 * get theirs first. Most checks call layout() by hand on a window that was never shown; one shows
 * the window and lets the resize do it.
 */
#include "controls/AnchorLayout.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace controls;

namespace {
// The window owns the child through Qt's parent link. The anchors are declared last, so they go
// before the window they point to.
struct Page {
    QWidget window;
    QWidget* child = new QWidget(&window);
    AnchorLayout anchors{&window};
    Page(QSize size, QRect childRect) {
        window.resize(size);
        child->setGeometry(childRect);
    }
};
} // namespace

TEST(AnchorLayout, ControlsFollowTheirAnchors) {
    struct Case {
        const char* what;
        Anchor topLeft, bottomRight;
        QRect expected; // in a 500 x 400 area, registered at 10,20 100x30 in 300 x 200
    };
    // The area grows by 200 each way, so an edge tied to the right or bottom moves by 200. The
    // last row fits whole percents plus leftover pixels: left 10 is 3 % of 300 (9) and 1, giving
    // 15 + 1 = 16; right 110 is 36 % (108) and 2, giving 180 + 2 = 182, hence a width of 166.
    const Case cases[] = {
        {"follows the width", anchorTopLeft, anchorTopRight, QRect(10, 20, 300, 30)},
        {"keeps to the bottom right", anchorBottomRight, anchorNone, QRect(210, 220, 100, 30)},
        {"stretches both ways", anchorTopLeft, anchorBottomRight, QRect(10, 20, 300, 230)},
        {"stays", anchorTopLeft, anchorNone, QRect(10, 20, 100, 30)},
        // From its own place: 3 %, 10 % .. 36 %, 25 % of the old area.
        {"own place",
         {fromControl, fromControl},
         {fromControl, fromControl},
         QRect(16, 40, 166, 60)},
    };
    for (const Case& c : cases) {
        Page p({300, 200}, {10, 20, 100, 30});
        p.anchors.AddAnchor(p.child, c.topLeft, c.bottomRight);
        p.window.resize(500, 400);
        p.anchors.layout();
        EXPECT_EQ(p.child->geometry(), c.expected) << c.what;
    }
}

TEST(AnchorLayout, WidthFollowerStaysTwentyPixelsNarrowerAtAnyWidth) {
    Page p({300, 120}, {10, 5, 280, 20});
    p.anchors.AddAnchor(p.child, anchorTopLeft, anchorTopRight);
    // One page goes through all widths in turn, so a rounding loss at one width would show at the
    // next.
    for (int width : {300, 301, 450, 999, 120, 37}) {
        p.window.resize(width, 120);
        p.anchors.layout();
        EXPECT_EQ(p.child->width(), width - 20) << width;
        EXPECT_EQ(p.child->x(), 10);
        EXPECT_EQ(p.child->y(), 5);
        EXPECT_EQ(p.child->height(), 20);
    }
}

TEST(AnchorLayout, ResizingTheWindowRunsTheLayout) {
    Page p({300, 200}, {10, 20, 100, 30});
    p.anchors.AddAnchor(p.child, anchorTopLeft, anchorTopRight);
    p.window.show();
    // No call of layout() follows: the resize itself has to widen the child by 100.
    p.window.resize(400, 200);
    EXPECT_EQ(p.child->width(), 200);
}

TEST(AnchorLayout, NothingIsRegisteredInAnEmptyAreaAndUnchangedControlsStay) {
    // An area of zero width gives nothing to measure against, so the child is not registered and
    // later layouts leave it alone.
    Page empty({0, 200}, {10, 20, 100, 30});
    empty.anchors.AddAnchor(empty.child, anchorTopLeft, anchorBottomRight);
    EXPECT_EQ(empty.anchors.count(), 0);
    empty.window.resize(500, 400);
    empty.anchors.layout();
    EXPECT_EQ(empty.child->geometry(), QRect(10, 20, 100, 30));

    Page p({300, 200}, {10, 20, 100, 30});
    p.anchors.AddAnchor(p.child, anchorTopLeft, anchorNone);
    p.anchors.AddAnchor(p.child, anchorTopLeft, anchorTopRight);
    // Still the size at registration, so no control has to move and layout() returns 0.
    p.window.resize(300, 200);
    EXPECT_EQ(p.anchors.layout(), 0);
}
