#include "PtyTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qsim {

namespace {

constexpr std::size_t maxPending = 64 * 1024;

std::uint32_t baudOf(speed_t s) {
    static constexpr std::array<std::pair<speed_t, std::uint32_t>, 24> table{{
        {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},
        {B134, 134},       {B150, 150},       {B200, 200},       {B300, 300},
        {B600, 600},       {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    }};
    for (auto [code, baud] : table) {
        if (code == s) {
            return baud;
        }
    }
    return 0;
}

} // namespace

PtyTransport::PtyTransport(EventLoop& loop, std::string linkPath, Client& client)
    : loop_(loop), linkPath_(std::move(linkPath)), client_(client), pending_(maxPending) {
    struct stat st {};
    if (::lstat(linkPath_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        throw std::runtime_error(linkPath_ + " exists and is not a symlink");
    }
    create();
}

PtyTransport::~PtyTransport() {
    destroy();
    std::array<char, 256> target{};
    auto n = ::readlink(linkPath_.c_str(), target.data(), target.size() - 1);
    if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == slavePath_) {
        ::unlink(linkPath_.c_str());
    }
}

void PtyTransport::create() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        throw std::system_error(errno, std::generic_category(), "posix_openpt");
    }
    std::array<char, 128> name{};
    if (::ptsname_r(master.get(), name.data(), name.size()) != 0) {
        throw std::system_error(errno, std::generic_category(), "ptsname");
    }
    // The master's termios is the slave's: start raw at 9600 as a fresh serial port would.
    // With EXTPROC the master hears of each later change of it (packet mode).
    termios tio{};
    ::tcgetattr(master.get(), &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    tio.c_lflag |= EXTPROC;
    ::tcsetattr(master.get(), TCSANOW, &tio);
    const int packets = 1;
    if (::ioctl(master.get(), TIOCPKT, &packets) != 0) {
        throw std::system_error(errno, std::generic_category(), "TIOCPKT");
    }

    Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch || ::inotify_add_watch(watch.get(), name.data(), IN_OPEN | IN_CLOSE) < 0) {
        throw std::system_error(errno, std::generic_category(), "inotify");
    }
    // Replace the symlink atomically so a host never finds the path missing.
    std::string tmp = linkPath_ + ".new" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(name.data(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), linkPath_.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "symlink " + linkPath_);
    }
    master_ = std::move(master);
    inotify_ = std::move(watch);
    slavePath_ = name.data();
    opens_ = 0;
    lastFrame_.reset();
    frameBefore_.reset();
    loop_.watch(inotify_.get(), POLLIN, [this](short) { onInotify(); });
}

void PtyTransport::destroy() {
    if (masterWatched_) {
        loop_.unwatch(master_.get());
        masterWatched_ = false;
    }
    if (inotify_) {
        loop_.unwatch(inotify_.get());
    }
    inotify_.reset();
    master_.reset();
    pending_.clear();
}

void PtyTransport::drop() {
    const bool wasOpen = opens_ > 0;
    destroy();
    opens_ = 0;
    if (wasOpen) {
        client_.onHostConnected(false);
    }
    create();
    client_.onTransportEvent("pty dropped, new slave " + slavePath_);
}

void PtyTransport::onInotify() {
    alignas(inotify_event) std::array<char, 4096> buf{};
    while (true) {
        auto n = ::read(inotify_.get(), buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        for (char* p = buf.data(); p < buf.data() + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if (ev->mask & IN_OPEN) {
                if (opens_++ == 0) {
                    hostOpened();
                }
            }
            if (ev->mask & IN_CLOSE) {
                if (opens_ > 0 && --opens_ == 0) {
                    hostClosed();
                }
            }
            p += sizeof(inotify_event) + ev->len;
        }
    }
}

void PtyTransport::hostOpened() {
    lastFrame_ = hostFrame();
    frameBefore_.reset();
    updateMasterEvents();
    client_.onHostConnected(true);
}

void PtyTransport::hostClosed() {
    // A master with no slave open reports POLLHUP for ever: stop watching it.
    opens_ = 0;
    pending_.clear();
    ::tcflush(master_.get(), TCIOFLUSH);
    updateMasterEvents();
    client_.onHostConnected(false);
}

void PtyTransport::updateMasterEvents() {
    const bool want = opens_ > 0 && master_;
    if (want && !masterWatched_) {
        loop_.watch(master_.get(), POLLIN, [this](short revents) { onMaster(revents); });
        masterWatched_ = true;
    } else if (!want && masterWatched_) {
        loop_.unwatch(master_.get());
        masterWatched_ = false;
    }
    if (masterWatched_) {
        loop_.setEvents(master_.get(),
                        static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)));
    }
}

void PtyTransport::onMaster(short revents) {
    if (revents & POLLIN) {
        std::array<std::uint8_t, 4096> buf{};
        bool data = false;
        while (true) {
            auto n = ::read(master_.get(), buf.data(), buf.size());
            // In packet mode each read begins with a status byte: data, or a notice alone.
            if (n > 0 && buf[0] != TIOCPKT_DATA) {
                if (buf[0] & TIOCPKT_IOCTL) {
                    hostChangedFrame();
                }
                continue;
            }
            if (n > 1) {
                data = true;
                client_.onHostData(std::span(buf.data() + 1, static_cast<std::size_t>(n - 1)));
                if (!masterWatched_) {
                    return;
                }
                continue;
            }
            if (n == 1) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                break;
            }
            // EIO: the last slave descriptor is gone, before inotify told us.
            hostClosed();
            return;
        }
        // Bytes read after these came after the change.
        if (data) {
            frameBefore_.reset();
        }
    } else if (revents & (POLLHUP | POLLERR)) {
        hostClosed();
        return;
    }
    if ((revents & POLLOUT) && !pending_.empty()) {
        pending_.flush([this](auto part) { return writeMaster(part); });
        updateMasterEvents();
    }
}

ssize_t PtyTransport::writeMaster(std::span<const std::uint8_t> bytes) {
    return ::write(master_.get(), bytes.data(), bytes.size());
}

void PtyTransport::send(std::span<const std::uint8_t> bytes) {
    if (opens_ == 0 || bytes.empty()) {
        return; // nobody listens on the line: the bytes are lost
    }
    if (pending_.push(bytes, [this](auto part) { return writeMaster(part); }))
        updateMasterEvents();
}

void PtyTransport::hostChangedFrame() {
    // The kernel tells of a change before the bytes that wait to be read: those may have been
    // written before it (the simulator, or a relay such as ser2net, was late), or just after.
    // A poll first waits for what the kernel is still moving into the master, so that no byte
    // written before the change is missed; of changes in a row, the frame before the first
    // one counts.
    pollfd flush{master_.get(), POLLIN, 0};
    ::poll(&flush, 1, 0);
    int waiting = 0;
    if (!frameBefore_ && ::ioctl(master_.get(), FIONREAD, &waiting) == 0 && waiting > 0) {
        frameBefore_ = lastFrame_;
    }
    lastFrame_ = hostFrame();
}

std::optional<LineFrame> PtyTransport::hostFrame() const {
    termios tio{};
    if (!master_ || ::tcgetattr(master_.get(), &tio) != 0) {
        return std::nullopt;
    }
    std::uint32_t baud = baudOf(::cfgetospeed(&tio));
    if (baud == 0) {
        return std::nullopt;
    }
    LineFrame f;
    f.baud = baud;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        f.dataBits = 5;
        break;
    case CS6:
        f.dataBits = 6;
        break;
    case CS7:
        f.dataBits = 7;
        break;
    default:
        f.dataBits = 8;
        break;
    }
    f.parity = !(tio.c_cflag & PARENB)  ? Parity::none
               : (tio.c_cflag & PARODD) ? Parity::odd
                                        : Parity::even;
    f.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    return f;
}

std::string PtyTransport::describeHost() const {
    std::string s = "slave=" + slavePath_ + " host=" + (opens_ > 0 ? "open" : "closed");
    if (auto f = hostFrame()) {
        // The same words as an RFC 2217 port's, so one reading of `status` serves both.
        static constexpr const char* parities[] = {"none", "odd", "even", "mark", "space"};
        s += " baud=" + std::to_string(f->baud) + " datasize=" + std::to_string(f->dataBits) +
             " parity=" + parities[static_cast<int>(f->parity)] +
             " stopsize=" + std::to_string(f->stopBits);
    }
    return s;
}

} // namespace qsim
