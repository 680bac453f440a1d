/*
 * Connects a simulated port to a real character device, which is open only while the module's DSR
 * line is on. setModemLines() opens and closes it, onDevice() passes incoming bytes to the client,
 * and send() writes or queues outgoing ones in pending_. The event loop watches the descriptor for
 * as long as device_ holds it, so the two are set up and taken down together.
 */
#include "TtyTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qsim {

namespace {
constexpr std::size_t maxPending = 64 * 1024;
}

TtyTransport::TtyTransport(EventLoop& loop, std::string devicePath, Client& client)
    : loop_(loop), devicePath_(std::move(devicePath)), client_(client), pending_(maxPending) {
    struct stat st {};
    // stat follows symbolic links, so a link to a device is accepted. The device must exist
    // already at construction, although it is opened later.
    if (::stat(devicePath_.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        throw std::runtime_error("--tty " + devicePath_ + ": not a character device" +
                                 (errno ? std::string(" (") + std::strerror(errno) + ")" : ""));
    }
}

TtyTransport::~TtyTransport() {
    if (device_) {
        loop_.unwatch(device_.get());
    }
}

void TtyTransport::setModemLines(const ModemLines& lines) {
    // Only DSR counts here. After a failed open or a lost device, the next call with DSR on tries
    // again.
    if (lines.dsr && !device_) {
        openDevice();
    } else if (!lines.dsr && device_) {
        closeDevice("module switched off");
    }
}

void TtyTransport::openDevice() {
    // O_NONBLOCK keeps the open from waiting for a carrier and lets the read loop end with EAGAIN;
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    Fd fd(::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        client_.onTransportEvent("cannot open " + devicePath_ + ": " + std::strerror(errno));
        return;
    }
    termios tio{};
    if (::tcgetattr(fd.get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        // CLOCAL ignores the modem control lines, and CREAD enables the receiver.
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd.get(), TCSANOW, &tio);
    }
    ::tcflush(fd.get(), TCIOFLUSH);
    device_ = std::move(fd);
    loop_.watch(device_.get(), POLLIN, [this](short revents) { onDevice(revents); });
    client_.onTransportEvent("opened " + devicePath_);
}

void TtyTransport::closeDevice(const std::string& why) {
    // Unwatching comes first, while the descriptor is still valid. Clearing the queue keeps bytes
    // meant for this session from going out after the next open.
    loop_.unwatch(device_.get());
    device_.reset();
    pending_.clear();
    client_.onTransportEvent("closed " + devicePath_ + ": " + why);
}

void TtyTransport::drop() {
    if (device_) {
        closeDevice("dropped");
    }
}

void TtyTransport::onDevice(short revents) {
    if (revents & POLLIN) {
        std::array<std::uint8_t, 4096> buf{};
        // The device is tested on every round because the client's handling of the data may switch
        // the module off or drop the port, which closes it.
        while (device_) {
            const auto n = ::read(device_.get(), buf.data(), buf.size());
            if (n > 0) {
                client_.onHostData(std::span(buf.data(), static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break;
            }
            // End of file or an error: the device went away under the module.
            closeDevice(n == 0 ? "device gone" : std::strerror(errno));
            return;
        }
    } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // Reached only without POLLIN. When a hang-up comes together with data, the branch above
        // reads the data first and closes when read reports the end or an error.
        closeDevice("device gone");
        return;
    }
    // The callbacks above may have closed the device, so it is tested again before writing.
    if (device_ && (revents & POLLOUT) && !pending_.empty()) {
        pending_.flush([this](auto part) { return writeDevice(part); });
        updateEvents();
    }
}

void TtyTransport::updateEvents() {
    if (device_) {
        // POLLOUT is asked for only while bytes wait; a device that can take output would
        // otherwise wake the loop without pause.
        loop_.setEvents(device_.get(),
                        static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)));
    }
}

void TtyTransport::send(std::span<const std::uint8_t> bytes) {
    if (!device_ || bytes.empty()) {
        return; // a module switched off sends nothing
    }
    if (pending_.push(bytes, [this](auto part) { return writeDevice(part); })) {
        updateEvents();
    }
}

ssize_t TtyTransport::writeDevice(std::span<const std::uint8_t> bytes) {
    return ::write(device_.get(), bytes.data(), bytes.size());
}

std::string TtyTransport::describeHost() const {
    return "device=" + devicePath_ + " module-side=" + (device_ ? "open" : "closed");
}

} // namespace qsim
