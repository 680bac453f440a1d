/*
 * Parses the options, prints the simulator's port map and runs it until a signal stops it. Exit
 * status 2 means bad options, 1 a failure while setting up or running.
 */
#include "Options.h"
#include "Simulator.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace {
qsim::Simulator* running = nullptr;

extern "C" void onSignal(int) {
    if (running) {
        running->stop();
    }
}
} // namespace

int main(int argc, char** argv) {
    qsim::Options options;
    try {
        options = qsim::parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenta-sim: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(qsim::usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("quenta-sim %s\n", QUENTA_VERSION);
        return 0;
    }
    // A write to a peer that has gone then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        qsim::Simulator sim(std::move(options.config));
        for (const auto& line : sim.portMapLines()) {
            std::printf("%s\n", line.c_str());
        }
        // Into a pipe stdout is buffered, and run() would keep the map from its reader.
        std::fflush(stdout);
        // Set before the handlers are installed, so that an early signal already finds the
        // simulator.
        running = &sim;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sim.run();
        running = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenta-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
