// quenta-sim as a program of its own, steered over its control socket, so that what the soak
// measures in its own process is the engine and the library alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace soak {

class SimProcess {
public:
    // programFolder holds quenta-sim; workDir takes its pty link, port map and socket.
    SimProcess(const std::string& programFolder, const std::string& workDir,
               std::vector<std::string> options);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The program's port-map lines ("COM5=/tmp/.../tty"), one per port.
    const std::vector<std::string>& portMap() const { return portMap_; }
    // One control command; the answer without its final "ok". Throws on "error: ..." or when
    // the program does not answer in time.
    std::string call(const std::string& command);

private:
    std::string readUntil(int fd, const std::string& end, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int stdout_ = -1;
    int control_ = -1;
    std::string pending_;
    std::vector<std::string> portMap_;
};

} // namespace soak
