// The soak in short: a fixed seed that replays the same faults every run, and a few cycles
// with a fresh seed, printed so that a failure can be replayed with soak_bench.
#include "Soak.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

soak::SoakReport soakFor(int cycles, std::uint64_t seed) {
    soak::SoakOptions options;
    options.programFolder = testing_support::runtimeDir();
    options.cycles = cycles;
    options.seed = seed;
    options.sampleEvery = cycles;
    options.verbose = true;
    // Sanitizer allocators keep freed memory for a while; descriptors and threads stay exact.
    options.rssBoundKiB = 64 * 1024;
    std::ostringstream log;
    soak::SoakReport report = soak::runSoak(options, log);
    EXPECT_EQ(report.mismatchCount(), 0) << log.str() << report.summary();
    EXPECT_TRUE(report.flatness.fdsFlat) << log.str() << report.summary();
    EXPECT_TRUE(report.flatness.threadsFlat) << log.str() << report.summary();
    return report;
}

TEST(Soak, TwentyCyclesWithTheFixedSeedEndWithTheTrueResult) {
    const soak::SoakReport report = soakFor(20, 20261218);
    EXPECT_EQ(report.cycles, 20);
    EXPECT_GT(report.written, 0); // the seed gives fault-free cycles too
}

// Its one counted cycle pulls the cable over RFC 2217 as the write's last line, "go",
// arrives: nothing answers that line, and the close follows at once.
TEST(Soak, ACablePulledByTheWritesLastLineIsReported) {
    const soak::SoakReport report = soakFor(1, 1474282742);
    EXPECT_EQ(report.faults.at("drop"), 1);
}

TEST(Soak, AFewCyclesWithAFreshSeed) {
    const std::uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (soak_bench 3 " + std::to_string(seed) +
                 " replays it)");
    soakFor(3, seed);
}

} // namespace
