/*
 * Keeps a bounded, time-stamped log of the exchange and passes each new line to the registered
 * followers. One mutex guards both the log and the follower list, so adding, joining and leaving
 * cannot overlap.
 */
#include "ExchangeRecord.h"

#include "engine/TraceText.h"

#include <algorithm>

namespace engine {

namespace {
std::string_view withoutLineEnds(std::string_view text) {
    const auto first = text.find_first_not_of("\r\n");
    if (first == std::string_view::npos)
        return {};
    // For "\r\nOK\r\n" first is 2 and the last kept index 3, so the length is 2.
    return text.substr(first, text.find_last_not_of("\r\n") - first + 1);
}
} // namespace

void ExchangeRecord::add(ExchangeDirection direction, std::string_view text) {
    ExchangeLine line{std::chrono::system_clock::now(), direction,
                      traceText(withoutLineEnds(text))};
    std::lock_guard lock(mutex_);
    for (Follower* follower : followers_)
        follower->onExchangeLine(line);
    lines_.push_back(std::move(line));
    // Each call adds one line, so dropping one restores the limit.
    if (lines_.size() > capacity)
        lines_.pop_front();
}

std::vector<ExchangeLine> ExchangeRecord::follow(Follower& follower) {
    // Registering and copying share one lock: a line is either in the copy or delivered later.
    std::lock_guard lock(mutex_);
    if (std::find(followers_.begin(), followers_.end(), &follower) == followers_.end())
        followers_.push_back(&follower);
    return {lines_.begin(), lines_.end()};
}

void ExchangeRecord::unfollow(Follower& follower) {
    std::lock_guard lock(mutex_);
    std::erase(followers_, &follower);
}

std::vector<ExchangeLine> ExchangeRecord::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

} // namespace engine
