// A colour that may be left to the desktop's palette, as the controls' "-1" colours are.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>
#include <optional>

namespace controls {

// Empty means "follow the palette", so a theme change reaches every control that never set one.
using OptionalColour = std::optional<QColor>;

inline QColor resolve(const OptionalColour& colour, const QWidget& widget,
                      QPalette::ColorRole role) {
    return colour ? *colour : widget.palette().color(role);
}

} // namespace controls
