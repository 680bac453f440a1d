// The production record of quentacfg-cli batch: JSON lines (see ReportContents.h) appended to
// a file that is never rewritten, each line written whole and on disk before append returns,
// and the file held under an exclusive lock for the whole run, so that no two runs hand out
// the same numbers.
#pragma once

#include "Json.h"
#include "ReportContents.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class BatchReport {
public:
    // An empty path keeps no record. An existing file is appended to; it is refused (see
    // problem) when another run holds it, when a line is no JSON (numbers could repeat), or
    // when firstNumber is given for a report that already numbered modules.
    BatchReport(const std::string& path, std::optional<int> firstNumber);
    ~BatchReport();
    BatchReport(const BatchReport&) = delete;
    BatchReport& operator=(const BatchReport&) = delete;

    // Why the file cannot be kept; empty when it can or when there is no record.
    const std::string& problem() const { return problem_; }
    // What the run says once as it starts: a report others may read, unfinished modules.
    const std::vector<std::string>& notices() const { return notices_; }
    bool keeps() const { return fd_ >= 0; }
    // The number a newly identified module gets: one above every number the report holds.
    int takeNumber();
    int nextNumber();
    // The last done record of the module with this address, as the report holds it now.
    std::optional<Json> doneRecord(std::string_view address);
    // The number of this address's journal line that a stopped run left without its record.
    std::optional<int> unfinishedNumber(std::string_view address);
    // One line in one write(), synced to disk before this returns. On failure the file is cut
    // back to what it held before, and why says what went wrong.
    bool append(const Json& line, std::string& why);

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    ReportContents contents_;
    int next_ = 1;
    std::string problem_;
    std::vector<std::string> notices_;
};

// The process that holds a lock on the file behind fd, if /proc/locks tells.
std::optional<long> lockHolder(int fd);

// batch --check-report: a summary of the report on standard output, every unfinished module
// and bad line named. 0 when all is well, 1 when a module is unfinished or a line bad, 2 when
// the file cannot be read.
int checkReport(const std::string& path);

} // namespace cli
