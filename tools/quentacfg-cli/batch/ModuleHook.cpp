#include "ModuleHook.h"

#include "fileio/Descriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// What a command printed is kept only for its message: its last line or two.
constexpr std::size_t keptOutput = 2048;

using fileio::Descriptor;

struct Pipe {
    Descriptor read{-1}, write{-1};
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// The writes to a command that no longer reads must fail with EPIPE, not end the program.
class PipeSignalBlocked {
public:
    PipeSignalBlocked() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~PipeSignalBlocked() {
        // A SIGPIPE a write raised is taken here, before the old mask could deliver it.
        const timespec none{};
        while (::sigtimedwait(&set_, nullptr, &none) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

private:
    sigset_t set_, old_;
};

std::string lastLines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (const auto nl = text.rfind('\n'); nl != std::string::npos)
        text.erase(0, nl + 1);
    return text;
}

} // namespace

ModuleHook::ModuleHook(std::string command, std::chrono::seconds limit, Told told)
    : command_(std::move(command)), limit_(limit), told_(std::move(told)) {}

ModuleHook::~ModuleHook() {
    std::lock_guard lock(mutex_);
    for (auto& r : runs_)
        if (r.thread.joinable())
            r.thread.join();
}

std::size_t ModuleHook::running() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : runs_)
        n += r.ended.load() ? 0 : 1;
    return n;
}

void ModuleHook::run(std::size_t station, const Json& record) {
    const auto number = record.find("number");
    const int n = number != record.end() && number->is_number_integer() ? number->get<int>() : 0;
    std::string input = jsonLine(record) + "\n";
    std::lock_guard lock(mutex_);
    // The threads of runs that have ended are joined here, so that a shift does not pile them up.
    runs_.remove_if([](Run& r) { return r.ended.load(); });
    Run& r = runs_.emplace_back();
    r.thread = std::jthread([this, &r, station, n, input = std::move(input)] {
        const HookOutcome outcome = runOne(station, input, n);
        told_(outcome);
        r.ended = true;
    });
}

HookOutcome ModuleHook::runOne(std::size_t station, const std::string& input, int number) const {
    HookOutcome outcome;
    outcome.station = station;
    outcome.number = number;
    Pipe in, out;
    if (!in.open() || !out.open()) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The command starts with no signal blocked and none ignored, in a process group of its own
    // so that the time limit ends whatever it started, and Ctrl-C at the terminal does not
    // break off a label half printed: the run finishes its modules, and so do their commands.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                                      const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        outcome.error = std::strerror(spawned);
        return outcome;
    }
    in.read.reset();
    out.write.reset();
    Descriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

    PipeSignalBlocked quietPipe;
    const auto deadline = Clock::now() + limit_;
    std::size_t sent = 0;
    bool gone = false;
    while (!gone) {
        if (sent == input.size())
            in.write.reset(); // the end of the record
        pollfd fds[3] = {
            {in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // Without a pidfd (an old kernel) the end of its output stands for the command's end.
        const int ready =
            ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0) {
            const ssize_t n = ::write(in.write.get(), input.data() + sent, input.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                sent = input.size(); // it reads no more: what it did not take is not sent
        }
        if (fds[1].revents != 0) {
            char buf[1024];
            const ssize_t n = ::read(out.read.get(), buf, sizeof buf);
            if (n > 0) {
                outcome.output.append(buf, static_cast<std::size_t>(n));
                if (outcome.output.size() > keptOutput)
                    outcome.output.erase(0, outcome.output.size() - keptOutput);
            } else if (n == 0) {
                out.read.reset();
                if (exited.get() < 0)
                    gone = true;
            }
        }
        if (fds[2].revents != 0)
            gone = true;
    }
    int status = 0;
    if (!gone) {
        outcome.timedOut = true;
        ::kill(-pid, SIGKILL);
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out.read.get() >= 0) {
        // What it printed just before it ended.
        ::fcntl(out.read.get(), F_SETFL, O_NONBLOCK);
        char buf[1024];
        // Bounded: something it left in the background may go on writing.
        for (int i = 0; i < 8; ++i) {
            const ssize_t n = ::read(out.read.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            outcome.output.append(buf, static_cast<std::size_t>(n));
        }
    }
    outcome.output = lastLines(outcome.output);
    if (outcome.output.size() > 200)
        outcome.output.erase(0, outcome.output.size() - 200);
    if (WIFEXITED(status) && !outcome.timedOut)
        outcome.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status) && !outcome.timedOut)
        outcome.signal = WTERMSIG(status);
    return outcome;
}

} // namespace cli
