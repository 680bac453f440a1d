// Costs of the serial library measured on ptys: the time of one port enumeration, CPU of an
// idle channel and of a channel after hang-up, and echo throughput beside a plain read/write
// loop over the same kind of pty.
#include "serwire/serwire.h"
#include "support/Pty.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using testing_support::Pty;
using Clock = std::chrono::steady_clock;

namespace {

// Runs three kinds of measurement against ptys and prints the results: enumeration with growing
// port maps, CPU share of a channel before and after its far end closes, and echo speed. The echo
// test sends the same data through pumpThrough twice, answered first by the library's callbacks
// and then by a plain thread, so the two rates can be compared. The callbacks receive the address
// of a local object, so an opened channel has to be closed before that object goes out of scope.
double cpuSeconds() {
    rusage u{};
    // RUSAGE_SELF adds up all threads of the process, so work done on a library thread counts as
    // well as work done here.
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Share of one core that the process used while `idle` waited.
template <class Fn> double cpuShare(std::chrono::seconds span, Fn&& idle) {
    const double c0 = cpuSeconds();
    const auto t0 = Clock::now();
    idle(span);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // 0.05 s of CPU over 10 s of wall time gives 0.5; several busy threads can push the figure
    // above 100.
    return (cpuSeconds() - c0) / wall * 100.0;
}

struct Signal {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> closed{0};
};

void countingCallback(uintptr_t user, uint32_t event, uintptr_t, uintptr_t, uintptr_t) {
    auto* s = reinterpret_cast<Signal*>(user);
    if (event == comeClosed) {
        // The count changes under the mutex so that it cannot slip in between the waiter's check
        // of the predicate and its sleep, which would lose the wake-up.
        std::lock_guard lock(s->m);
        s->closed++;
        s->cv.notify_all();
    }
}

// Counts the entries of /proc whose names consist of digits alone, one per process; the comparison
// adds 0 or 1.
int processCount() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc"))
        n += e.path().filename().string().find_first_not_of("0123456789") == std::string::npos;
    return n;
}

// The wizard's port page lists the ports on the user-interface thread: one enumeration with
// `ports` free ptys in the port map, besides whatever serial hardware this machine has.
void enumerationTime(int ports) {
    testing_support::TempDir dir;
    std::vector<std::unique_ptr<Pty>> ptys;
    {
        // The inner scope closes the stream, which flushes the map to disk before the first
        // enumeration.
        std::ofstream map(dir / "ports");
        for (int i = 0; i < ports; ++i) {
            // The ptys stay in the vector until the function ends, so the mapped paths exist
            // during every round.
            ptys.push_back(std::make_unique<Pty>());
            map << "COM" << 200 + i << "=" << ptys.back()->slavePath() << "\n";
        }
    }
    setenv("SERWIRE_PORTS", (dir / "ports").c_str(), 1);
    std::vector<double> ms;
    int found = 0;
    for (int round = 0; round < 25; ++round) {
        const auto t0 = Clock::now();
        found = comEnumAdapters(nullptr, 0);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    unsetenv("SERWIRE_PORTS");
    std::sort(ms.begin(), ms.end());
    // With 25 sorted samples, index 12 is the true median; the listed count is that of the last
    // round.
    printf("enumeration, %2d ptys mapped: median %6.2f ms, worst %6.2f ms, %d listed, "
           "%d processes  (goal < 50 ms)\n",
           ports, ms[ms.size() / 2], ms.back(), found, processCount());
}

void idleCost(std::chrono::seconds span) {
    Pty pty;
    Signal sig;
    ComHandle h = nullptr;
    if (comOpen(pty.slavePath().c_str(), "", countingCallback, reinterpret_cast<uintptr_t>(&sig),
                &h) != 0) {
        printf("cannot open %s\n", pty.slavePath().c_str());
        return;
    }
    const double open = cpuShare(span, [](auto d) { std::this_thread::sleep_for(d); });
    printf("idle open channel:        %6.3f %% of one core over %lld s  (goal < 1 %%)\n", open,
           static_cast<long long>(span.count()));
    pty.closeMaster();
    {
        std::unique_lock lock(sig.m);
        // The wait ends after ten seconds even without a close event, and the second measurement
        // runs either way.
        sig.cv.wait_for(lock, std::chrono::seconds(10), [&] { return sig.closed > 0; });
    }
    const double hungUp = cpuShare(span, [](auto d) { std::this_thread::sleep_for(d); });
    printf("channel after hang-up:    %6.3f %% of one core over %lld s  (goal < 1 %%)\n", hungUp,
           static_cast<long long>(span.count()));
    comClose(h);
}

// Echoes every received chunk back through the library; chunks wait for a free transmit node.
struct Echo {
    ComHandle h = nullptr;
    std::mutex m;
    std::deque<std::vector<uint8_t>> queue; // front entries are in flight or waiting
    size_t inFlight = 0;

    void pump() {
        // Entries below inFlight have been accepted by comWrite. With three chunks queued and one
        // in flight, the loop offers queue[1] and then queue[2], stopping at the first refusal so
        // that the order of the bytes is kept.
        while (inFlight < queue.size()) {
            auto& chunk = queue[inFlight];
            if (comWrite(h, chunk.data(), static_cast<uint32_t>(chunk.size())) != 0)
                return; // no free node: the next event 4 pumps again
            ++inFlight;
        }
    }
    static void callback(uintptr_t user, uint32_t event, uintptr_t, uintptr_t p2, uintptr_t p3) {
        auto* e = reinterpret_cast<Echo*>(user);
        std::lock_guard lock(e->m);
        if (event == comeDataReceived) {
            const auto* p = reinterpret_cast<const uint8_t*>(p2);
            e->queue.emplace_back(p, p + p3);
        } else if (event == comeDataSent) {
            // A sent event is matched to the oldest chunk in flight, whose bytes stay in the queue
            // until then.
            e->queue.pop_front();
            --e->inFlight;
        } else {
            return;
        }
        e->pump();
    }
};

double pumpThrough(Pty& pty, size_t total) {
    std::vector<uint8_t> data(total);
    for (size_t i = 0; i < total; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    const auto t0 = Clock::now();
    // Sending needs its own thread: a pty buffers far less than 1 MiB, so a sender that did not
    // read the echo meanwhile could block for good.
    std::thread writer([&] { pty.send(data.data(), data.size()); });
    const auto back = pty.receive(total, std::chrono::seconds(60));
    writer.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (back != data)
        printf("  echo differs: %zu of %zu bytes back\n", back.size(), total);
    return total / s / (1024.0 * 1024.0);
}

void throughput(size_t total) {
    double library;
    {
        Pty pty;
        Echo echo;
        if (comOpen(pty.slavePath().c_str(), "", Echo::callback, reinterpret_cast<uintptr_t>(&echo),
                    &echo.h) != 0) {
            printf("cannot open %s\n", pty.slavePath().c_str());
            return;
        }
        library = pumpThrough(pty, total);
        // Closing is tried again only while it returns comErrBadState; echo must outlive the
        // channel because the callback uses it.
        while (comClose(echo.h) == comErrBadState)
            std::this_thread::yield();
    }
    double plain;
    {
        Pty pty;
        const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(fd, &t);
        // Raw mode turns off the terminal's own echo, line editing and newline translation, which
        // would otherwise change the data.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        std::atomic<bool> stop{false};
        std::thread loop([&] {
            uint8_t buf[1024];
            while (!stop) {
                // The 100 ms timeout lets the loop notice stop when no data arrives.
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = read(fd, buf, sizeof buf);
                // A write may take only part of the buffer, so the rest is offered again from off.
                for (ssize_t off = 0; n > 0 && off < n;) {
                    const ssize_t w = write(fd, buf + off, n - off);
                    if (w > 0)
                        off += w;
                }
            }
        });
        plain = pumpThrough(pty, total);
        // The thread is stopped and joined before close, so it never polls a closed descriptor.
        stop = true;
        loop.join();
        close(fd);
    }
    printf("1 MiB echo through a pty: serwire %7.1f MiB/s, plain read/write loop %7.1f MiB/s "
           "(%.0f %%)\n",
           library, plain, library / plain * 100.0);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    // atoi yields 0 for text that is no number, which max raises to 1 second.
    if (argc > 1)
        seconds = std::max(1, atoi(argv[1]));
    for (int ports : {1, 4, 16})
        enumerationTime(ports);
    idleCost(std::chrono::seconds(seconds));
    for (int i = 0; i < 3; ++i)
        throughput(1 << 20);
    return 0;
}
