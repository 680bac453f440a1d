// quentacfg-cli running while the test acts on what it says: its outputs are read as they
// come, so that the test can switch a module on, or send a signal, at the moment the program
// asks for it or shows it.
#pragma once

#include "CliRunner.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace cli_test {

class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const RunOptions& options = {}) {
        ExecList envp(childEnvironment(options));
        ExecList argv(childArguments(args, options));

        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv.get()[0], argv.get(), envp.get());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        reader_ = std::thread([this, o = out[0], e = err[0]] { read(o, e); });
    }
    ~CliProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Until the program has said text on standard error (false when it ended or the time ran
    // out before).
    bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return contains(run_.err, text) || closed_;
        }) && contains(run_.err, text);
    }
    std::string err() {
        std::lock_guard lock(mutex_);
        return run_.err;
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    // Waits for the program's end and gives what it said and its exit status.
    CliRun finish() {
        if (reader_.joinable())
            reader_.join();
        int status = 0;
        if (!reaped_ && pid_ > 0)
            ::waitpid(pid_, &status, 0);
        reaped_ = true;
        std::lock_guard lock(mutex_);
        run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run_;
    }

private:
    void read(int out, int err) {
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, -1) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                std::lock_guard lock(mutex_);
                if (n > 0) {
                    (i == 0 ? run_.out : run_.err).append(buf, static_cast<size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
                changed_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    CliRun run_;
    bool closed_ = false;
    std::thread reader_;
};

} // namespace cli_test
