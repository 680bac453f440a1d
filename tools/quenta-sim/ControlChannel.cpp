/*
 * Reads command lines from standard input and from clients of a unix socket, passes them to one
 * handler and returns each answer to the input it came from. The event loop calls in when bytes
 * arrive, and they gather in a buffer of that input until takeLines() finds a newline. Standard
 * output is written at once, while text for a client waits in its queue until the socket takes it.
 * Callbacks registered with the loop hold a pointer to the channel, so the loop must outlive it.
 */
#include "ControlChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qsim {

namespace {
constexpr std::size_t maxLine = 4096;
// Limit on the text one client may leave unread, tested after each attempt to send.
constexpr std::size_t maxOut = 1024 * 1024;

// A socket left by an earlier run goes; anything else at the path stays and is refused.
void removeStaleSocket(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISSOCK(st.st_mode)) {
        throw std::runtime_error("control socket " + path +
                                 ": something that is not a socket is there; name a new path "
                                 "or remove it first");
    }
    ::unlink(path.c_str());
}
} // namespace

ControlChannel::ControlChannel(EventLoop& loop, Handler handler, bool useStdin,
                               const std::string& socketPath)
    : loop_(loop), handler_(std::move(handler)), socketPath_(socketPath) {
    if (useStdin) {
        stdinOpen_ = true;
        loop_.watch(STDIN_FILENO, POLLIN, [this](short) { onStdin(); });
    }
    if (!socketPath_.empty()) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating zero must fit as well, so a path exactly as long as sun_path is already
        // too long.
        if (socketPath_.size() >= sizeof addr.sun_path) {
            throw std::runtime_error("control socket path too long: " + socketPath_);
        }
        std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s) {
            throw std::system_error(errno, std::generic_category(),
                                    "control socket " + socketPath_);
        }
        removeStaleSocket(socketPath_);
        // Whoever reaches the socket commands the module (its PIN too): it is the owner's
        // alone from its first moment, whatever umask the simulator was started under. The
        // simulator has one thread, so the umask is nobody else's meanwhile.
        const mode_t oldMask = ::umask(077);
        const bool bound = ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const int bindErr = errno;
        ::umask(oldMask);
        if (!bound) {
            throw std::system_error(bindErr, std::generic_category(),
                                    "control socket " + socketPath_);
        }
        // Listening comes last, so nobody can connect before the mode is set. The socket file is
        // removed here on failure because the destructor does not run when a constructor throws.
        if (::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(s.get(), 8) != 0) {
            const int err = errno;
            ::unlink(socketPath_.c_str());
            throw std::system_error(err, std::generic_category(), "control socket " + socketPath_);
        }
        listen_ = std::move(s);
        loop_.watch(listen_.get(), POLLIN, [this](short) { onAccept(); });
    }
}

ControlChannel::~ControlChannel() {
    if (stdinOpen_) {
        loop_.unwatch(STDIN_FILENO);
    }
    for (auto& [fd, c] : clients_) {
        loop_.unwatch(fd);
    }
    if (listen_) {
        loop_.unwatch(listen_.get());
        ::unlink(socketPath_.c_str());
    }
}

// One read may bring several lines or part of one: "a\nb\nc" answers a and b and keeps c for the
// next read.
void ControlChannel::takeLines(std::string& buffer, bool& discarding, bool& watching,
                               const std::function<void(std::string)>& answer) {
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        // This newline ends a line that was too long and already got its error, so its tail is
        // dropped without a second answer.
        if (std::exchange(discarding, false)) {
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The answer is added only after the handler returns, so lines it broadcasts meanwhile
        // come before the answer, not inside it.
        answer(handler_(line, watching) + "\n");
    }
    // Only the unfinished rest is measured. After 5000 bytes without a newline the client gets one
    // error; if "xyz\nstatus\n" follows, xyz is dropped and status is answered.
    if (buffer.size() > maxLine) {
        buffer.clear();
        if (!discarding) {
            answer("error: line too long\n");
        }
        discarding = true;
    }
}

void ControlChannel::onStdin() {
    std::array<char, 4096> buf{};
    auto n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        // End of input leaves the simulator running: it may still have a socket and a script.
        loop_.unwatch(STDIN_FILENO);
        stdinOpen_ = false;
        return;
    }
    stdinBuffer_.append(buf.data(), static_cast<std::size_t>(n));
    takeLines(stdinBuffer_, stdinDiscarding_, stdinWatching_, [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    });
}

bool ControlChannel::anyoneWatching() const {
    // The watching flag outlives the end of standard input, so it counts only while that input is
    // open.
    return (stdinOpen_ && stdinWatching_) ||
           std::any_of(clients_.begin(), clients_.end(),
                       [](const auto& entry) { return entry.second.watching; });
}

void ControlChannel::broadcast(std::string_view line) {
    if (stdinOpen_ && stdinWatching_) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // Queued only: the client may be the one whose command is being answered right now, and
    // one that stops reading is closed by its own output handler, not from here.
    for (auto& [fd, c] : clients_) {
        if (c.watching) {
            c.out.append(line);
            c.out += '\n';
            armOutput(fd, c);
        }
    }
}

void ControlChannel::armOutput(int fd, const Client& c) {
    // POLLOUT is asked for only while text is queued: an idle socket is nearly always writable,
    // and poll() would return at once every time.
    loop_.setEvents(fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)));
}

void ControlChannel::onAccept() {
    while (true) {
        Fd s(::accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!s) {
            return;
        }
        // The number is read before the move, which leaves s holding -1.
        int fd = s.get();
        clients_[fd].fd = std::move(s);
        loop_.watch(fd, POLLIN, [this, fd](short revents) { onClient(fd, revents); });
    }
}

void ControlChannel::closeClient(int fd) {
    // Unwatched before the erase, which closes the descriptor and frees its number for reuse.
    // References to the client are dead afterwards, so callers return at once.
    loop_.unwatch(fd);
    clients_.erase(fd);
}

void ControlChannel::onClient(int fd, short revents) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) {
        return;
    }
    Client& c = it->second;
    // Input is tested before hang-up, so commands sent just before a client closed are still
    // carried out.
    if (revents & POLLIN) {
        std::array<char, 4096> buf{};
        auto n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closeClient(fd);
            return;
        }
        if (n > 0) {
            c.in.append(buf.data(), static_cast<std::size_t>(n));
            takeLines(c.in, c.discarding, c.watching,
                      [&c](const std::string& text) { c.out += text; });
            // A command (quit) may have ended the loop; the client still gets its answer.
        }
    } else if (revents & (POLLHUP | POLLERR)) {
        closeClient(fd);
        return;
    }
    if (!c.out.empty()) {
        auto n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may take only part of the queue; the rest stays for the next POLLOUT.
            c.out.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            closeClient(fd);
            return;
        }
    }
    if (c.out.size() > maxOut) {
        closeClient(fd); // a client that never reads its answers
        return;
    }
    armOutput(fd, c);
}

} // namespace qsim
