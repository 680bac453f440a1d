/*
 * Reads a process's open descriptors, threads and resident memory from /proc and judges whether
 * they grew over a run. Each sampleProcess call gives one sample, and judgeFlatness and
 * flatnessTable work on the collected list, whose first element is the reference.
 */
#include "ProcessGauge.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace soak {

namespace {

long entries(const std::string& folder) {
    long n = 0;
    std::error_code ec;
    // A folder that cannot be read counts as 0 instead of throwing. Counting this process's own fd
    // folder includes the descriptor that the listing itself holds open.
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

long residentKiB(const std::string& proc) {
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        // From "VmRSS:   5120 kB" stol skips the blanks, reads 5120 and stops at the unit.
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

ProcessSample sampleProcess(int cycle, pid_t pid) {
    const std::string proc = pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
    return {cycle, entries(proc + "/fd"), entries(proc + "/task"), residentKiB(proc)};
}

std::string threadNames() {
    std::string names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

FlatnessVerdict judgeFlatness(const std::vector<ProcessSample>& samples, long rssBoundKiB) {
    FlatnessVerdict v;
    if (samples.empty())
        return v;
    const ProcessSample& first = samples.front();
    // Every sample is held against the first, so descriptors going 10, 12, 10 are not flat.
    for (const auto& s : samples) {
        v.fdsFlat = v.fdsFlat && s.fds <= first.fds;
        v.threadsFlat = v.threadsFlat && s.threads <= first.threads;
        v.rssGrowthKiB = std::max(v.rssGrowthKiB, s.rssKiB - first.rssKiB);
    }
    v.rssBounded = v.rssGrowthKiB <= rssBoundKiB;
    return v;
}

std::string flatnessTable(const std::vector<ProcessSample>& samples) {
    std::string out = " cycle    fds  threads   VmRSS KiB\n";
    for (const auto& s : samples) {
        // The longest possible line has 75 characters, so 80 bytes hold it.
        char line[80];
        std::snprintf(line, sizeof line, "%6d %6ld %8ld %11ld\n", s.cycle, s.fds, s.threads,
                      s.rssKiB);
        out += line;
    }
    return out;
}

} // namespace soak
