// Where a frame goes whose stored place lies off every screen (a screen unplugged or made
// smaller since): onto the nearest screen, as whole as it fits, keeping its size.
#pragma once

#include <QPoint>
#include <QRect>
#include <span>

namespace wizard {

// frame: the window's frame at its stored place; screens: their usable areas. A frame that
// shows on any screen, or a desktop without screens, keeps its place.
QPoint placeOnScreens(const QRect& frame, std::span<const QRect> screens);
// The same on this desktop's screens.
QPoint placeOnScreens(const QRect& frame);

} // namespace wizard
