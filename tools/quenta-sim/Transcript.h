#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qsim {

// One line per command a module received ("<"), per answer it gave (">") and per event
// ("*"), kept in memory for the control channel and, on request, written to a file.
class Transcript {
public:
    explicit Transcript(const std::string& file);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    void add(std::string_view who, char kind, std::string_view text);
    // Called with every line as it is added.
    void setListener(std::function<void(const std::string&)> listener) {
        listener_ = std::move(listener);
    }
    const std::deque<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

    // Control characters as \r, \n, \xNN so every entry stays on one line.
    static std::string escape(std::string_view text);

private:
    std::chrono::steady_clock::time_point start_;
    std::deque<std::string> lines_;
    std::FILE* file_ = nullptr;
    bool ownFile_ = false;
    std::function<void(const std::string&)> listener_;
};

} // namespace qsim
