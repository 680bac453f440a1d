// A client of quenta-sim's control socket, as any program reaches it: command lines out, answer
// lines and pushed change lines in.
#pragma once

#include "fileio/Descriptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testing_support {

class ControlSocket {
public:
    explicit ControlSocket(const std::string& path)
        : socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        connected_ = socket_.get() >= 0 &&
                     ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] auto n = ::send(socket_.get(), text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Everything received up to and including `text` (after what earlier calls took), or
    // nothing when it did not come in time.
    std::optional<std::string>
    expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buffer_.find(text) == std::string::npos) {
            if (!readSome(deadline))
                return std::nullopt;
        }
        const auto end = buffer_.find(text) + text.size();
        std::string got = buffer_.substr(0, end);
        buffer_.erase(0, end);
        return got;
    }
    // The answer to one command: everything up to its "ok" or "error: ..." line.
    std::string request(const std::string& command) {
        send(command);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::size_t scanned = 0; // complete lines already looked at
        while (true) {
            for (std::size_t nl; (nl = buffer_.find('\n', scanned)) != std::string::npos;) {
                const std::string_view line(buffer_.data() + scanned, nl - scanned);
                scanned = nl + 1;
                if (line == "ok" || line.starts_with("error")) {
                    std::string got = buffer_.substr(0, scanned);
                    buffer_.erase(0, scanned);
                    return got;
                }
            }
            if (!readSome(deadline))
                return std::exchange(buffer_, {});
        }
    }
    // What arrives within `window` (for checks that nothing comes).
    std::string collect(std::chrono::milliseconds window) {
        const auto deadline = std::chrono::steady_clock::now() + window;
        while (readSome(deadline)) {
        }
        return std::exchange(buffer_, {});
    }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{socket_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        const auto n = ::recv(socket_.get(), chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    fileio::Descriptor socket_;
    bool connected_ = false;
    std::string buffer_;
};

// One command on a fresh connection; its answer, or what came before the socket went.
inline std::string controlRequest(const std::string& path, const std::string& command) {
    ControlSocket s(path);
    return s.connected() ? s.request(command) : std::string("connect failed");
}

} // namespace testing_support
