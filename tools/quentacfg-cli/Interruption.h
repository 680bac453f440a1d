// Ctrl-C, SIGTERM and a closed terminal, taken on a thread of their own: the program hears of
// them as an ordinary call, never inside a signal handler, so it may lock, wait and write.
#pragma once

#include <atomic>
#include <functional>
#include <signal.h>
#include <thread>

namespace cli {

class Interruption {
public:
    // Called on the watching thread with the signal and how many have come so far.
    using Handler = std::function<void(int signal, int count)>;

    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread before any other thread exists:
    // the threads started later (the library's, the engine's, the timers') inherit the mask,
    // so the signals reach only the watching thread.
    explicit Interruption(Handler handler);
    // The signals stay blocked: one that comes after this finds the program on its way out.
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    bool watching() const { return signalFd_ >= 0; }
    // The first signal that came, 0 while none did.
    int signal() const { return first_.load(); }

private:
    void run();

    Handler handler_;
    sigset_t set_{};
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::atomic<int> first_{0};
    std::thread thread_;
};

// "Ctrl-C", "SIGTERM" or "the terminal closed", as the user knows the signal.
const char* signalName(int signal);

} // namespace cli
