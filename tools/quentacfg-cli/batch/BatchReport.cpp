/*
 * Keeps the report of a run as a file with a JSON record per line, and checks such a file on
 * request. The constructor opens, locks and reads the file before it settles the next number, and
 * any failure there leaves a problem text and no open file. Afterwards the workers take numbers,
 * look up earlier records and append new ones under one mutex, with the contents in memory
 * following the file. checkReport reads a report without changing it and sums it up.
 */
#include "BatchReport.h"

#include "Output.h"
#include "fileio/PrivateAppend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace cli {

namespace {

// Lists at most ten numbers: twelve bad lines give the first ten and " and 2 more".
std::string badLines(const std::vector<int>& bad) {
    std::string list;
    for (size_t i = 0; i < bad.size() && i < 10; ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(bad[i]);
    if (bad.size() > 10)
        list += " and " + std::to_string(bad.size() - 10) + " more";
    return list;
}

// The mask drops the file type and keeps the permission and special bits, at most four octal
// digits, which fit the buffer.
std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

// Finds the process by matching the file's device and inode against the kernel's lock table.
// Without a match, or if the table cannot be read, there is no answer and the callers leave the
// process out of their message.
std::optional<long> lockHolder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    std::ifstream locks("/proc/locks");
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"; blocked waiters carry "->".
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos)
            continue;
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // The leading number is skipped and not counted, so a full match is seven fields. The
        // widths of 15 leave room for the terminating zero, and the device numbers are hexadecimal
        // while the inode is decimal.
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid,
                        &major, &minor, &inode) == 7 &&
            major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino)
            return pid;
    }
    return std::nullopt;
}

// An empty path means no file: numbers start at firstNumber or 1, and append keeps its records in
// memory only.
BatchReport::BatchReport(const std::string& path, std::optional<int> firstNumber)
    : path_(path), next_(firstNumber.value_or(1)) {
    if (path.empty())
        return;
    // It holds PINs: only its owner reads it, and never through a link someone planted.
    const fileio::AppendTarget file =
        fileio::openPrivateForAppend(path, fileio::AppendAccess::readWrite);
    fd_ = file.fd;
    // Each refusal ends here, and closing the file also gives up the lock. The reason is built
    // before the call, so close cannot change the errno it came from.
    auto cannot = [&](const std::string& why) {
        problem_ = "the report " + path + " cannot be kept: " + why;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    };
    if (fd_ < 0) {
        cannot(file.problem);
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        cannot("it is no regular file");
        return;
    }
    // The lock is taken before the contents are read, so no other run can add numbers between the
    // reading and the first append. It does not wait, and it lasts until the file is closed.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            cannot(std::string("it cannot be locked: ") + std::strerror(errno));
            return;
        }
        const auto holder = lockHolder(fd_);
        cannot("another run uses it" +
               (holder ? " (process " + std::to_string(*holder) + ")" : std::string()) +
               "; one report takes one run at a time, so that no number is handed out twice");
        return;
    }
    if (!readReportContents(fd_, contents_)) {
        cannot(std::strerror(errno));
        return;
    }
    if (!contents_.bad.empty()) {
        cannot("line " + badLines(contents_.bad) + (contents_.bad.size() == 1 ? " is" : " are") +
               " no JSON record" +
               (contents_.lastLineCut && contents_.bad.back() == contents_.lines
                    ? " (the last one was cut short, as by a power cut while it was written)"
                    : "") +
               ", so the numbers it held are unknown and could repeat; mend or remove " +
               (contents_.bad.size() == 1 ? "it" : "them") + ", then start again");
        return;
    }
    // A report that reached 41 goes on with 42. A first number is accepted only while the report
    // holds no numbers, since it could otherwise repeat one.
    if (contents_.highestNumber) {
        if (firstNumber) {
            cannot("--first-number starts a new report, and this one numbered modules up to " +
                   std::to_string(*contents_.highestNumber) +
                   " already; without --first-number the next module is number " +
                   std::to_string(*contents_.highestNumber + 1));
            return;
        }
        next_ = *contents_.highestNumber + 1;
    }
    // The last line is a whole record here, as bad lines were refused above, and lacks only its
    // newline. Without this the next record would be joined to it.
    if (contents_.lastLineCut && !writeText(fd_, "\n")) {
        cannot(std::strerror(errno));
        return;
    }
    // Any right for group or others counts, so 0640 gives a notice and 0600 does not. A notice
    // does not stop the run.
    if ((st.st_mode & 077) != 0)
        notices_.push_back("the report " + path + " can be read by others (mode " +
                           modeText(st.st_mode) + ") and may hold PINs: chmod 600 " + path);
    for (const auto& entry : contents_.unfinished)
        notices_.push_back("the report " + path + ", " + describeUnfinished(entry));
}

BatchReport::~BatchReport() {
    if (fd_ >= 0)
        ::close(fd_); // and with it the lock
}

// Reading and raising the number under the lock gives each caller its own. A number once taken is
// not given back.
int BatchReport::takeNumber() {
    std::lock_guard lock(mutex_);
    return next_++;
}

// Only looks: another worker may take this number right after.
int BatchReport::nextNumber() {
    std::lock_guard lock(mutex_);
    return next_;
}

// Returns a copy, which stays valid while other workers append.
std::optional<Json> BatchReport::doneRecord(std::string_view address) {
    std::lock_guard lock(mutex_);
    const auto it = contents_.done.find(addressKey(address));
    return it == contents_.done.end() ? std::nullopt : std::optional<Json>(it->second);
}

std::optional<int> BatchReport::unfinishedNumber(std::string_view address) {
    std::lock_guard lock(mutex_);
    const std::string key = addressKey(address);
    // Searched from the back, so the latest unfinished entry of the address that has a number
    // wins.
    for (auto it = contents_.unfinished.rbegin(); it != contents_.unfinished.rend(); ++it)
        if (addressKey(it->value.value("address", "")) == key && it->value["number"].is_number())
            return it->value["number"].get<int>();
    return std::nullopt;
}

// The file comes first: the memory takes the record only once it is written and synced, so after a
// failure the lookups do not know it either.
bool BatchReport::append(const Json& line, std::string& why) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        const std::string text = jsonLine(line) + '\n';
        // The old length is where a failed write is cut back to. The run's exclusive lock keeps
        // other runs from adding lines behind it.
        const off_t before = ::lseek(fd_, 0, SEEK_END);
        if (!writeText(fd_, text) || ::fdatasync(fd_) != 0) {
            // The reason is saved first, because ftruncate may set errno anew.
            why = std::strerror(errno);
            // Half a line would stop the next run; what was not written whole is not there.
            if (before >= 0 && ::ftruncate(fd_, before) != 0)
                why += ", and what was written of the line could not be taken back";
            return false;
        }
    }
    contents_.take(line, contents_.lines + 1);
    return true;
}

// Gives the exit status: 2 if the report cannot be read, 1 if it has unfinished modules or bad
// lines, otherwise 0.
int checkReport(const std::string& path) {
    // Non-blocking, so that opening a named pipe with no writer does not hang; the type check
    // below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errLine("quentacfg-cli: the report " + path +
                " cannot be read: " + (fd < 0 ? std::strerror(errno) : "it is no regular file"));
        if (fd >= 0)
            ::close(fd);
        return 2;
    }
    std::string inUse;
    // A shared lock is refused while a run holds its exclusive one. That only adds a remark to the
    // summary, and the reading goes on.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        const auto holder = lockHolder(fd);
        inUse = "; a run uses it now" +
                (holder ? " (process " + std::to_string(*holder) + ")" : std::string()) +
                ": its modules under way show as unfinished";
    }
    ReportContents contents;
    const bool read = readReportContents(fd, contents);
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (!read) {
        errLine("quentacfg-cli: the report " + path + " cannot be read: " + std::strerror(error));
        return 2;
    }
    // The total is the sum over the results: 3 done and 1 failed give "4 records" with both counts
    // in brackets.
    int records = 0;
    std::string results;
    for (const auto& [result, count] : contents.results) {
        records += count;
        results += (results.empty() ? "" : ", ") + std::to_string(count) + " " + result;
    }
    outLine(path + ": " + std::to_string(records) + (records == 1 ? " record" : " records") +
            (results.empty() ? "" : " (" + results + ")") + ", " +
            std::to_string(contents.unfinished.size()) + " unfinished, " +
            std::to_string(contents.bad.size()) +
            (contents.bad.size() == 1 ? " bad line" : " bad lines") +
            (contents.highestNumber ? "; numbers up to " + std::to_string(*contents.highestNumber)
                                    : std::string()) +
            inUse);
    for (const auto& entry : contents.unfinished)
        outLine(describeUnfinished(entry));
    for (const int line : contents.bad)
        outLine("line " + std::to_string(line) + ": no JSON record" +
                (contents.lastLineCut && line == contents.lines ? " (cut short)" : ""));
    if ((st.st_mode & 077) != 0)
        outLine("the report can be read by others (mode " + modeText(st.st_mode) +
                ") and may hold PINs: chmod 600 " + path);
    // The warning about the file's mode does not affect the status.
    return contents.unfinished.empty() && contents.bad.empty() ? 0 : 1;
}

} // namespace cli
