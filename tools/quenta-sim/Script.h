#pragma once

#include "EventLoop.h"

#include <functional>
#include <string>

namespace qsim {

// A timed list of control commands, one per line: "SECONDS COMMAND" counts from the start,
// "+SECONDS COMMAND" from the line before; "#" starts a comment.
class Script {
public:
    using Handler = std::function<std::string(const std::string&)>;
    using Report = std::function<void(const std::string& command, const std::string& answer)>;

    // Throws std::runtime_error naming the line that cannot be read.
    Script(EventLoop& loop, Handler handler, Report report, const std::string& path);
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

private:
    EventLoop& loop_;
    Handler handler_;
    Report report_;
    std::vector<EventLoop::TimerId> timers_;
};

} // namespace qsim
