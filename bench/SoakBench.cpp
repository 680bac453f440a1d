// soak_bench [cycles] [seed]: identify-and-set cycles with random faults against quenta-sim,
// every result checked against the simulator's truth, descriptors, threads and memory watched.
#include "Soak.h"

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

// Runs one soak with the cycle count and seed taken from the command line and prints its report.
// The exit code is 0 when the report is ok, 1 when it is not and 2 when an exception ended the
// run.
int main(int argc, char** argv) {
    soak::SoakOptions options;
    options.programFolder = QUENTA_RUNTIME_DIR;
    options.verbose = true;
    if (argc > 1)
        options.cycles = std::max(1, std::atoi(argv[1]));
    // Without a second argument the seed is random, so both numbers are printed and flushed before
    // the first cycle; even a run that dies midway can then be repeated.
    options.seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    std::cout << "soak: " << options.cycles << " cycles, seed " << options.seed << " (soak_bench "
              << options.cycles << ' ' << options.seed << " replays them)\n"
              << std::flush;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        const soak::SoakReport report = soak::runSoak(options, std::cout);
        const auto s =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0)
                .count();
        std::cout << "\nseed " << options.seed << ", " << s << " s\n" << report.summary();
        return report.ok() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "soak_bench: " << e.what() << '\n';
        return 2;
    }
}
