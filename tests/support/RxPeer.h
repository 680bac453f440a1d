// lrzsz's rx as a peer: on a socket relayed to a pty that serwire opens.
#pragma once

#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace firmware::test {

// rx's end of the line: a socket, relayed to the pty that serwire opens. rx empties its
// line when it ends; on a pty that throws away its last ACK before anyone could read it.
class RxLine {
public:
    RxLine() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_) != 0)
            throw std::runtime_error("no socket pair");
        // Nobody else may hold the port serwire opens: its master hangs up while no one has
        // it open, and is listened to again when the port is opened.
        opens_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (opens_ < 0 || ::inotify_add_watch(opens_, pty_.slavePath().c_str(), IN_OPEN) < 0)
            throw std::runtime_error("no inotify");
        relay_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~RxLine() {
        relay_.request_stop();
        relay_.join();
        ::close(opens_);
        ::close(sockets_[0]);
        ::close(sockets_[1]);
    }
    const std::string& hostPath() const { return pty_.slavePath(); }
    int rxSide() const { return sockets_[1]; }

private:
    void run(std::stop_token stop) {
        const int master = pty_.master();
        bool opened = false;
        while (!stop.stop_requested()) {
            pollfd fds[3] = {
                {opened ? master : -1, POLLIN, 0}, {sockets_[0], POLLIN, 0}, {opens_, POLLIN, 0}};
            if (::poll(fds, 3, 20) <= 0)
                continue;
            uint8_t buf[4096];
            if (fds[0].revents != 0) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0 && ::send(sockets_[0], buf, static_cast<size_t>(n), MSG_NOSIGNAL) < 0)
                    return;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    opened = false; // the port was closed
            }
            // After the hang-up: an open that came meanwhile is newer.
            if (fds[2].revents & POLLIN) {
                while (::read(opens_, buf, sizeof buf) > 0) {
                }
                opened = true;
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(sockets_[0], buf, sizeof buf);
                if (n <= 0)
                    return; // rx has gone
                pty_.send(buf, static_cast<size_t>(n));
            } else if (fds[1].revents & (POLLHUP | POLLERR)) {
                return;
            }
        }
    }
    testing_support::Pty pty_;
    int sockets_[2] = {-1, -1};
    int opens_ = -1;
    std::jthread relay_;
};

// rx on its end of the line; killed if it outlives the test.
class Rx {
public:
    Rx(int line, const std::string& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, line, 0);
        posix_spawn_file_actions_adddup2(&actions, line, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"rx",          "--xmodem", "--with-crc",   "--binary",
                                      "--overwrite", "--quiet",  "--unrestrict", output};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        spawned_ = ::posix_spawnp(&pid_, "rx", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Rx() {
        if (spawned_ && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool spawned() const { return spawned_; }
    // rx's exit status; -1 when it was killed.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool reaped_ = false;
};

} // namespace firmware::test
