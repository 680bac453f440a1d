/*
 * Turns a control's starting place into percentages plus pixel offsets, then rebuilds its
 * rectangle from them whenever the window is resized. The offsets are measured when AddAnchor()
 * runs, so window and control must already have matching sizes by then.
 */
#include "controls/AnchorLayout.h"

#include <QEvent>
#include <QWidget>

namespace controls {

AnchorLayout::AnchorLayout(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
}

void AnchorLayout::AddAnchor(QWidget* control, Anchor topLeft, Anchor bottomRight) {
    const int w = window_->width();
    const int h = window_->height();
    if (!control || w <= 0 || h <= 0)
        return;
    // The control's edges as the classic exclusive rectangle: right and bottom lie outside.
    const QRect g = control->geometry();
    const int l = g.left(), t = g.top(), r = g.left() + g.width(), b = g.top() + g.height();
    Entry e{control, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y, 0, 0, 0, 0};
    if (e.x1 == fromControl)
        e.x1 = l * 100 / w;
    if (e.y1 == fromControl)
        e.y1 = t * 100 / h;
    if (e.x2 == fromControl)
        e.x2 = r * 100 / w;
    if (e.y2 == fromControl)
        e.y2 = b * 100 / h;
    // Both corners then follow the same point, so the control moves but keeps its size. This has
    // to come after fromControl is resolved in x1 and y1.
    if (bottomRight == anchorNone) {
        e.x2 = e.x1;
        e.y2 = e.y1;
    }
    // The offset absorbs the rounding of the percentage: left 100 in width 300 gives 33 percent
    // and offset 1, so width 300 yields 99 + 1 = 100 again and width 600 yields 199.
    e.left = l - w * e.x1 / 100;
    e.top = t - h * e.y1 / 100;
    e.right = r - w * e.x2 / 100;
    e.bottom = b - h * e.y2 / 100;
    entries_.push_back(e);
}

int AnchorLayout::layout() {
    const int w = window_->width();
    const int h = window_->height();
    std::vector<std::pair<QWidget*, QRect>> moves;
    for (const Entry& e : entries_) {
        if (!e.control)
            continue;
        const int l = w * e.x1 / 100 + e.left;
        const int t = h * e.y1 / 100 + e.top;
        const int r = w * e.x2 / 100 + e.right;
        const int b = h * e.y2 / 100 + e.bottom;
        const QRect target(l, t, r - l, b - t);
        if (target != e.control->geometry())
            moves.emplace_back(e.control, target);
    }
    if (moves.empty())
        return 0;
    // One batch: the window repaints once after all controls have their new places.
    window_->setUpdatesEnabled(false);
    for (auto& [control, rect] : moves)
        control->setGeometry(rect);
    window_->setUpdatesEnabled(true);
    return static_cast<int>(moves.size());
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event) {
    // The window already has its new size when this event arrives, and the event still goes on to
    // the window afterwards.
    if (watched == window_ && event->type() == QEvent::Resize)
        layout();
    return QObject::eventFilter(watched, event);
}

} // namespace controls
