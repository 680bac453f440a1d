/*
 * A signal handler may do very little, so SIGINT and SIGTERM each put one byte into a pipe, and
 * the event loop, watching the other end, drains it and quits. The handler reaches the pipe
 * through a file-level descriptor, set before the handlers are installed.
 */
#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

int writeEnd = -1;

extern "C" void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(writeEnd, &byte, 1);
}

std::array<int, 2> makePipe() {
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        fds = {-1, -1};
    return fds;
}

} // namespace

QuitOnSignal::QuitOnSignal() : QuitOnSignal(makePipe()) {}

QuitOnSignal::QuitOnSignal(std::array<int, 2> pipe) : readEnd_(pipe[0]), writeEnd_(pipe[1]) {
    if (readEnd_.get() < 0)
        return;
    writeEnd = writeEnd_.get();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        // Ends because the pipe is non-blocking: read() fails once it is empty.
        while (::read(readEnd_.get(), buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

QuitOnSignal::~QuitOnSignal() {
    // Default handling returns first, so no later signal meets onSignal with writeEnd at -1.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    notifier_.reset();
    writeEnd = -1;
}

} // namespace bench
