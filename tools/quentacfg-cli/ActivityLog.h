// The --log record: what was done to which module, one plain line per event, for the people
// who keep a production line's books rather than for developers (that is the trace).
#pragma once

#include <atomic>
#include <string>

namespace cli {

class ActivityLog {
public:
    // An empty path keeps no record.
    explicit ActivityLog(const std::string& path);
    ~ActivityLog();
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Why the file cannot be written; empty when it can or when there is no record.
    const std::string& problem() const { return problem_; }
    // "2026-05-04T10:22:03Z COM5 set: written and saved: br=8", appended in one write() so
    // that parallel runs may share a file. A line that cannot be written is said on standard
    // error, the first time only.
    void record(const std::string& port, const std::string& command, const std::string& text);

private:
    int fd_ = -1;
    std::string path_;
    std::string problem_;
    std::atomic<bool> failedOnce_{false};
};

} // namespace cli
