// The engine's costs beside what the protocol itself prescribes: the time from a module's
// banner to its identification, and one AT query against an instant responder beside a raw
// write/read round trip on the same pty.
#include "support/EngineTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>

using namespace engine;
using namespace engine::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The simulator sends its banner this long after power-on.
constexpr double simBannerDelayMs = 100;
// The fixed waits on the way from banner to identified: 300 ms before the escape, 500 ms
// after the "boad" exchange, 100 ms before and after "go".
constexpr double prescribedMs = 300 + 500 + 100 + 100;

void identification(Line line, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        SimPort sim(line);
        RecordingListener listener;
        auto e = makeEngine(&listener);
        e->setPortName(sim.portName());
        if (!e->openForDetection()) {
            printf("cannot open the simulated port\n");
            return;
        }
        const auto t0 = Clock::now();
        sim.call("power on");
        if (!listener.waitForIdentification()) {
            printf("module not identified\n");
            return;
        }
        times.push_back(ms(Clock::now() - t0) - simBannerDelayMs);
        e->closePort();
    }
    std::sort(times.begin(), times.end());
    printf("banner to identified over %-7s: median %6.0f ms (min %4.0f, max %4.0f); prescribed "
           "waits %4.0f ms, so %3.0f ms are exchanges and line time\n",
           line == Line::pty ? "a pty" : "RFC 2217", times[times.size() / 2], times.front(),
           times.back(), prescribedMs, times[times.size() / 2] - prescribedMs);
}

// The engine takes an answer only after the echo of its command, as a module sends it.
std::string instantOk(const std::string& command) {
    return command.rfind("AT", 0) == 0 ? command + "\r\nOK\r\n" : "";
}

double engineRoundTrip(ScriptedModule& module, int rounds) {
    auto e = makeEngine();
    e->setPortName(module.path());
    if (!e->openForAtCommands())
        return -1;
    std::string answer;
    e->query("", answer); // the first one opens the line
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
        if (e->query("", answer) != 1)
            return -1;
    const double each = ms(Clock::now() - t0) / rounds;
    e->closePort();
    return each;
}

double rawRoundTrip(ScriptedModule& module, int rounds) {
    const int fd = ::open(module.path().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (::write(fd, "AT\r", 3) != 3)
            return -1;
        std::string got;
        while (got.find("OK\r\n") == std::string::npos) {
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return -1;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    const double each = ms(Clock::now() - t0) / rounds;
    ::close(fd);
    return each;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    identification(Line::pty, runs);
    identification(Line::rfc2217, runs);
    ScriptedModule module(instantOk);
    const int rounds = 200;
    const double engine = engineRoundTrip(module, rounds);
    const double raw = rawRoundTrip(module, rounds);
    printf("one AT query over a pty: engine %.2f ms, raw write/read %.3f ms\n", engine, raw);
    return 0;
}
