/*
 * Starts the simulator as a child process and talks to it in lines of text. The constructor spawns
 * it with its standard output on a pipe, waits there for the port map and then connects to its
 * control socket. After that, call sends a command and collects the answer. Both channels are read
 * through readUntil, which keeps surplus bytes in one shared buffer.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace soak {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto startWait = 15s;
constexpr auto answerWait = 15s;

} // namespace

SimProcess::SimProcess(const std::string& programFolder, const std::string& workDir,
                       std::vector<std::string> options) {
    const std::string program = programFolder + "/quenta-sim";
    const std::string socket = workDir + "/control";
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes as
    // descriptor 1 does not inherit the flag, so the child keeps its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args{program, "--no-stdin", "--control", socket};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        ::close(stdout_);
        throw std::runtime_error("cannot start " + program);
    }
    // The control socket exists once the port map has been printed, one line per port.
    const auto ports = std::count_if(options.begin(), options.end(), [](const std::string& o) {
        // Each of these options yields one port-map line, so this count decides how many lines the
        // loop below waits for.
        return o == "--pty" || o == "--rfc2217";
    });
    for (long i = 0; i < ports; ++i) {
        const std::string line = readUntil(stdout_, "\n", startWait);
        portMap_.push_back(line.substr(0, line.size() - 1));
    }
    // The buffer now changes from the pipe to the socket; leftover output would otherwise be read
    // as the start of the first answer.
    pending_.clear();
    control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    // A path that was cut to fit is turned down before connect is tried.
    if (socket.size() >= sizeof a.sun_path ||
        ::connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot reach the simulator's control socket " + socket);
}

SimProcess::~SimProcess() {
    if (control_ >= 0)
        ::close(control_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0)
        ::close(stdout_);
}

std::string SimProcess::readUntil(int fd, const std::string& end,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // One read may bring several lines: of "a\nok\n" the first call returns "a\n" and the next
    // finds "ok\n" without reading. The deadline covers the whole wait, not each read.
    while (pending_.find(end) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("the simulator did not answer in time");
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            throw std::runtime_error("the simulator went away");
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t at = pending_.find(end) + end.size();
    std::string got = pending_.substr(0, at);
    pending_.erase(0, at);
    return got;
}

std::string SimProcess::call(const std::string& command) {
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a closed socket into an error here instead of a SIGPIPE that would end
    // the process.
    if (::send(control_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the simulator's control socket is closed");
    std::string answer;
    // Each answer ends with a line "ok" or "error: ...".
    while (true) {
        std::string next = readUntil(control_, "\n", answerWait);
        if (next == "ok\n")
            return answer;
        if (next.starts_with("error: "))
            throw std::runtime_error("simulator: " + command + ": " +
                                     next.substr(0, next.size() - 1));
        answer += next;
    }
}

} // namespace soak
