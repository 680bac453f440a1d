// The production record of quentacfg-cli batch: one JSON object per module and line, appended
// to a file that is never rewritten, each line written whole and on disk when its module ends.
#pragma once

#include "Json.h"

#include <mutex>
#include <string>

namespace cli {

class BatchReport {
public:
    // An empty path keeps no record. An existing file is appended to; a last line that lacks
    // its newline (a run killed in the middle of a write) is closed first.
    explicit BatchReport(const std::string& path);
    ~BatchReport();
    BatchReport(const BatchReport&) = delete;
    BatchReport& operator=(const BatchReport&) = delete;

    // Why the file cannot be kept; empty when it can or when there is no record.
    const std::string& problem() const { return problem_; }
    // The records the file held when the run started: the modules' numbers go on from there.
    int earlierRecords() const { return earlier_; }
    // One line in one write(), synced to disk before this returns; false when it failed.
    bool append(const Json& record);

private:
    std::mutex mutex_;
    int fd_ = -1;
    int earlier_ = 0;
    std::string problem_;
};

} // namespace cli
