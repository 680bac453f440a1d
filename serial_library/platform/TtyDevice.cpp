#include "TtyDevice.h"

#include "TtySpeed.h"
#include "Uninterrupted.h"

#include "serial_library/PortEnumeration.h"
#include "serwire/serwire.h"
#include "trace/Trace.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serwire {

using namespace trace;

namespace {

constexpr int errNoIoctlCommand = 515; // what some drivers leak for an ioctl they lack

struct SpeedEntry {
    uint32_t baud;
    speed_t code;
};
constexpr std::array<SpeedEntry, 31> standardSpeeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
    {0, B0},
}};

bool standardSpeed(uint32_t baud, speed_t& code) {
    for (const auto& e : standardSpeeds)
        if (e.baud == baud && baud != 0) {
            code = e.code;
            return true;
        }
    return false;
}

// USB adapters hold short reads until a latency timer runs out (16 ms on an FTDI chip), so
// every answer and every XMODEM ACK would wait for it. True when the flag was changed; a
// driver without the request, or one already low, is left as it is.
bool askLowLatency(int fd, bool on) {
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) != 0)
        return false;
    const bool isOn = (info.flags & ASYNC_LOW_LATENCY) != 0;
    if (isOn == on)
        return false;
    info.flags = on ? info.flags | ASYNC_LOW_LATENCY : info.flags & ~ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &info) == 0;
}

// Within the 3 % a UART's receiver tolerates: drivers round the rates they can make.
bool closeEnough(uint32_t running, uint32_t wanted) {
    const uint64_t off = running > wanted ? running - wanted : wanted - running;
    return off * 100 <= uint64_t{wanted} * 3;
}

uint32_t speedFromCode(speed_t code) {
    for (const auto& e : standardSpeeds)
        if (e.code == code)
            return e.baud;
    return 0;
}

// A character device is a tty when sysfs files it under the tty class; Unix98 pty slaves are
// not in sysfs. Other devices are never opened: opening some of them has effects of its own.
bool isTtyDevice(dev_t rdev) {
    const unsigned maj = major(rdev);
    if (maj >= 136 && maj <= 143)
        return true;
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", maj, minor(rdev));
    char target[512];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return access("/sys/dev/char", F_OK) != 0; // no sysfs: the isatty check decides
    target[n] = '\0';
    const char* base = strrchr(target, '/');
    return strcmp(base != nullptr ? base + 1 : target, "tty") == 0;
}

int openError(int error) {
    switch (error) {
    case EBUSY:
    case EWOULDBLOCK:
        return 5; // in use, as callers expect
    case EIO:
        return ENXIO; // 5 would read as "in use"
    default:
        return error;
    }
}

// The signal that interrupts a TIOCMIWAIT, which nothing else wakes. 0 when the host
// program already uses the chosen signal for something of its own.
void wakeHandler(int) {}
struct sigaction wakeAction() {
    struct sigaction sa {};
    sa.sa_handler = wakeHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the ioctl must return EINTR
    return sa;
}
int wakeSignal() {
    static const int signal = [] {
        const int sig = SIGRTMAX - 2;
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0)
            return 0;
        if (old.sa_handler == wakeHandler)
            return sig;
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL)
            return 0;
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction != nullptr)
            return 0;
        const struct sigaction sa = wakeAction();
        return sigaction(sig, &sa, nullptr) == 0 ? sig : 0;
    }();
    return signal;
}

// While a watcher is being woken, the wake signal is handled as the library set it, whatever
// the host made of it since: ignored it would never arrive, at its default it would end the
// process, and the host's own handler could have the wait restarted. The host's setting comes
// back once the watcher has ended; a signal still on its way to it ends with its thread. One
// waker at a time, so that none puts the host's setting back while another still sends.
class WakeSignalHold {
public:
    explicit WakeSignalHold(int sig) : sig_(sig), lock_(wakers()) {
        struct sigaction now {};
        if (sig_ == 0 || sigaction(sig_, nullptr, &now) != 0)
            return;
        if ((now.sa_flags & (SA_SIGINFO | SA_RESTART)) == 0 && now.sa_handler == wakeHandler)
            return;
        const struct sigaction ours = wakeAction();
        replaced_ = sigaction(sig_, &ours, &host_) == 0;
    }
    ~WakeSignalHold() {
        if (replaced_)
            sigaction(sig_, &host_, nullptr);
    }
    WakeSignalHold(const WakeSignalHold&) = delete;
    WakeSignalHold& operator=(const WakeSignalHold&) = delete;

private:
    static std::mutex& wakers() {
        static std::mutex m;
        return m;
    }
    const int sig_;
    const std::lock_guard<std::mutex> lock_;
    bool replaced_ = false;
    struct sigaction host_ {};
};

uint32_t statusBits(int lines) {
    uint32_t bits = 0;
    if (lines & TIOCM_CTS)
        bits |= modemCts;
    if (lines & TIOCM_DSR)
        bits |= modemDsr;
    if (lines & TIOCM_RNG)
        bits |= modemRing;
    if (lines & TIOCM_CAR)
        bits |= modemDcd;
    return bits;
}

// What a read or write of the tty came to; errno tells a vanished device from a failure.
IoResult ioResult(ssize_t n) {
    if (n >= 0)
        return {IoResult::Status::done, static_cast<size_t>(n), 0};
    switch (errno) {
    case EAGAIN:
        return {IoResult::Status::wouldBlock, 0, EAGAIN};
    case EIO:
    case ENXIO:
    case ENODEV:
        return {IoResult::Status::lost, 0, errno};
    default:
        return {IoResult::Status::failed, 0, errno};
    }
}

} // namespace

TtyDevice::~TtyDevice() {
    close();
}

bool TtyDevice::isOpen() const {
    return fd_.load(std::memory_order_acquire) >= 0;
}

int TtyDevice::open(const char* name, bool probe) {
    close();
    struct stat st {};
    if (stat(name, &st) != 0)
        return errno;
    if (!S_ISCHR(st.st_mode) || !isTtyDevice(st.st_rdev))
        return ENOTTY;
    // Another program reading the same tty would take bytes meant for us, and ours for it.
    // Checked before opening, so that its line is not touched either.
    const auto holder = holderCheck_ == HolderCheck::onOpen ? findPortHolder(name) : std::nullopt;
    if (holder) {
        debugOut(levelError, "! <%s> is in use by %s (pid %d)", name, holder->program.c_str(),
                 static_cast<int>(holder->pid));
        return comErrBusy;
    }
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return openError(errno);
    auto fail = [fd](int code) {
        ::close(fd);
        return code;
    };
    struct stat opened {};
    // The name may have been swapped for something else between the check and the open.
    if (fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev || !isatty(fd))
        return fail(ENOTTY);
    // TIOCEXCL keeps other users out, but not root; the lock keeps out everyone who asks.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(openError(errno));
    if (tcgetattr(fd, &original_) != 0)
        return fail(errno);
    ioctl(fd, TIOCEXCL);
    if (!probe) {
        // Binary and transparent, as a serial port is expected to be; speed, data bits,
        // parity, stop bits and hardware handshake stay as they were.
        termios raw = original_;
        raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                         IXANY | IMAXBEL);
        raw.c_oflag &= ~OPOST;
        raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag |= CREAD | CLOCAL; // a dropping DCD must not hang the port up
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &raw) != 0)
            return fail(errno);
    }
    probe_ = probe;
    lowLatencySet_ = !probe && askLowLatency(fd, true);
    haveCounts_ = false;
    {
        std::unique_lock lock(access_);
        fd_.store(fd, std::memory_order_release);
    }
    haveCounts_ = readCounts(errorCounts_);
    return 0;
}

void TtyDevice::close() {
    stopWatch();
    std::unique_lock lock(access_);
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0)
        return;
    if (probe_)
        tcsetattr(fd, TCSANOW, &original_);
    if (lowLatencySet_)
        askLowLatency(fd, false);
    lowLatencySet_ = false;
    ioctl(fd, TIOCNXCL);
    ::close(fd); // releases the lock as well
}

IoResult TtyDevice::read(std::span<uint8_t> buffer) {
    std::shared_lock lock(access_);
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return {IoResult::Status::failed, 0, EBADF};
    const ssize_t n = uninterrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (n == 0)
        return {IoResult::Status::lost, 0, 0}; // end of file on a tty: hung up
    return ioResult(n);
}

IoResult TtyDevice::write(std::span<const uint8_t> data) {
    std::shared_lock lock(access_);
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return {IoResult::Status::failed, 0, EBADF};
    return ioResult(uninterrupted([&] { return ::write(fd, data.data(), data.size()); }));
}

int TtyDevice::getSettings(LineSettings& s) {
    std::shared_lock lock(access_);
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return EBADF;
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return errno;
    uint32_t baud = 0;
    if (ttyGetSpeed(fd, baud) != 0 || baud == 0)
        baud = speedFromCode(cfgetospeed(&t));
    s.baudRate = baud;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.byteSize = 5;
        break;
    case CS6:
        s.byteSize = 6;
        break;
    case CS7:
        s.byteSize = 7;
        break;
    default:
        s.byteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        s.parity = 0;
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? 3 : 4;
    else
        s.parity = (t.c_cflag & PARODD) ? 1 : 2;
    s.stopBits = (t.c_cflag & CSTOPB) ? (s.byteSize == 5 ? 1 : 2) : 0;
    s.binary = true;
    s.parityCheck = (t.c_iflag & INPCK) != 0;
    // One flag stands for CTS output flow and RTS handshake alike: keep the caller's split as
    // long as it agrees with the port.
    const bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    const bool wantedFlow = s.outxCtsFlow || s.rtsControl == RtsControl::handshake;
    if (hardwareFlow && !wantedFlow) {
        s.outxCtsFlow = true;
        s.rtsControl = RtsControl::handshake;
    } else if (!hardwareFlow) {
        s.outxCtsFlow = false;
        if (s.rtsControl == RtsControl::handshake)
            s.rtsControl = RtsControl::enable;
    }
    s.outX = (t.c_iflag & IXON) != 0;
    s.inX = (t.c_iflag & IXOFF) != 0;
    s.xonChar = static_cast<char>(t.c_cc[VSTART]);
    s.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
        if (s.dtrControl != DtrControl::handshake)
            s.dtrControl = (lines & TIOCM_DTR) ? DtrControl::enable : DtrControl::disable;
        if (s.rtsControl != RtsControl::handshake && s.rtsControl != RtsControl::toggle)
            s.rtsControl = (lines & TIOCM_RTS) ? RtsControl::enable : RtsControl::disable;
    }
    // DSR output flow has no termios counterpart: the field keeps what the caller had.
    return 0;
}

int TtyDevice::setSettings(const LineSettings& s) {
    if (s.byteSize < 5 || s.byteSize > 8 || s.parity > 4 || s.stopBits > 2 || s.baudRate == 0)
        return EINVAL;
    std::shared_lock lock(access_);
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return EBADF;
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return errno;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= sizes[s.byteSize - 5] | CREAD | CLOCAL;
    switch (s.parity) {
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    case 3:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (s.stopBits != 0)
        t.c_cflag |= CSTOPB; // with five data bits the UART makes it one and a half
    if (s.outxCtsFlow || s.rtsControl == RtsControl::handshake)
        t.c_cflag |= CRTSCTS; // one flag for both directions on Linux
    t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    if (s.parityCheck && s.parity != 0)
        t.c_iflag |= INPCK;
    if (s.outX)
        t.c_iflag |= IXON;
    if (s.inX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
    speed_t code;
    const bool standard = standardSpeed(s.baudRate, code);
    if (standard) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return errno;
    if (!standard) {
        if (const int rc = ttySetSpeed(fd, s.baudRate))
            return rc;
    }
    // Some drivers take a rate their chip cannot run without a word and run the line at
    // another (ftdi_sio falls back to 9600); they write the rate they run back into termios.
    if (uint32_t running = 0; ttyGetSpeed(fd, running) == 0 && !closeEnough(running, s.baudRate))
        return EINVAL;
    // The control modes decide the lines, as writing a port's configuration does elsewhere.
    // A pty has no lines; that is no failure.
    int line = TIOCM_DTR;
    ioctl(fd, s.dtrControl == DtrControl::disable ? TIOCMBIC : TIOCMBIS, &line);
    if (s.rtsControl != RtsControl::handshake) {
        line = TIOCM_RTS;
        ioctl(fd, s.rtsControl == RtsControl::disable ? TIOCMBIC : TIOCMBIS, &line);
    }
    return 0;
}

bool TtyDevice::setModemLine(int line, bool on) {
    std::shared_lock lock(access_);
    const int fd = fd_.load(std::memory_order_acquire);
    return fd >= 0 && ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool TtyDevice::setDtr(bool on) {
    return setModemLine(TIOCM_DTR, on);
}
bool TtyDevice::setRts(bool on) {
    return setModemLine(TIOCM_RTS, on);
}

int TtyDevice::modemStatus(uint32_t& bits) {
    std::shared_lock lock(access_);
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return EBADF;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0)
        return errno;
    bits = statusBits(lines);
    return 0;
}

bool TtyDevice::clearBreak() {
    std::shared_lock lock(access_);
    const int fd = fd_.load(std::memory_order_acquire);
    return fd >= 0 && ioctl(fd, TIOCCBRK) == 0;
}

bool TtyDevice::readCounts(LineCounts& counts) {
    const int fd = fd_.load(std::memory_order_acquire);
    struct serial_icounter_struct ic {};
    if (fd < 0 || ioctl(fd, TIOCGICOUNT, &ic) != 0)
        return false;
    counts = {ic.cts,     ic.dsr,    ic.rng, ic.dcd,        ic.frame,
              ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    return true;
}

uint32_t TtyDevice::takeLineErrors() {
    if (!haveCounts_)
        return 0;
    std::shared_lock lock(access_);
    LineCounts now;
    if (!readCounts(now))
        return 0;
    uint32_t bits = 0;
    if (now.bufOverrun != errorCounts_.bufOverrun)
        bits |= ceRxOver;
    if (now.overrun != errorCounts_.overrun)
        bits |= ceOverrun;
    if (now.parity != errorCounts_.parity)
        bits |= ceRxParity;
    if (now.frame != errorCounts_.frame)
        bits |= ceFrame;
    if (now.brk != errorCounts_.brk)
        bits |= ceBreak;
    errorCounts_.frame = now.frame;
    errorCounts_.overrun = now.overrun;
    errorCounts_.parity = now.parity;
    errorCounts_.brk = now.brk;
    errorCounts_.bufOverrun = now.bufOverrun;
    return bits;
}

int TtyDevice::startWatch(Event& changed) {
    stopWatch();
    uint32_t bits;
    if (modemStatus(bits) != 0)
        return 0; // no modem lines (a pty): nothing to watch, no thread
    changed_ = &changed;
    pendingEvents_.store(0);
    {
        std::lock_guard lock(watchMutex_);
        watchStop_ = false;
    }
    watchEnded_.store(false);
    try {
        watcher_ = std::thread([this] { watchLoop(); });
    } catch (const std::system_error& e) {
        watchEnded_.store(true);
        return e.code().value();
    }
    return 0;
}

void TtyDevice::stopWatch() {
    if (!watcher_.joinable())
        return;
    const int sig = wakeSignal();
    const WakeSignalHold hold(sig);
    std::unique_lock lock(watchMutex_);
    watchStop_ = true;
    watchWake_.notify_all();
    // A signal sent just before the thread enters its wait is lost, so send until it is out.
    while (!watchEnded_.load()) {
        if (sig != 0)
            pthread_kill(watcher_.native_handle(), sig);
        watchWake_.wait_for(lock, std::chrono::milliseconds(20));
    }
    lock.unlock();
    watcher_.join();
    changed_ = nullptr;
}

void TtyDevice::notePortEvents(uint32_t events) {
    pendingEvents_.fetch_or(events, std::memory_order_acq_rel);
    changed_->set();
}

uint32_t TtyDevice::takePortEvents() {
    return pendingEvents_.exchange(0, std::memory_order_acq_rel);
}

void TtyDevice::watchLoop() {
    pthread_setname_np(pthread_self(), "serwire-lines");
    const int fd = fd_.load(std::memory_order_acquire);
    const int sig = wakeSignal();
    WatchMode mode = sig != 0 ? WatchMode::kernelWait : WatchMode::polling;
    if (sig != 0) {
        // The thread took the mask of the one that opened the port, which may block it.
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, sig);
        pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    }
    // Which way the lines are watched is what tells a real adapter's driver from a poor one.
    debugOut(levelInfo, "modem lines watched by %s",
             mode == WatchMode::kernelWait ? "the kernel (TIOCMIWAIT)" : "polling");
    int lastLines = 0;
    ioctl(fd, TIOCMGET, &lastLines);
    // A line already on when the port opens is news to the client as much as one that comes
    // on later: a module switched on before the port opened is heard by its DSR too.
    if (uint32_t on = (lastLines & TIOCM_DSR ? evDsr : 0u) | (lastLines & TIOCM_CAR ? evRlsd : 0u) |
                      (lastLines & TIOCM_RNG ? evRing : 0u))
        notePortEvents(on);
    LineCounts lastCounts;
    const bool counts = readCounts(lastCounts);
    for (;;) {
        {
            std::unique_lock lock(watchMutex_);
            if (watchStop_)
                break;
            if (mode == WatchMode::polling) {
                // Drivers without TIOCMIWAIT: look at the lines often enough for a person.
                if (watchWake_.wait_for(lock, std::chrono::milliseconds(20),
                                        [this] { return watchStop_; }))
                    break;
            }
        }
        if (mode == WatchMode::kernelWait &&
            ioctl(fd, TIOCMIWAIT, TIOCM_RNG | TIOCM_DSR | TIOCM_CD | TIOCM_CTS) != 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL || errno == ENOTTY || errno == ENOSYS ||
                errno == errNoIoctlCommand) {
                debugOut(levelInfo, "modem lines polled: the driver cannot wait for them");
                mode = WatchMode::polling;
                continue;
            }
            break; // the device went away; the receive loop sees it too
        }
        int lines = 0;
        if (ioctl(fd, TIOCMGET, &lines) != 0)
            break;
        uint32_t events = 0;
        const int changedLines = lines ^ lastLines;
        LineCounts now;
        const bool haveNow = counts && readCounts(now);
        // Counters also catch a pulse that was over before the lines were read.
        if ((changedLines & TIOCM_CTS) || (haveNow && now.cts != lastCounts.cts))
            events |= evCts;
        if ((changedLines & TIOCM_DSR) || (haveNow && now.dsr != lastCounts.dsr))
            events |= evDsr;
        if ((changedLines & TIOCM_CAR) || (haveNow && now.dcd != lastCounts.dcd))
            events |= evRlsd;
        if ((changedLines & TIOCM_RNG) || (haveNow && now.rng != lastCounts.rng))
            events |= evRing;
        lastLines = lines;
        if (haveNow)
            lastCounts = now;
        if (events != 0)
            notePortEvents(events);
    }
    std::lock_guard lock(watchMutex_);
    watchEnded_.store(true);
    watchWake_.notify_all();
}

} // namespace serwire
