// quentacfg-cli batch flashing 512 KiB into one simulated module, then into eight at once,
// each over its own line paced at 115200 baud: the wall time of both runs and their ratio
// (the goal: eight take no more than 1.1 times one), and the CPU the program spends per busy
// port (user + system time from wait4, against the wall time of the run).
#include "support/SimRunner.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qsim::test::RunningSim;
using qsim::test::TempDir;

constexpr std::size_t imageSize = 524288;

struct Result {
    double seconds = 0;
    double cpuSeconds = 0;
    int status = -1;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Result runLine(int modules) {
    TempDir dir;
    qsim::Config c;
    std::string ports;
    for (int i = 0; i < modules; ++i) {
        c.ports.push_back({qsim::Port::Kind::pty, dir / ("ttyQ" + std::to_string(i))});
        c.modules.push_back({});
        ports += (i == 0 ? "" : ",") + std::string("COM") + std::to_string(5 + i);
    }
    c.portMapFile = dir / "ports";
    c.imageDir = dir.path();
    c.pace = true;
    c.autoPower = true; // each module switches on as its worker opens the port
    RunningSim sim(c);

    std::vector<char> image(imageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 37 + 0xFF) & 0xFF);
    const std::string head = "NwF@4.30 bench image";
    std::copy(head.begin(), head.end(), image.begin());
    std::ofstream(dir / "fw.bin", std::ios::binary).write(image.data(), image.size());
    std::ofstream(dir / "recipe.toml") << "[firmware]\nimage = \"fw.bin\"\nversion = \"4.30\"\n"
                                          "types = [\"QuentaX\"]\n[bluetooth]\nbpsm = 1\n";

    const std::string cli = QUENTA_RUNTIME_DIR "/quentacfg-cli";
    const std::string recipe = dir / "recipe.toml";
    const std::string map = "SERWIRE_PORTS=" + (dir / "ports").string();
    const std::string log = dir / "batch.log";
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::putenv(const_cast<char*>(map.c_str()));
        ::execl(cli.c_str(), cli.c_str(), "batch", "--recipe", recipe.c_str(), "--ports",
                ports.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r.status != 0) {
        std::ifstream in(log);
        std::fprintf(stderr, "the batch of %d failed (%d):\n%s\n", modules, r.status,
                     std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    }
    return r;
}

} // namespace

int main() {
    std::printf("quentacfg-cli batch: 512 KiB into each module over lines paced at 115200 baud\n");
    const Result one = runLine(1);
    std::printf("1 module:  %6.1f s  (CPU %.2f s, %.1f %% of one core)\n", one.seconds,
                one.cpuSeconds, 100.0 * one.cpuSeconds / one.seconds);
    const Result eight = runLine(8);
    std::printf("8 modules: %6.1f s  (CPU %.2f s, %.1f %% of one core per busy port)\n",
                eight.seconds, eight.cpuSeconds, 100.0 * eight.cpuSeconds / eight.seconds / 8);
    const double ratio = eight.seconds / one.seconds;
    std::printf("ratio 8/1: %.3f (goal <= 1.1): %s\n", ratio, ratio <= 1.1 ? "met" : "NOT met");
    return one.status == 0 && eight.status == 0 ? 0 : 1;
}
