/*
 * Appends one line per event to the log, opened once for the object's life. A negative fd_ stands
 * for both no log and a failed open, and record() then does nothing; problem() tells the two
 * apart.
 */
#include "ActivityLog.h"

#include "Output.h"
#include "Printable.h"
#include "UtcStamp.h"
#include "fileio/PrivateAppend.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace cli {

ActivityLog::ActivityLog(const std::string& path) : path_(path) {
    if (path.empty())
        return;
    fileio::AppendTarget file = fileio::openPrivateForAppend(path);
    fd_ = file.fd;
    if (fd_ < 0)
        problem_ = "cannot write the log " + printable(path) + ": " + file.problem;
}

ActivityLog::~ActivityLog() {
    if (fd_ >= 0)
        ::close(fd_);
}

void ActivityLog::record(const std::string& port, const std::string& command,
                         const std::string& text) {
    if (fd_ < 0)
        return;
    // Built whole first, so that it goes out in one piece.
    const std::string line =
        utcStamp() + ' ' + printable(port) + ' ' + command + ": " + text + '\n';
    // The exchange lets one thread report the failure, even when several fail together.
    if (!writeText(fd_, line) && !failedOnce_.exchange(true))
        // Once: a full disk would otherwise say it on every event of a shift.
        errLine("quentacfg-cli: the log " + printable(path_) + " cannot be written: " +
                std::strerror(errno) + "; its lines are lost until there is room again");
}

} // namespace cli
