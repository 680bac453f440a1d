// What the bench window costs: CPU of quenta-bench and of the quenta-sim it watches while
// nothing happens, and while the modules are switched on and off as fast as the control
// socket answers.
#include "support/ControlSocket.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using Clock = std::chrono::steady_clock;

namespace {

// A program of its own, ended and reaped when the object goes.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid() const { return pid_; }

    // CPU seconds the process has used so far (user and system).
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the command's closing parenthesis; utime and stime are 14 and 15.
        std::size_t at = line.rfind(')');
        std::vector<std::string> fields;
        for (std::size_t i = at + 2, j; i < line.size(); i = j + 1) {
            j = line.find(' ', i);
            if (j == std::string::npos)
                j = line.size();
            fields.push_back(line.substr(i, j - i));
        }
        if (fields.size() < 13)
            return 0;
        return (std::stod(fields[11]) + std::stod(fields[12])) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
};

// Until the process has used no CPU for half a second (it has started and connected).
void settle(const Program& p) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    double before = p.cpuSeconds();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double now = p.cpuSeconds();
        if (now == before)
            return;
        before = now;
    }
}

} // namespace

int main(int argc, char** argv) {
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int switches = argc > 2 ? std::atoi(argv[2]) : 200;
    testing_support::TempDir dir;
    const std::string socket = (dir / "control").string();
    Program sim({QUENTA_RUNTIME_DIR "/quenta-sim", "--control", socket, "--no-stdin", "--rfc2217",
                 "127.0.0.1:0", "--module", "X", "--module", "K2", "--window", "0"});
    for (int i = 0; i < 200 && !testing_support::ControlSocket(socket).connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Program window({QUENTA_RUNTIME_DIR "/quenta-bench", "--attach", socket});
    if (sim.pid() < 0 || window.pid() < 0) {
        std::fprintf(stderr, "cannot start the programs\n");
        return 1;
    }
    settle(window);

    const double w0 = window.cpuSeconds(), s0 = sim.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    std::printf("idle %d s: quenta-bench %.2f %% of a core, quenta-sim %.2f %%\n", idleSeconds,
                (window.cpuSeconds() - w0) / idleSeconds * 100,
                (sim.cpuSeconds() - s0) / idleSeconds * 100);

    testing_support::ControlSocket driver(socket);
    const double w1 = window.cpuSeconds(), s1 = sim.cpuSeconds();
    const auto t1 = Clock::now();
    for (int i = 0; i < switches; ++i)
        driver.request(i % 2 ? "power off 1" : "power on 1");
    const double wall = std::chrono::duration<double>(Clock::now() - t1).count();
    settle(window);
    const double windowCpu = window.cpuSeconds() - w1;
    std::printf("%d power switches in %.2f s: quenta-bench %.0f ms CPU (%.2f ms a switch), "
                "quenta-sim %.0f ms\n",
                switches, wall, windowCpu * 1000, windowCpu * 1000 / switches,
                (sim.cpuSeconds() - s1) * 1000);
    return 0;
}
