// A 512 KiB firmware upload into the simulator's module loader over a line paced at 115200
// and 921600 baud, by our sender (engine, serwire, XMODEM-1K) and by lrzsz's sx -k, with the
// same paced receiver. Efficiency = ideal wire time of the blocks / measured time, from the
// first byte of block 1 on the line to the ACK of the end of transmission.
#include "engine/ModuleEngine.h"
#include "firmware/UploadController.h"
#include "support/Pty.h"
#include "support/SimRunner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qsim::test::RunningSim;
using qsim::test::TempDir;

// Control bytes of the XMODEM exchange that the relay looks for on the wire: STX opens a 1024-byte
// block, EOT closes the transmission, ACK is the receiver's consent.
constexpr uint8_t STX = 0x02, EOT = 0x04, ACK = 0x06;
constexpr std::size_t imageSize = 524288;

// A serial wire between a host pty and the simulator's port: each direction carries one
// character per 10 bit times at the given rate, as a UART pair does.
class PacedLine {
public:
    // The time of one character is 10 bits in whole nanoseconds: 10'000'000'000 / 115200 gives
    // 86805 ns and 10'000'000'000 / 921600 gives 10850 ns, the fraction dropped.
    PacedLine(const std::string& simPort, uint32_t baud)
        : byteTime_(std::chrono::nanoseconds(10'000'000'000ull / baud)) {
        // Non-blocking, because one thread serves both directions: a full buffer on the
        // simulator's side makes write() return EAGAIN instead of stopping the relay inside the
        // call.
        sim_ = ::open(simPort.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (sim_ < 0)
            throw std::runtime_error("cannot open the simulator's port");
        // The module's loader listens at 115200-8N1: the simulator hears the host that way.
        termios t{};
        ::tcgetattr(sim_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(sim_, TCSANOW, &t);
        hold_ = ::open(host_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        relay_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~PacedLine() {
        // The relay thread uses both descriptors and the host pty, so it has to be joined before
        // anything is closed.
        relay_.request_stop();
        relay_.join();
        ::close(hold_);
        ::close(sim_);
    }
    const std::string& hostPath() const { return host_.slavePath(); }

    // Forgets the last measurement; the next block 1 on the line starts one.
    void arm() {
        // The relay thread updates these three under the same mutex, so a measurement is cleared
        // as a whole and never half way through a byte.
        std::lock_guard lock(mutex_);
        start_.reset();
        end_.reset();
        lastFromHost_ = 0;
    }
    // Gives no value until both ends of the measurement have been seen, so an upload that broke
    // off cannot yield a time.
    std::optional<double> seconds() {
        std::lock_guard lock(mutex_);
        if (!start_ || !end_)
            return std::nullopt;
        return std::chrono::duration<double>(*end_ - *start_).count();
    }

private:
    // One direction of the line: the characters read from one side and not yet passed to the
    // other, oldest first.
    struct Wire {
        std::deque<std::pair<uint8_t, Clock::time_point>> bytes; // with their arrival
        Clock::time_point free{};                                // the line is busy until
    };

    // The relay's loop: pass on what is due, work out when the next byte falls due, sleep until
    // then or until new bytes arrive, and queue those with their arrival time.
    void run(std::stop_token stop) {
        Wire toSim, toHost;
        const int host = host_.master();
        while (!stop.stop_requested()) {
            const auto now = Clock::now();
            deliver(toSim, sim_, now, true);
            deliver(toHost, host, now, false);
            // With both wires empty the loop still wakes every 20 ms, which limits how long a stop
            // request goes unnoticed.
            auto wake = now + 20ms;
            for (Wire* w : {&toSim, &toHost})
                if (!w->bytes.empty())
                    wake = std::min(wake, due(*w));
            // A byte may have fallen due since now was read; a negative timeout would make ppoll
            // fail, so it is cut to zero.
            const auto left = std::max(wake - Clock::now(), Clock::duration::zero());
            // ppoll takes nanoseconds. A character lasts about 87 or 11 microseconds here, far
            // below the millisecond steps of poll.
            const timespec ts{static_cast<time_t>(left / 1s), static_cast<long>((left % 1s) / 1ns)};
            pollfd fds[2] = {{host, POLLIN, 0}, {sim_, POLLIN, 0}};
            if (::ppoll(fds, 2, &ts, nullptr) <= 0)
                continue;
            // All bytes of one read share this arrival time; due() spreads them out again, one
            // character time apart.
            const auto at = Clock::now();
            take(fds[0], toSim, at);
            take(fds[1], toHost, at);
        }
    }
    static void take(const pollfd& p, Wire& w, Clock::time_point at) {
        if (!(p.revents & POLLIN))
            return;
        uint8_t buf[4096];
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
            w.bytes.emplace_back(buf[i], at);
    }
    // When the byte at the head of the wire has been clocked out completely.
    Clock::time_point due(const Wire& w) const {
        // A byte starts when it has arrived and the one before it has left, whichever is later.
        // Three bytes that reach an idle wire at 0 at 115200 baud are due at 86805, 173610 and
        // 260415 ns.
        return std::max(w.free, w.bytes.front().second) + byteTime_;
    }
    void deliver(Wire& w, int fd, Clock::time_point now, bool toSim) {
        std::vector<uint8_t> out;
        while (!w.bytes.empty() && due(w) <= now) {
            // The wire becomes free at the computed time, not at the time the thread woke. A late
            // wake-up therefore delivers several bytes at once but does not lower the average
            // rate. This must come before pop_front, since due() reads the head of the queue.
            w.free = due(w);
            const uint8_t b = w.bytes.front().first;
            w.bytes.pop_front();
            out.push_back(b);
            std::lock_guard lock(mutex_);
            if (toSim) {
                // Only the first STX after arm() counts; later block headers and data bytes of the
                // same value leave start_ alone. w.free is the end of this byte, so one character
                // time is taken off to get its beginning.
                if (b == STX && !start_)
                    start_ = w.free - byteTime_;
                lastFromHost_ = b;
            } else if (b == ACK && lastFromHost_ == EOT && start_ && !end_) {
                end_ = w.free; // the end of transmission acknowledged
            }
        }
        // Writing happens after the lock is released. A short write goes on with the tail, EAGAIN
        // and EINTR try the same tail again, and any other error gives up the rest of this batch.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
    }

    std::chrono::nanoseconds byteTime_;
    testing_support::Pty host_;
    int sim_ = -1;
    int hold_ = -1; // keeps the host pty's master from reporting a hang-up
    // Guards start_, end_ and lastFromHost_, which the relay thread sets while the bench thread
    // arms and reads the measurement. The wires need no lock: they are locals of run().
    std::mutex mutex_;
    std::optional<Clock::time_point> start_, end_;
    uint8_t lastFromHost_ = 0;
    std::jthread relay_;
};

// The simulator's QuentaX running normally at 115200, its images written into dir.
std::unique_ptr<RunningSim> startModule(const TempDir& dir) {
    qsim::Config c = qsim::test::onePort(qsim::test::PortKind::pty, dir);
    c.window = std::chrono::milliseconds(200);
    c.imageDir = dir.path();
    auto sim = std::make_unique<RunningSim>(std::move(c));
    // Each step must be confirmed before the next. The final check matters because PacedLine opens
    // the simulator's port at 115200, so a module at another rate would not understand the host.
    if (sim->call("set saved br 8") != "ok" || sim->call("power on") != "ok" ||
        !sim->statusHas("mode=at line=115200"))
        throw std::runtime_error("the simulated module did not start");
    return sim;
}

// Compares length and content. A missing file reads as empty and so counts as not arrived. The
// image fills its last 1024-byte block exactly, so no XMODEM padding has to be allowed for.
bool imageArrived(const TempDir& dir, const std::vector<uint8_t>& image) {
    std::ifstream f(dir / "quenta-sim-m1.img", std::ios::binary);
    const std::vector<uint8_t> got{std::istreambuf_iterator<char>(f), {}};
    return got == image;
}

// Times one upload through the engine. A missing library or a line that cannot be opened throws,
// while an upload that fails returns no value and becomes a "failed" cell in the table.
std::optional<double> ours(uint32_t baud, const std::string& imagePath,
                           const std::vector<uint8_t>& image) {
    TempDir dir;
    auto sim = startModule(dir);
    PacedLine line(dir / "ttyQ0", baud);
    engine::ModuleEngine engine(QUENTA_RUNTIME_DIR);
    if (!engine.loadSerialLibrary())
        throw std::runtime_error("libserwire.so not found in " QUENTA_RUNTIME_DIR);
    engine.setPortName(line.hostPath());
    if (!engine.openForAtCommands())
        throw std::runtime_error("cannot open the line");
    firmware::ModuleLoader loader(engine);
    std::optional<double> seconds;
    {
        firmware::UploadController controller(loader);
        // Armed before begin(), so that the first block header cannot pass before the measurement
        // is ready.
        line.arm();
        const bool done = controller.begin(imagePath) && controller.waitUntilFinished(10min) &&
                          controller.status().phase == firmware::UploadPhase::done;
        engine.closePort();
        // The time counts only if the sender reports success, the loader has logged an image and
        // the stored bytes are equal; a fast but damaged transfer is a failure.
        if (done && sim->transcriptHas("loader: image of") && imageArrived(dir, image))
            seconds = line.seconds();
    }
    return seconds;
}

// The same measurement with the external program sx, on a fresh module and line, so neither sender
// inherits state from the other.
std::optional<double> sx(uint32_t baud, const std::string& imagePath,
                         const std::vector<uint8_t>& image) {
    TempDir dir;
    auto sim = startModule(dir);
    PacedLine line(dir / "ttyQ0", baud);
    const int fd = ::open(line.hostPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    // sx does not start the module's loader: the bench does, then hands sx the line.
    const std::string start = "at**flash\r";
    if (::write(fd, start.data(), start.size()) != static_cast<ssize_t>(start.size()))
        return std::nullopt;
    std::string seen;
    const auto deadline = Clock::now() + 10s;
    // The loader's "C" shows that it is ready to receive. poll waits 100 ms at a time so that the
    // 10 s deadline is also noticed on a silent line.
    while (seen.find('C') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (seen.find('C') == std::string::npos)
        return std::nullopt;
    ::tcflush(fd, TCIFLUSH); // sx waits for the loader's next "C"
    // The start command has gone through by now, so the next STX is the header of sx's first
    // block.
    line.arm();
    posix_spawn_file_actions_t actions;
    // sx talks over its standard input and output, so both become the line. The copies made by
    // dup2 lose the close-on-exec flag, while the original fd closes in the child.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"sx", "--xmodem", "--1k", "--binary", "--quiet", imagePath};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Searches PATH and returns an error number, not -1. Without sx installed the row shows
    // "failed" and the bench carries on.
    const bool spawned = ::posix_spawnp(&pid, "sx", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned)
        ::waitpid(pid, &status, 0);
    ::close(fd);
    if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !sim->transcriptHas("loader: image of") || !imageArrived(dir, image))
        return std::nullopt;
    return line.seconds();
}

} // namespace

int main() {
    TempDir dir;
    std::vector<uint8_t> image(imageSize);
    // 37 is odd, so each run of 256 bytes takes every value once, the protocol's own control bytes
    // included: i = 0 gives 11, i = 7 gives 270 & 255 = 14.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
    const std::string head = "NwF@4.30 bench image";
    std::copy(head.begin(), head.end(), image.begin());
    const std::string imagePath = dir / "image.bin";
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    const uint32_t blocks = imageSize / 1024;
    std::printf("512 KiB image, %u blocks of 1029 bytes, into the simulator's loader\n", blocks);
    std::printf("%8s  %10s  %12s %10s  %12s %10s\n", "baud", "ideal s", "ours s", "ours eff",
                "sx -k s", "sx eff");
    int failures = 0;
    for (const uint32_t baud : {115200u, 921600u}) {
        // A block is 3 header bytes, 1024 data bytes and 2 CRC bytes, 1029 in all. 512 * 1029 * 10
        // bits take 45.733 s at 115200 baud and 5.717 s at 921600; acknowledgements and turnaround
        // are not in it, so they lower the efficiency.
        const double ideal = blocks * 1029.0 * 10.0 / baud;
        const auto a = ours(baud, imagePath, image);
        const auto b = sx(baud, imagePath, image);
        // Fills one pair of 16-byte cells and counts a missing time as a failure, which decides
        // the exit status. A run of 50 s at 115200 baud gives 45.733 / 50 = 0.915.
        auto cell = [&](const std::optional<double>& s, char* text, char* eff) {
            if (s) {
                std::snprintf(text, 16, "%.3f", *s);
                std::snprintf(eff, 16, "%.3f", ideal / *s);
            } else {
                std::snprintf(text, 16, "failed");
                std::snprintf(eff, 16, "-");
                ++failures;
            }
        };
        char as[16], ae[16], bs[16], be[16];
        cell(a, as, ae);
        cell(b, bs, be);
        std::printf("%8u  %10.3f  %12s %10s  %12s %10s\n", baud, ideal, as, ae, bs, be);
        // A row at 115200 baud takes over a minute and a half for the two senders, so it is shown
        // as soon as it is ready even when the output is a pipe.
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
