// batch --log-dir: a file per station with every event of it, each line naming the module it
// is about, appended, readable by the user alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

class StationLogs {
public:
    // An empty folder keeps no logs. The folder is made when it is not there.
    StationLogs(const std::string& folder, const std::vector<std::string>& ports);
    ~StationLogs();
    StationLogs(const StationLogs&) = delete;
    StationLogs& operator=(const StationLogs&) = delete;

    // Why the logs cannot be kept, for a refusal before any port opens; empty when they can.
    const std::string& problem() const { return problem_; }
    bool active() const { return !fds_.empty(); }
    // "TIME PORT module N NAME: text" in one write; false when it could not be written.
    bool write(std::size_t station, const std::string& about, const std::string& text);
    const std::string& path(std::size_t station) const { return paths_[station]; }

    // A port name as a file name: no folder, nothing hidden, no "..".
    static std::string fileNameFor(const std::string& port);

private:
    std::vector<int> fds_;
    std::vector<std::string> paths_;
    std::vector<std::string> ports_;
    std::string problem_;
};

} // namespace cli
