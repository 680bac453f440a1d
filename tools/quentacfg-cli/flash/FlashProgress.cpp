/*
 * Turns upload statuses into progress output: a bar redrawn in place on a terminal, otherwise
 * sparse lines of figures. The first transferring status starts the clock and announces the size;
 * later ones are throttled before speed and time left are worked out. The drawing state is guarded
 * by one mutex, which sayLocked expects its caller to hold.
 */
#include "FlashProgress.h"

#include "Output.h"

#include <cstdio>

namespace cli::flash {

using namespace std::chrono_literals;

std::string bytesText(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    else if (bytes >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

// Rounds to the nearest second and lets minutes run past 59: 3725.4 gives 62:05.
std::string durationText(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Rounds up, so a short tail still counts as a block: 1025 bytes make 2.
uint32_t blockCount(const firmware::UploadStatus& s) {
    return (s.totalBytes + 1023) / 1024;
}

void Progress::draw(const firmware::UploadStatus& s) {
    std::lock_guard lock(mutex_);
    if (s.phase == firmware::UploadPhase::transferring && !started_) {
        started_ = true;
        start_ = Clock::now();
        if (!readyNote_.empty())
            sayLocked(readyNote_);
        sayLocked("the loader is ready; sending " + std::to_string(s.totalBytes) + " bytes in " +
                  std::to_string(blockCount(s)) + " blocks");
    }
    if (s.phase != firmware::UploadPhase::transferring || s.blocksAcked == 0)
        return;
    const auto now = Clock::now();
    // The final status passes both throttles, so the display doesn't stop short of the full count.
    const bool last = s.ackedBytes == s.totalBytes;
    if (tty_) {
        if (!last && now - drawn_ < 100ms)
            return;
    } else if (!last && s.permille / 100 == lastTenth_) {
        // Permille 437 after 412 is still tenth 4, so it adds no line.
        return;
    }
    drawn_ = now;
    lastTenth_ = s.permille / 100;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The average since the transfer began, not the momentary speed.
    const double rate = elapsed > 0.0 ? s.ackedBytes / elapsed : 0.0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f %%", s.percentShown());
    const std::string figures =
        std::string(percent) + "  " + std::to_string(s.ackedBytes) + "/" +
        std::to_string(s.totalBytes) + " bytes  " + bytesText(rate) + "/s  " +
        durationText(rate > 0.0 ? (s.totalBytes - s.ackedBytes) / rate : 0.0) + " left";
    if (tty_) {
        constexpr uint32_t width = 30;
        // Rounds down: permille 455 fills 13 of 30 cells. Above 1000, width - filled would wrap.
        const uint32_t filled = s.permille * width / 1000;
        // The closing escape erases what a longer previous line left behind.
        writeText(2, "\r" + port_ + ": [" + std::string(filled, '#') +
                         std::string(width - filled, '.') + "] " + figures + "\x1b[K");
        barShown_ = true;
    } else if (sink_) {
        sink_(figures);
    } else {
        errLine(port_ + ": " + figures);
    }
}

void Progress::sayLocked(const std::string& text) {
    lastSaid_ = text;
    if (sink_) {
        sink_(text);
        return;
    }
    // The bar's line ends in the same write, so that nothing comes between.
    writeText(2, (barShown_ ? "\n" : "") + port_ + ": " + text + "\n");
    barShown_ = false;
    lastSaid_ = text;
}

} // namespace cli::flash
