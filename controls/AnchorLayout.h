// Keeps registered child controls in place relative to their window's client area: each
// corner of a control follows a point given in percent of the area, plus a fixed offset.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <vector>

class QWidget;

namespace controls {

struct Anchor {
    int x; // percent of the width, 0 left .. 100 right; fromControl: the control's own place
    int y;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

inline constexpr int fromControl = -2;
inline constexpr Anchor anchorTopLeft{0, 0};
inline constexpr Anchor anchorTopRight{100, 0};
inline constexpr Anchor anchorBottomLeft{0, 100};
inline constexpr Anchor anchorBottomRight{100, 100};
inline constexpr Anchor anchorNone{-1, -1};

class AnchorLayout : public QObject {
    Q_OBJECT
public:
    // Follows `window`'s resizes from now on.
    explicit AnchorLayout(QWidget* window);

    // Ignored while the window's area is empty.
    void AddAnchor(QWidget* control, Anchor topLeft, Anchor bottomRight = anchorNone);
    // Places every registered control for the window's current size; returns how many moved.
    int layout();

    int count() const { return static_cast<int>(entries_.size()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> control;
        int x1, y1, x2, y2;
        int left, top, right, bottom;
    };
    QWidget* window_;
    std::vector<Entry> entries_;
};

} // namespace controls
