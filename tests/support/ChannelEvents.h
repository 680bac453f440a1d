// What a serwire channel reported through its callback: opened, closed and the data so far,
// with waits for each.
#pragma once

#include "serwire/serwire.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace testing_support {

struct ChannelEvents {
    std::mutex m;
    std::condition_variable cv;
    std::string data;
    bool opened = false;
    bool closed = false;

    static constexpr std::chrono::seconds wait{15};

    bool waitFor(const std::string& text) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, wait, [&] { return data.find(text) != std::string::npos; });
    }
    bool waitFlag(const bool& flag) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, wait, [&] { return flag; });
    }

    // The callback for comOpen, with the address of a ChannelEvents as its user data.
    static void onEvent(uintptr_t user, uint32_t event, uintptr_t, uintptr_t p2, uintptr_t p3) {
        auto* r = reinterpret_cast<ChannelEvents*>(user);
        std::lock_guard lock(r->m);
        if (event == comeOpened)
            r->opened = true;
        else if (event == comeClosed)
            r->closed = true;
        else if (event == comeDataReceived)
            r->data.append(reinterpret_cast<const char*>(p2), p3);
        r->cv.notify_all();
    }
};

} // namespace testing_support
