// The far end of a pty played by a test: a thread cuts what the port under test sends into
// events, each event goes to the handler, and what the handler returns is sent back. Bytes
// can also be sent at any time.
#pragma once

#include "support/Eventually.h"
#include "support/Pty.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <poll.h>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {

template <class Event> class ScriptedPeer {
public:
    using Handler = std::function<std::string(const Event&)>;
    using Deliver = std::function<void(Event)>;
    // Takes the bytes as they come and delivers every event they complete; it keeps what is
    // left over for the next bytes.
    using Framer = std::function<void(std::span<const std::uint8_t>, const Deliver&)>;

    ScriptedPeer(Framer framer, Handler handler)
        : framer_(std::move(framer)), handler_(std::move(handler)),
          thread_([this](std::stop_token stop) { run(stop); }) {}
    ~ScriptedPeer() {
        thread_.request_stop();
        thread_.join();
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& path() const { return pty_.slavePath(); }
    void send(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        pty_.send(bytes);
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool waitForEvents(std::size_t n, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }

private:
    void run(std::stop_token stop) {
        const Deliver deliver = [this](Event e) {
            arrive(std::move(e));
        };
        while (!stop.stop_requested()) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
            if (n > 0)
                framer_(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), deliver);
        }
    }
    // The handler runs unlocked: it may send, or look at the events so far.
    void arrive(Event e) {
        const std::string answer = handler_(e);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        if (!answer.empty())
            pty_.send(answer);
        changed_.notify_all();
    }

    Pty pty_;
    Framer framer_;
    Handler handler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::jthread thread_;
};

} // namespace testing_support
