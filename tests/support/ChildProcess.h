// Runs a program with a given environment and collects its standard error and exit status.
#pragma once

#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

struct ChildResult {
    bool finished = false; // false: killed after the time-out
    // Stays -1 when the pipe or the spawn failed, and when a signal ended the child.
    int exitStatus = -1;
    std::string errorOutput;
};

// The child gets exactly the entries of env ("NAME=value") and inherits none of the caller's. It
// gets no arguments, and program must be a path, since PATH is not searched.
inline ChildResult runProgram(const std::string& program, const std::vector<std::string>& env,
                              std::chrono::seconds timeout = std::chrono::seconds(120)) {
    ChildResult result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so 0.9 ms left already counts as expired. A
        // poll that times out or is interrupted comes back here, which keeps the deadline fixed
        // however often output arrives.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        // End of file comes only once no process holds the write end, which is why the parent
        // closed its own copy before reading.
        if (n <= 0)
            break;
        result.errorOutput.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The wait status decides, not how the loop ended: a child killed at the deadline counts as
    // signalled, giving false and -1.
    result.finished = WIFEXITED(status);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace testing_support
