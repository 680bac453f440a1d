// Runs quentacfg-cli as users and scripts do, collecting its outputs and exit status.
#pragma once

#include "support/BuildPaths.h"
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cli_test {

using namespace std::chrono_literals;

const std::string kCli = std::string(testing_support::runtimeDir()) + "/quentacfg-cli";

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Text the program finds on one of its descriptors, through a pipe that ends after it.
struct Input {
    int fd;
    std::string text;
};

struct RunOptions {
    std::vector<std::string> env; // NAME=VALUE added to ours
    std::optional<uid_t> uid;
    std::string binary = kCli;
    std::vector<Input> inputs = {}; // standard input is /dev/null's without one for fd 0
    // Runs the program under this one, such as {"strace", ...}, which then runs it.
    std::vector<std::string> wrapper = {};
};

// An argument or environment list as execve takes it; the strings live as long as it does.
class ExecList {
public:
    explicit ExecList(std::vector<std::string> strings) : strings_(std::move(strings)) {
        for (auto& s : strings_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    ExecList(const ExecList&) = delete;
    ExecList& operator=(const ExecList&) = delete;
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// This process's environment with the options' variables added; an option's variable takes
// the place of ours of the same name, since the program would see only the first.
inline std::vector<std::string> childEnvironment(const RunOptions& options) {
    const auto nameOf = [](std::string_view entry) {
        return entry.substr(0, entry.find('='));
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced =
            std::any_of(options.env.begin(), options.env.end(),
                        [&](const std::string& o) { return nameOf(o) == nameOf(entry); });
        if (!replaced)
            env.emplace_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
}

// The wrapper, the program and its arguments.
inline std::vector<std::string> childArguments(const std::vector<std::string>& args,
                                               const RunOptions& options) {
    std::vector<std::string> all = options.wrapper;
    all.push_back(options.binary);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Runs the program to its end, collecting both outputs.
inline CliRun runCli(const std::vector<std::string>& args, const RunOptions& options = {}) {
    ExecList envp(childEnvironment(options));
    ExecList argv(childArguments(args, options));

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    std::vector<std::pair<int, int>> inputPipes; // the child's fd, the pipe's read end
    for (const auto& input : options.inputs) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return {};
        // Small texts fit the pipe's buffer: written whole before the program starts.
        if (::write(p[1], input.text.data(), input.text.size()) !=
            static_cast<ssize_t>(input.text.size()))
            return {};
        ::close(p[1]);
        inputPipes.emplace_back(input.fd, p[0]);
    }
    const bool ownInput = std::any_of(inputPipes.begin(), inputPipes.end(),
                                      [](const auto& p) { return p.first == 0; });
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!ownInput) {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
        }
        for (const auto& [fd, readEnd] : inputPipes)
            ::dup2(readEnd, fd);
        if (options.uid && (::setgid(*options.uid) != 0 || ::setuid(*options.uid) != 0))
            ::_exit(126);
        ::execve(argv.get()[0], argv.get(), envp.get());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    for (const auto& p : inputPipes)
        ::close(p.second);
    CliRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 1000) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

using Json = nlohmann::json;

// The one JSON object of a --json run, or a text that says what came instead (which no
// expectation on an object matches).
inline Json onlyObject(const std::string& out) {
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
        return "not one line: " + out;
    try {
        Json object = Json::parse(out);
        return object.is_object() ? object : Json("not an object: " + out);
    } catch (const Json::exception&) {
        return "not JSON: " + out;
    }
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace cli_test
