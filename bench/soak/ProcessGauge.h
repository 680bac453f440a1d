// What a long-running process holds: open descriptors, threads and resident memory.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace soak {

struct ProcessSample {
    int cycle = 0;
    long fds = 0;
    long threads = 0;
    long rssKiB = 0;
};

// This process, or another one by its pid.
ProcessSample sampleProcess(int cycle, pid_t pid = 0);
// The names of the process's threads, for telling which one grew.
std::string threadNames();

struct FlatnessVerdict {
    bool fdsFlat = true;
    bool threadsFlat = true;
    bool rssBounded = true;
    long rssGrowthKiB = 0;
    bool flat() const { return fdsFlat && threadsFlat && rssBounded; }
};

// The first sample is the reference; descriptors and threads may not grow at all, resident
// memory by at most rssBoundKiB.
FlatnessVerdict judgeFlatness(const std::vector<ProcessSample>& samples, long rssBoundKiB);
std::string flatnessTable(const std::vector<ProcessSample>& samples);

} // namespace soak
