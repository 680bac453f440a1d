/*
 * Keeps the report file open for appending and counts the records it already holds. The
 * constructor leaves either a usable fd_ or a problem_ text, so the caller looks at problem()
 * before it relies on append().
 */
#include "BatchReport.h"

#include "Output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

BatchReport::BatchReport(const std::string& path) {
    if (path.empty())
        return;
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    // Takes the reason as text, because close() could change errno before it was read.
    auto cannot = [&](const std::string& why) {
        problem_ = "the report " + path + " cannot be kept: " + why;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    };
    if (fd_ < 0) {
        cannot(std::strerror(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        cannot("it is no regular file");
        return;
    }
    // The records so far: every line that holds something, the unfinished last one too.
    char buffer[65536];
    // Kept across reads, so a line that spans two buffers counts once. Two records with a blank
    // line between them count as 2.
    bool inLine = false;
    // Starts as a newline so that an empty file gets none added.
    char last = '\n';
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            cannot(std::strerror(errno));
            return;
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                inLine = false;
            } else if (!inLine && c != ' ' && c != '\t' && c != '\r') {
                inLine = true;
                ++earlier_;
            }
        }
        last = buffer[n - 1];
        at += n;
    }
    if (last != '\n' && !writeText(fd_, "\n")) {
        cannot(std::strerror(errno));
        return;
    }
}

BatchReport::~BatchReport() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool BatchReport::append(const Json& record) {
    // Having no report to keep is not a failure.
    if (fd_ < 0)
        return true;
    const std::string line = jsonLine(record) + '\n';
    // Held over the write and the sync, so one record is finished before the next starts.
    std::lock_guard lock(mutex_);
    return writeText(fd_, line) && ::fdatasync(fd_) == 0;
}

} // namespace cli
