// The controls' font as a description that is rebuilt into a QFont after every change.
#pragma once

#include <QFont>
#include <QString>

namespace controls {

struct FontDescription {
    QString face;   // at most 31 characters
    int height = 0; // character height in pixels; 0 leaves the face's own size
    int width = 0;  // 0: the face's own proportions
    int weight = 0; // 100..900, 400 normal, 700 bold
    bool italic = false;
    bool underline = false;
    int charset = 0; // kept for callers that set it; Unicode fonts need no code page

    // "MS Sans Serif", height 8, weight 400: the classic dialog font of the layouts.
    static FontDescription defaultFont();

    QFont toFont() const;
};

// The face the layouts name, which stands for the desktop's default sans-serif font here.
inline constexpr const char* classicDialogFace = "MS Sans Serif";

} // namespace controls
