/*
 * Keeps one append-only log per station. The constructor makes the folder, derives a distinct file
 * name from each port and opens the files; the first failure ends it with a text in problem_,
 * which has to be looked at before the logs are relied on. Descriptors and paths are stored in the
 * order of the ports, so a station's index selects its port, file and path alike.
 */
#include "StationLogs.h"

#include "Output.h"
#include "Printable.h"
#include "UtcStamp.h"
#include "fileio/PrivateAppend.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::string StationLogs::fileNameFor(const std::string& port) {
    std::string name;
    for (const char c : port) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        const char next = kept ? c : '_';
        // One separator where a name had several, and never two dots in a row.
        if ((next == '_' || next == '.') && !name.empty() &&
            (name.back() == '_' || name.back() == '.'))
            continue;
        name += next;
    }
    // A leading dot would hide the file; "/dev/ttyUSB0" loses its leading '_' here and becomes
    // "dev_ttyUSB0.log".
    const auto first = name.find_first_not_of("._");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == '_' || name.back() == '.'))
        name.pop_back();
    return (name.empty() ? std::string("port") : name) + ".log";
}

StationLogs::StationLogs(const std::string& folder, const std::vector<std::string>& ports)
    : ports_(ports) {
    if (folder.empty())
        return;
    // EEXIST is also what a plain file of that name gives, so the next check tells a folder from a
    // file.
    if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
        problem_ = "cannot make the log folder " + printable(folder) + ": " + std::strerror(errno);
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        problem_ = "the log folder " + printable(folder) + " is not a folder";
        return;
    }
    for (const auto& port : ports) {
        // Two ports whose names read alike get files of their own.
        const std::string base = fileNameFor(port);
        // "a/b" and "a:b" both give a_b.log; the second becomes a_b-2.log, the 4 being the length
        // of ".log".
        std::string name = base;
        for (int n = 2; std::find(paths_.begin(), paths_.end(),
                                  (std::filesystem::path(folder) / name).string()) != paths_.end();
             ++n)
            name = base.substr(0, base.size() - 4) + "-" + std::to_string(n) + ".log";
        const std::string path = (std::filesystem::path(folder) / name).string();
        // PINs are never written here, but which module was where is the line's business alone.
        const fileio::AppendTarget file = fileio::openPrivateForAppend(path);
        if (file.fd < 0) {
            problem_ = "cannot write the station log " + printable(path) + ": " + file.problem;
            return;
        }
        // Both lists grow together, and files opened before a later failure are closed by the
        // destructor.
        fds_.push_back(file.fd);
        paths_.push_back(path);
    }
}

StationLogs::~StationLogs() {
    for (const int fd : fds_)
        ::close(fd);
}

bool StationLogs::write(std::size_t station, const std::string& about, const std::string& text) {
    // Without a log for the station there is nothing to fail, so callers may write without asking
    // active() first.
    if (station >= fds_.size())
        return true;
    std::string line = utcStamp() + ' ' + printable(ports_[station]);
    if (!about.empty())
        line += ' ' + about;
    line += ": " + text + '\n';
    return writeText(fds_[station], line);
}

} // namespace cli
