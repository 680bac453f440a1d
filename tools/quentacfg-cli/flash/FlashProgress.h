// The upload's progress as flash shows it, and the lines it says meanwhile.
#pragma once

#include "FlashWaits.h"

#include "firmware/UploadController.h"

#include <functional>
#include <mutex>
#include <string>

namespace cli::flash {

// "1.5 MiB", "12.0 KiB", "900 B".
std::string bytesText(double bytes);
// "1:05" for 65 s.
std::string durationText(double seconds);
// The 1024-byte blocks the image takes.
uint32_t blockCount(const firmware::UploadStatus& s);

// Draws the progress on standard error as the controller reports it: a bar redrawn in place
// on a terminal, a line per tenth otherwise, each with the port first so that parallel runs
// can be told apart.
class Progress : public firmware::UploadListener {
public:
    // Where the lines go instead of standard error, without the port: no bar is drawn then.
    using Sink = std::function<void(const std::string&)>;

    Progress(std::string port, Waits& waits, Sink sink = {})
        : port_(std::move(port)), tty_(!sink && ::isatty(2) == 1), waits_(waits),
          sink_(std::move(sink)) {}

    void say(const std::string& text) {
        std::lock_guard lock(mutex_);
        sayLocked(text);
    }
    // The last thing said: what a failure's JSON gives as its message.
    std::string lastSaid() const {
        std::lock_guard lock(mutex_);
        return lastSaid_;
    }
    // Said once the receiver asks for the first block, before the sending starts.
    void setReadyNote(std::string note) {
        std::lock_guard lock(mutex_);
        readyNote_ = std::move(note);
    }
    void uploadChanged(const firmware::UploadStatus& s) override {
        draw(s);
        waits_.uploadChanged(s);
    }
    double seconds() {
        std::lock_guard lock(mutex_);
        return started_ ? std::chrono::duration<double>(Clock::now() - start_).count() : 0.0;
    }
    void restart() {
        std::lock_guard lock(mutex_);
        started_ = false;
        lastTenth_ = 0;
    }

private:
    void draw(const firmware::UploadStatus& s);
    void sayLocked(const std::string& text);

    mutable std::mutex mutex_; // the engine's thread draws, the main thread says
    std::string port_;
    bool tty_;
    Waits& waits_;
    Sink sink_;
    std::string readyNote_;
    bool started_ = false;
    bool barShown_ = false;
    std::string lastSaid_;
    uint32_t lastTenth_ = 0;
    Clock::time_point start_;
    Clock::time_point drawn_;
};

} // namespace cli::flash
