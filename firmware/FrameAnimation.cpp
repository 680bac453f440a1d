/*
 * Cycles a label through pixmaps taken from the resource library, one per timer tick. Each tick
 * shows the frame at next_, moves next_ on and reports the index just shown.
 */
#include "firmware/FrameAnimation.h"

#include "app/Resources.h"

namespace firmware {

FrameAnimation::FrameAnimation(QWidget* parent) : QLabel(parent) {
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

bool FrameAnimation::addFrame(int bitmapId) {
    const app::ResourceLibrary* resources = app::currentResources();
    if (resources == nullptr)
        return false;
    QPixmap frame = resources->bitmap(bitmapId, frameSize);
    if (frame.isNull())
        return false;
    frames_.push_back(std::move(frame));
    return true;
}

void FrameAnimation::clearFrames() {
    stopAnimation();
    frames_.clear();
    next_ = 0;
    shown_ = -1;
}

bool FrameAnimation::startAnimation(int milliseconds) {
    if (frames_.size() < 2)
        return false;
    // The picture changes only at the first tick, one full interval after the start.
    next_ = 0;
    timer_.start(milliseconds);
    return true;
}

void FrameAnimation::stopAnimation() {
    timer_.stop();
}

void FrameAnimation::tick() {
    if (frames_.empty())
        return;
    shown_ = static_cast<int>(next_);
    setPixmap(frames_[next_]);
    // Wraps round: with 12 frames, index 11 is followed by 0.
    next_ = (next_ + 1) % frames_.size();
    emit frameShown(shown_);
}

} // namespace firmware
