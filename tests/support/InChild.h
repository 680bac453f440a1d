// Runs a piece of a test in a child process, so that a fault that would block the test for ever
// fails it instead, and so that state kept once per process starts afresh.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// fn's result as the child's exit status; -1 when the child did not end within `limit`.
inline int runInChild(const std::function<int()>& fn,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn());
    if (pid < 0)
        return -1;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = pidfd >= 0 && ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (pidfd >= 0)
        ::close(pidfd);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testing_support
