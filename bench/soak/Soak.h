// Identify-and-set cycles through the real engine and libserwire against quenta-sim, with
// seeded random faults; each cycle's report is checked against the simulator's truth.
#pragma once

#include "ProcessGauge.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace soak {

struct SoakOptions {
    int cycles = 200;
    std::uint64_t seed = 1;
    std::string programFolder; // quenta-sim and libserwire.so
    int sampleEvery = 20;
    long rssBoundKiB = 4096;
    bool verbose = false; // one line per cycle
};

struct SoakReport {
    int cycles = 0;
    int identified = 0;
    int written = 0;
    std::map<std::string, int> faults;
    std::map<std::string, int> mismatches;
    std::vector<std::string> mismatchLines; // each with seed, cycle, fault and what differed
    std::vector<ProcessSample> samples;
    FlatnessVerdict flatness;
    std::string threadNames; // at the end, to tell which one stayed

    int mismatchCount() const;
    bool ok() const { return mismatchCount() == 0 && flatness.flat(); }
    std::string summary() const;
};

// Progress and mismatches go to `log` as they happen.
SoakReport runSoak(const SoakOptions& options, std::ostream& log);

} // namespace soak
