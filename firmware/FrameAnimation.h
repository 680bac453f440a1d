// A picture control that shows bitmaps of the resource library in turn, as a sign of life
// while the program waits or works.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <vector>

namespace firmware {

class FrameAnimation : public QLabel {
    Q_OBJECT
public:
    static constexpr QSize frameSize{96, 24};

    explicit FrameAnimation(QWidget* parent = nullptr);

    // false when the current resources have no such bitmap.
    bool addFrame(int bitmapId);
    void clearFrames();
    // false with fewer than two frames.
    bool startAnimation(int milliseconds);
    void stopAnimation();

    bool isRunning() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    int frameCount() const { return static_cast<int>(frames_.size()); }

signals:
    void frameShown(int index);

private:
    void tick();

    std::vector<QPixmap> frames_;
    std::size_t next_ = 0;
    int shown_ = -1;
    QTimer timer_;
};

} // namespace firmware
