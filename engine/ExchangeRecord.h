// What was said to the module and what it said back, line by line, for a person to read: the
// last lines of the session, and each new one to whoever follows them. Secrets never reach it
// (the same masking as the trace lines).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class ExchangeDirection { sent, received };

struct ExchangeLine {
    std::chrono::system_clock::time_point time;
    ExchangeDirection direction = ExchangeDirection::sent;
    std::string text;
};

class ExchangeRecord {
public:
    // Called on the engine's, the library's or the timer's threads while the record is held:
    // hand the line on and return, never wait, never call back into the record.
    class Follower {
    public:
        virtual void onExchangeLine(const ExchangeLine& line) = 0;

    protected:
        ~Follower() = default;
    };

    // A long session keeps only its last lines.
    static constexpr std::size_t capacity = 2000;

    // Any thread. Line ends around the text are dropped; control bytes and secrets are not shown.
    void add(ExchangeDirection direction, std::string_view text);
    // The lines kept so far; every later one goes to the follower until unfollow, none lost
    // and none twice.
    std::vector<ExchangeLine> follow(Follower& follower);
    // Returns once no call into the follower runs any more.
    void unfollow(Follower& follower);
    std::vector<ExchangeLine> lines() const;

private:
    mutable std::mutex mutex_;
    std::deque<ExchangeLine> lines_;
    std::vector<Follower*> followers_;
};

} // namespace engine
