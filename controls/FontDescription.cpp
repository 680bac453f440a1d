#include "controls/FontDescription.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <algorithm>

namespace controls {

FontDescription FontDescription::defaultFont() {
    FontDescription d;
    d.face = QString::fromLatin1(classicDialogFace);
    d.height = 8;
    d.weight = 400;
    return d;
}

QFont FontDescription::toFont() const {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const bool classic = face.compare(QLatin1String(classicDialogFace), Qt::CaseInsensitive) == 0;
    if (!face.isEmpty() && !classic)
        font.setFamily(face);
    font.setStyleHint(QFont::SansSerif);
    if (height > 0) {
        int pixels = height;
        // The classic face was a bitmap face whose smallest cell was an 8-point one, so a
        // smaller request always came out at 8 points; a scalable stand-in must do the same
        // or the layouts' default "height 8" would be unreadable.
        if (classic) {
            const int minimum = QFontInfo(QFont(font.family(), 8)).pixelSize();
            pixels = std::max(pixels, minimum);
        }
        font.setPixelSize(pixels);
    }
    // An average character width of half the height is the face's natural shape.
    if (width > 0 && height > 0)
        font.setStretch(std::clamp(width * 200 / height, 1, 4000));
    if (weight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setItalic(italic);
    font.setUnderline(underline);
    return font;
}

} // namespace controls
