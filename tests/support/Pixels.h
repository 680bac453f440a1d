// Looking at what a widget paints, for tests on the offscreen platform.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

namespace testing_support {

inline QImage render(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How many pixels inside `area` have exactly this colour.
inline int countColour(const QImage& image, const QColor& colour, QRect area = {}) {
    if (area.isNull())
        area = image.rect();
    area &= image.rect();
    const QRgb want = colour.rgb();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) | 0xff000000u) == (want | 0xff000000u))
                ++n;
    return n;
}

// The bounding box of the pixels that differ from `background`.
inline QRect inkBox(const QImage& image, const QColor& background) {
    const QRgb bg = background.rgb() | 0xff000000u;
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) | 0xff000000u) != bg) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace testing_support
