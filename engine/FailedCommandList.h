// The command words a transfer could not get through, in the order they failed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class FailedCommandList {
public:
    // An empty word still marks a failure but adds nothing to the text.
    void add(std::string_view word);
    bool failed() const;
    // The words joined by ", ".
    std::string text() const;
    std::vector<std::string> words() const;
    void clear();

private:
    mutable std::mutex mutex_; // filled from engine threads, read by the application
    bool failureFlag_ = false;
    std::vector<std::string> words_;
};

} // namespace engine
