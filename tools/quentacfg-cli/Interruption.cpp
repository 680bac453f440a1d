/*
 * Turns the blocked signals into handler calls: the constructor opens a signalfd and an eventfd,
 * run() polls both on its own thread, and the destructor wakes it through the eventfd, joins it
 * and only then closes them. The destructor therefore waits for a handler that is still running.
 */
#include "Interruption.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cli {

Interruption::Interruption(Handler handler) : handler_(std::move(handler)) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &set_, nullptr) != 0)
        return;
    signalFd_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || stopFd_ < 0) {
        // Without the watcher the signals keep their default: the program ends at once.
        if (signalFd_ >= 0)
            ::close(signalFd_);
        if (stopFd_ >= 0)
            ::close(stopFd_);
        // Makes watching() report false.
        signalFd_ = stopFd_ = -1;
        ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

Interruption::~Interruption() {
    if (!thread_.joinable())
        return;
    // An eventfd takes exactly eight bytes; a value above zero makes it readable.
    const uint64_t one = 1;
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(signalFd_);
    ::close(stopFd_);
}

void Interruption::run() {
    int count = 0;
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked first, so a signal that arrives together with the stop is dropped.
        if (fds[1].revents != 0)
            return;
        signalfd_siginfo info{};
        if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        const int signal = static_cast<int>(info.ssi_signo);
        int none = 0;
        // Succeeds only while first_ is 0: SIGTERM after Ctrl-C leaves SIGINT there.
        first_.compare_exchange_strong(none, signal);
        handler_(signal, ++count);
    }
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "Ctrl-C";
    case SIGTERM:
        return "SIGTERM";
    // Of the watched signals, only SIGHUP comes here.
    default:
        return "the terminal closed";
    }
}

} // namespace cli
