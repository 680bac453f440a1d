/*
 * Formats a time point as UTC text, without fractions of a second.
 */
#include "UtcStamp.h"

#include <ctime>

namespace cli {

std::string utcStamp(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // The stamp's 20 characters and ending zero fit.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}

} // namespace cli
