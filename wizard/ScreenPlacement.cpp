/*
 * Moves a rectangle that touches no screen onto the one with the smallest gap to it, clamping left
 * and top separately. A frame showing anywhere, even by a corner, comes back unmoved.
 */
#include "wizard/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <vector>

namespace wizard {
namespace {

// Squared gap between two rectangles; 0 when they touch or overlap.
long long gap(const QRect& a, const QRect& b) {
    const long long dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const long long dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

// Inside [low, high - length], or at low when the length does not fit.
int fit(int at, int length, int low, int high) {
    // QRect's right and bottom are the last pixel inside, hence the + 1: a length of 300 between 0
    // and 1919 starts at 1620 at the latest.
    return std::max(low, std::min(at, high - length + 1));
}

} // namespace

QPoint placeOnScreens(const QRect& frame, std::span<const QRect> screens) {
    if (screens.empty())
        return frame.topLeft();
    if (std::any_of(screens.begin(), screens.end(),
                    [&](const QRect& s) { return s.intersects(frame); }))
        return frame.topLeft();
    // The list is not empty here, so there is a minimum to dereference; of equally near screens
    // the first in the list wins.
    const QRect& nearest =
        *std::min_element(screens.begin(), screens.end(), [&](const QRect& a, const QRect& b) {
            return gap(frame, a) < gap(frame, b);
        });
    return {fit(frame.left(), frame.width(), nearest.left(), nearest.right()),
            fit(frame.top(), frame.height(), nearest.top(), nearest.bottom())};
}

QPoint placeOnScreens(const QRect& frame) {
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    return placeOnScreens(frame, areas);
}

} // namespace wizard
