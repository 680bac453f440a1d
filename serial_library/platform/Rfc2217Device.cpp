/*
 * Drives a serial port on a remote server over TCP, with Telnet options and COM-PORT commands in
 * the same stream as the data. open() connects and negotiates on the calling thread; afterwards
 * the thread calling read() runs decode(), which strips the Telnet parts and puts answers and
 * notifications into shared state. sendMutex_ keeps frames and escaped data whole on the wire,
 * stateMutex_ guards the negotiation result, baud counters and settings, and the two are never
 * held together. setSettings() may wait for an answer that the reading thread has to deliver.
 */
#include "Rfc2217Device.h"

#include "Uninterrupted.h"
#include "serial_library/PortNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serwire {
namespace {

// Telnet.
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t optBinary = 0, optSuppressGoAhead = 3, optComPort = 44;

// COM-PORT commands, client to server; the server answers with the number + 100.
constexpr uint8_t setBaudRate = 1, setDataSize = 2, setParity = 3, setStopSize = 4, setControl = 5,
                  setLineStateMask = 10, setModemStateMask = 11;
constexpr uint8_t serverOffset = 100;
constexpr uint8_t notifyLineState = 6, notifyModemState = 7;

constexpr uint8_t controlFlowNone = 1, controlFlowXonXoff = 2, controlFlowHardware = 3,
                  controlBreakOff = 6, controlDtrOn = 8, controlDtrOff = 9, controlRtsOn = 11,
                  controlRtsOff = 12;

bool wanted(uint8_t option) {
    return option == optBinary || option == optSuppressGoAhead || option == optComPort;
}

// One side's answer to the peer asking to switch an option on or off: an accepted option is
// switched on, an unwanted one refused only once, one switched off confirmed when it was on.
// enabled is the option's state on that side, refusedBit its mark in refusals. False when
// nothing changed, so nothing is to be said.
bool settle(bool on, bool accepted, uint8_t& enabled, uint8_t& refusals, uint8_t refusedBit,
            uint8_t agree, uint8_t refuse, uint8_t& verb) {
    // The two sides share one refusals byte, with marks 1 and 2. Take option 24, which is not
    // wanted: the first DO sets mark 1 and yields WONT, a second DO finds the mark and yields no
    // reply.
    bool changed;
    if (on && accepted) {
        changed = !enabled;
        enabled = 1;
        verb = agree;
    } else if (on) {
        changed = !(refusals & refusedBit);
        refusals |= refusedBit;
        verb = refuse;
    } else {
        changed = enabled != 0;
        enabled = 0;
        verb = refuse;
    }
    return changed;
}

int remaining(std::chrono::steady_clock::time_point deadline) {
    return pollTimeout(deadline);
}

} // namespace

Rfc2217Device::~Rfc2217Device() {
    close();
}

// Splits what follows the scheme into host and port. Brackets keep the colons of an IPv6 address
// apart from the port's: [::1]:4000 gives host ::1 and port 4000. The port is required. host and
// port may have been written even when the result is false.
bool Rfc2217Device::parseAddress(std::string_view name, std::string& host, std::string& port) {
    if (!isNetworkPort(name))
        return false;
    name.remove_prefix(networkScheme.size());
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    size_t colon;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string_view::npos || close + 1 >= name.size() || name[close + 1] != ':')
            return false;
        host = std::string(name.substr(1, close - 1));
        colon = close + 1;
    } else {
        colon = name.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        host = std::string(name.substr(0, colon));
    }
    port = std::string(name.substr(colon + 1));
    // At most five digits, so that stoi cannot overflow; 65536 to 99999 are left for the range
    // check below.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int number = std::stoi(port);
    return number > 0 && number < 65536;
}

// Tries again only after an attempt that ended in ECONNRESET; a failure of another kind before
// that is returned at once. All attempts share one deadline, which setSettings() also honours for
// its waits soon after opening.
int Rfc2217Device::open(const char* name, bool /*probe*/) {
    close();
    std::string host, port;
    if (!parseAddress(name, host, port))
        return EINVAL;
    {
        std::lock_guard lock(stateMutex_);
        openDeadline_ = Clock::now() + openBudget_;
    }
    // Dropped before it agreed: the port is still another client's at the server. That is a
    // port in use, also when the time runs out while asking again.
    bool dropped = false;
    for (;;) {
        const int rc = attempt(host, port);
        if (rc == ECONNRESET)
            dropped = true;
        else if (!dropped || rc != ETIMEDOUT)
            return rc;
        const auto pause = std::min<Clock::duration>(retryPause, openDeadline_ - Clock::now());
        if (pause <= Clock::duration::zero())
            return 5; // in use, as callers expect
        std::this_thread::sleep_for(pause);
    }
}

int Rfc2217Device::attempt(const std::string& host, const std::string& port) {
    if (const int rc = connectTo(host, port, openDeadline_))
        return rc;
    resetConnectionState();
    if (const int rc = negotiate(openDeadline_)) {
        close();
        return rc;
    }
    return 0;
}

// Runs between connecting and negotiating, so that nothing of the last connection counts for this
// one: a half-read Telnet sequence, old option states, unanswered baud requests. With reader_
// cleared, setSettings() does not wait until a reader has reported itself again.
void Rfc2217Device::resetConnectionState() {
    rxState_ = RxState::data;
    sub_.clear();
    subOverflow_ = false;
    early_.clear();
    localOn_.fill(0);
    remoteOn_.fill(0);
    answered_.fill(0);
    {
        std::lock_guard lock(stateMutex_);
        comPortAccepted_ = comPortRefused_ = false;
        baudReplies_ = baudRequests_ = 0;
        serverBaud_ = confirmedBaud_ = 0;
        settings_ = LineSettings{};
    }
    modemBits_ = 0;
    reader_ = std::thread::id();
    pendingEvents_ = 0;
    lineErrors_ = 0;
}

// Tries the resolved addresses in turn until one connects or the time is up, and returns the error
// of the last one tried. ETIMEDOUT stands when no time was left for even one.
int Rfc2217Device::connectTo(const std::string& host, const std::string& port,
                             Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return ENOENT; // no such host: as good as a missing port
    int result = ETIMEDOUT;
    for (addrinfo* a = found; a != nullptr && remaining(deadline) > 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            result = errno;
            continue;
        }
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        // The non-blocking connect goes on in the background; writability marks its end and
        // SO_ERROR tells its outcome. That is put into errno, so that failures of either kind are
        // picked up in one place below.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = poll(&p, 1, remaining(deadline));
            if (rc == 1) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                rc = error == 0 ? 0 : -1;
                errno = error;
            } else {
                rc = -1;
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            const int one = 1;
            // Commands and short answers must not wait for a full segment.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
            fd_.store(fd, std::memory_order_release);
            freeaddrinfo(found);
            return 0;
        }
        result = errno;
        ::close(fd);
    }
    freeaddrinfo(found);
    return result;
}

// Offers the options, then reads the socket itself until the server accepts or refuses COM-PORT,
// as no reader runs yet. The answer comes through decode() and onOption(), which raise the flags
// checked in the loop.
int Rfc2217Device::negotiate(Clock::time_point deadline) {
    const uint8_t hello[] = {IAC, WILL, optBinary,          IAC, DO, optBinary,
                             IAC, WILL, optSuppressGoAhead, IAC, DO, optSuppressGoAhead,
                             IAC, WILL, optComPort};
    // Marked on before the server answers, so that its DO or WILL changes nothing in settle() and
    // draws no reply. A DONT or WONT still finds the option on and is confirmed.
    localOn_[optBinary] = localOn_[optSuppressGoAhead] = localOn_[optComPort] = 1;
    remoteOn_[optBinary] = remoteOn_[optSuppressGoAhead] = 1;
    if (!sendRaw(hello, sizeof hello))
        return ECONNRESET;
    const int fd = fd_.load();
    for (;;) {
        {
            std::lock_guard lock(stateMutex_);
            if (comPortAccepted_)
                break;
            if (comPortRefused_)
                return EPROTONOSUPPORT; // a plain Telnet server, not a serial port
        }
        const int wait = remaining(deadline);
        if (wait <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0)
            continue;
        uint8_t raw[512];
        const ssize_t n = recv(fd, raw, sizeof raw, MSG_DONTWAIT);
        if (n == 0)
            return ECONNRESET;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return errno;
        }
        uint8_t data[sizeof raw];
        // Port data may arrive along with the answers; early_ keeps it for read() to hand out
        // first.
        const size_t got = decode(raw, static_cast<size_t>(n), data);
        // A peer that talks without ever agreeing still cannot fill memory.
        if (early_.size() + got <= 64 * 1024)
            early_.insert(early_.end(), data, data + got);
    }
    const uint8_t all = 0xFF;
    sendComPort(setModemStateMask, &all, 1);
    sendComPort(setLineStateMask, &all, 1);
    return 0;
}

// The exchange lets one caller alone close the socket; a second close() does nothing. The lock
// waits for a send in progress, whose descriptor number could otherwise be reused under it.
void Rfc2217Device::close() {
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0)
        return;
    std::lock_guard lock(sendMutex_);
    shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Sends all of data or returns false, with one replyTimeout for the whole; after false a part may
// have gone out. The lock is held throughout so that nothing lands in the middle of a frame, and
// callers must not hold it already.
bool Rfc2217Device::sendRaw(const uint8_t* data, size_t n) {
    std::lock_guard lock(sendMutex_);
    const int fd = fd_.load(std::memory_order_acquire);
    const auto deadline = Clock::now() + replyTimeout;
    while (n > 0 && fd >= 0) {
        const ssize_t w = send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, remaining(deadline)) <= 0)
            return false;
    }
    return n == 0;
}

// A value byte of 255 is doubled, or the server would read it as the start of a Telnet command.
// Rate 65280, bytes 0 0 255 0, goes out as 255 250 44 1 0 0 255 255 0 255 240.
bool Rfc2217Device::sendComPort(uint8_t command, const uint8_t* value, size_t n) {
    std::vector<uint8_t> frame = {IAC, SB, optComPort, command};
    for (size_t i = 0; i < n; ++i) {
        frame.push_back(value[i]);
        if (value[i] == IAC)
            frame.push_back(IAC);
    }
    frame.push_back(IAC);
    frame.push_back(SE);
    return sendRaw(frame.data(), frame.size());
}

bool Rfc2217Device::sendControl(uint8_t value) {
    return sendComPort(setControl, &value, 1);
}

void Rfc2217Device::readerStarted() {
    reader_.store(std::this_thread::get_id(), std::memory_order_release);
}

// Does not wait for data. A result of done with 0 bytes means that only Telnet traffic came; the
// end of the connection is reported as lost.
IoResult Rfc2217Device::read(std::span<uint8_t> buffer) {
    reader_.store(std::this_thread::get_id(), std::memory_order_release);
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return {IoResult::Status::failed, 0, EBADF};
    if (!early_.empty()) {
        const size_t n = std::min(buffer.size(), early_.size());
        memcpy(buffer.data(), early_.data(), n);
        early_.erase(early_.begin(), early_.begin() + static_cast<ptrdiff_t>(n));
        return {IoResult::Status::done, n, 0};
    }
    for (;;) {
        uint8_t raw[1024];
        // Reads no more than the caller's buffer holds: decode() writes straight into it, at most
        // one byte for each byte read.
        const ssize_t n = recv(fd, raw, std::min(sizeof raw, buffer.size()), MSG_DONTWAIT);
        if (n > 0)
            return {IoResult::Status::done, decode(raw, static_cast<size_t>(n), buffer.data()), 0};
        if (n == 0)
            return {IoResult::Status::lost, 0, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return {IoResult::Status::wouldBlock, 0, EAGAIN};
        return {IoResult::Status::lost, 0, errno};
    }
}

// Takes what one send accepts and returns the count in the caller's bytes, not in escaped ones, so
// that the caller can go on from there. The lock keeps a COM-PORT frame from splitting an escaped
// pair.
IoResult Rfc2217Device::write(std::span<const uint8_t> data) {
    std::lock_guard lock(sendMutex_);
    const int fd = fd_.load(std::memory_order_acquire);
    if (fd < 0)
        return {IoResult::Status::failed, 0, EBADF};
    // Escape a bounded piece; each 0xFF goes out doubled.
    uint8_t escaped[2048];
    uint16_t sourceOf[2048]; // caller byte index behind each escaped byte
    size_t e = 0, taken = 0;
    // Each turn needs two free places, as a 0xFF takes both. One call therefore takes at most 2047
    // bytes, or 1024 when all are 0xFF, and the index fits sourceOf.
    while (taken < data.size() && e + 2 <= sizeof escaped) {
        escaped[e] = data[taken];
        sourceOf[e++] = static_cast<uint16_t>(taken);
        if (data[taken] == IAC) {
            escaped[e] = IAC;
            sourceOf[e++] = static_cast<uint16_t>(taken);
        }
        ++taken;
    }
    const ssize_t w =
        uninterrupted([&] { return send(fd, escaped, e, MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (w < 0) {
        if (errno == EAGAIN)
            return {IoResult::Status::wouldBlock, 0, EAGAIN};
        return {IoResult::Status::lost, 0, errno};
    }
    size_t sent = static_cast<size_t>(w);
    // Bytes 41 FF 42 are escaped to 41 FF FF 42, with sources 0 1 1 2. If two went out,
    // sourceOf[2] equals sourceOf[1] and the second FF is pushed out as well; sent becomes 3, and
    // sourceOf[3] gives 2 bytes consumed.
    if (sent > 0 && sent < e && sourceOf[sent] == sourceOf[sent - 1]) {
        // Half an escaped 0xFF went out: the other half must follow before anything else.
        const auto deadline = Clock::now() + replyTimeout;
        while (true) {
            const ssize_t r = send(fd, &escaped[sent], 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (r == 1)
                break;
            // The connection is given up here: after a single 255 the server would take the next
            // byte for a command.
            if (r < 0 && errno != EAGAIN && errno != EINTR)
                return {IoResult::Status::lost, 0, errno};
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, remaining(deadline)) <= 0)
                return {IoResult::Status::lost, 0, ETIMEDOUT};
        }
        ++sent;
    }
    const size_t consumed = sent == e ? taken : sourceOf[sent];
    return {IoResult::Status::done, consumed, 0};
}

// The state lives in members, so a sequence split between two reads is picked up where it stopped.
// Writes at most n bytes to out and returns their number. It sends option replies and takes
// stateMutex_ on the way, so it must be called with neither mutex held.
size_t Rfc2217Device::decode(const uint8_t* raw, size_t n, uint8_t* out) {
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = raw[i];
        switch (rxState_) {
        case RxState::data:
            if (b == IAC)
                rxState_ = RxState::iac;
            else
                out[o++] = b;
            break;
        case RxState::iac:
            if (b == IAC) {
                out[o++] = IAC;
                rxState_ = RxState::data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                command_ = b;
                rxState_ = RxState::option;
            } else if (b == SB) {
                sub_.clear();
                subOverflow_ = false;
                rxState_ = RxState::sub;
            } else {
                rxState_ = RxState::data; // NOP, GA and the like carry nothing for us
            }
            break;
        case RxState::option:
            onOption(command_, b);
            rxState_ = RxState::data;
            break;
        case RxState::sub:
            if (b == IAC)
                rxState_ = RxState::subIac;
            else if (sub_.size() < maxSubnegotiation)
                sub_.push_back(b);
            else
                subOverflow_ = true; // endless or broken: skip to its end
            break;
        case RxState::subIac:
            if (b == SE) {
                if (!subOverflow_)
                    onSubnegotiation();
                rxState_ = RxState::data;
            } else if (b == IAC) {
                // A doubled 255 is one value byte: 0 0 255 255 0 is stored as 0 0 255 0.
                if (sub_.size() < maxSubnegotiation)
                    sub_.push_back(IAC);
                else
                    subOverflow_ = true;
                rxState_ = RxState::sub;
            } else {
                // IAC and anything but SE or IAC ends a broken subnegotiation.
                rxState_ = RxState::data;
            }
            break;
        }
    }
    return o;
}

// DO and DONT concern this side's options, WILL and WONT the server's. COM-PORT is accepted on
// this side only, so a WILL for it from the server is refused.
void Rfc2217Device::onOption(uint8_t command, uint8_t option) {
    // Answer only changes, and refuse an unwanted option once, so a peer repeating itself
    // cannot make us talk without end.
    uint8_t reply[3] = {IAC, 0, option};
    bool send = false;
    if (command == DO || command == DONT) {
        const bool on = command == DO;
        if (option == optComPort) {
            std::lock_guard lock(stateMutex_);
            (on ? comPortAccepted_ : comPortRefused_) = true;
            stateChanged_.notify_all();
        }
        send = settle(on, wanted(option), localOn_[option], answered_[option], 1, WILL, WONT,
                      reply[1]);
    } else {
        const bool on = command == WILL;
        send = settle(on, option == optBinary || option == optSuppressGoAhead, remoteOn_[option],
                      answered_[option], 2, DO, DONT, reply[1]);
    }
    if (send)
        sendRaw(reply, sizeof reply);
}

// sub_ holds the option, the command and then the value, with doubled bytes already undone. A
// value too short for its command is ignored; of the answers to settings, only the one for the
// baud rate is used.
void Rfc2217Device::onSubnegotiation() {
    if (sub_.size() < 2 || sub_[0] != optComPort)
        return;
    const uint8_t command = sub_[1];
    const uint8_t* value = sub_.data() + 2;
    const size_t n = sub_.size() - 2;
    if (command == serverOffset + notifyModemState && n >= 1) {
        onModemState(value[0]);
    } else if (command == serverOffset + notifyLineState && n >= 1) {
        uint32_t bits = 0;
        if (value[0] & 0x02)
            bits |= ceOverrun;
        if (value[0] & 0x04)
            bits |= ceRxParity;
        if (value[0] & 0x08)
            bits |= ceFrame;
        if (value[0] & 0x10)
            bits |= ceBreak;
        if (bits != 0)
            lineErrors_.fetch_or(bits);
    } else if (command == serverOffset + setBaudRate && n >= 4) {
        std::lock_guard lock(stateMutex_);
        // The high byte comes first: 0 1 194 0 is 65536 + 49664 = 115200.
        serverBaud_ = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) |
                      (uint32_t{value[2]} << 8) | value[3];
        // A rate the server tells unasked answers no request.
        if (baudReplies_ < baudRequests_)
            ++baudReplies_;
        stateChanged_.notify_all();
    }
}

// The masked bits are the lines' present levels, the low four mark lines that changed. Either sign
// raises the event, so a line that flipped and came back between two reports still gives one.
// modemBits_ starts at 0, so the first report raises events for lines already on.
void Rfc2217Device::onModemState(uint8_t state) {
    const uint32_t now = state & (modemCts | modemDsr | modemRing | modemDcd);
    const uint32_t before = modemBits_.exchange(now);
    const uint32_t changed = now ^ before;
    uint32_t events = 0;
    if ((changed & modemCts) || (state & 0x01))
        events |= evCts;
    if ((changed & modemDsr) || (state & 0x02))
        events |= evDsr;
    if ((changed & modemRing) || (state & 0x04))
        events |= evRing;
    if ((changed & modemDcd) || (state & 0x08))
        events |= evRlsd;
    if (events != 0)
        notePortEvents(events);
}

// The bits go in before the signal, so that a thread woken by it finds them in takePortEvents().
void Rfc2217Device::notePortEvents(uint32_t events) {
    pendingEvents_.fetch_or(events);
    if (Event* e = changed_.load(std::memory_order_acquire))
        e->set();
}

int Rfc2217Device::getSettings(LineSettings& s) {
    if (!isOpen())
        return EBADF;
    std::lock_guard lock(stateMutex_);
    // The server is not asked: the caller gets what setSettings() last stored, or the defaults
    // after opening. No command is sent for outxDsrFlow, so the caller's own value is kept.
    const bool dsrFlow = s.outxDsrFlow;
    s = settings_;
    s.outxDsrFlow = dsrFlow;
    return 0;
}

// Sends the settings one after another and, where it can, waits for the answer to the baud rate;
// the other answers are not checked. The range check also keeps parity and stopBits within the
// code tables below.
int Rfc2217Device::setSettings(const LineSettings& s) {
    if (s.byteSize < 5 || s.byteSize > 8 || s.parity > 4 || s.stopBits > 2 || s.baudRate == 0)
        return EINVAL;
    if (!isOpen())
        return EBADF;
    const uint8_t baud[4] = {
        static_cast<uint8_t>(s.baudRate >> 24), static_cast<uint8_t>(s.baudRate >> 16),
        static_cast<uint8_t>(s.baudRate >> 8), static_cast<uint8_t>(s.baudRate)};
    static constexpr uint8_t parityCode[] = {1, 2, 3, 4, 5};
    // Not a plain offset: stopBits 1 is sent as 3, and 2 as 2.
    static constexpr uint8_t stopCode[] = {1, 3, 2};
    const uint8_t size = s.byteSize;
    const uint8_t flow = (s.outX || s.inX) ? controlFlowXonXoff
                         : (s.outxCtsFlow || s.rtsControl == RtsControl::handshake)
                             ? controlFlowHardware
                             : controlFlowNone;
    // Counted before sending: the reader may hear the answer before the send returns.
    uint64_t requested;
    {
        std::lock_guard lock(stateMutex_);
        // If request 1 is still unanswered, this one is number 2 and is settled only when
        // baudReplies_ reaches 2, so the answer to the first is not mistaken for its own.
        requested = ++baudRequests_;
    }
    bool ok = sendComPort(setBaudRate, baud, 4) && sendComPort(setDataSize, &size, 1) &&
              sendComPort(setParity, &parityCode[s.parity], 1) &&
              sendComPort(setStopSize, &stopCode[s.stopBits], 1) && sendControl(flow) &&
              sendControl(s.dtrControl == DtrControl::disable ? controlDtrOff : controlDtrOn);
    if (ok && s.rtsControl != RtsControl::handshake)
        ok = sendControl(s.rtsControl == RtsControl::disable ? controlRtsOff : controlRtsOn);
    std::unique_lock lock(stateMutex_);
    if (!ok) {
        // Some of the commands may have gone out, so the rate counts as unknown and the next call
        // needs an answer again.
        confirmedBaud_ = 0;
        return ECONNRESET;
    }
    settings_ = s;
    // A rate the server has confirmed needs no new answer: a slow server is not asked to
    // prove it again for every other setting.
    if (s.baudRate == confirmedBaud_)
        return 0;
    // The reader thread hears the server's answer; inside one of its callbacks nobody could.
    const bool canWait =
        reader_.load() != std::thread::id() && reader_.load() != std::this_thread::get_id();
    // Success without confirmation: the request stays counted, and a later call waits past its
    // answer.
    if (!canWait)
        return 0;
    // Right after opening, the open's own budget; later, a reply time of its own.
    const auto deadline = std::max(openDeadline_, Clock::now() + replyTimeout);
    // Answers to earlier requests that nobody waited for come first: wait for this one's.
    if (!stateChanged_.wait_until(lock, deadline, [&] { return baudReplies_ >= requested; })) {
        confirmedBaud_ = 0;
        baudRequests_ = baudReplies_; // a server that skipped an answer is not waited for again
        return ETIMEDOUT;
    }
    // The server's rate counts as confirmed even when it differs, so asking for that very rate
    // next returns without a wait.
    confirmedBaud_ = serverBaud_;
    if (serverBaud_ != s.baudRate) {
        settings_.baudRate = serverBaud_;
        return EINVAL; // the server runs the port at another rate
    }
    return 0;
}

bool Rfc2217Device::setDtr(bool on) {
    return isOpen() && sendControl(on ? controlDtrOn : controlDtrOff);
}

bool Rfc2217Device::setRts(bool on) {
    return isOpen() && sendControl(on ? controlRtsOn : controlRtsOff);
}

int Rfc2217Device::modemStatus(uint32_t& bits) {
    if (!isOpen())
        return EBADF;
    // These are the levels last reported, 0 before the first report; the server is not asked.
    bits = modemBits_.load();
    return 0;
}

bool Rfc2217Device::clearBreak() {
    return isOpen() && sendControl(controlBreakOff);
}

uint32_t Rfc2217Device::takeLineErrors() {
    // Fetched and cleared in one step, so that bits the reader adds meanwhile are kept for the
    // next call.
    return lineErrors_.exchange(0);
}

int Rfc2217Device::startWatch(Event& changed) {
    changed_.store(&changed, std::memory_order_release);
    // Events gathered before the watch began would otherwise go unnoticed until another one
    // arrives.
    if (pendingEvents_.load() != 0)
        changed.set();
    return 0;
}

void Rfc2217Device::stopWatch() {
    changed_.store(nullptr, std::memory_order_release);
}

uint32_t Rfc2217Device::takePortEvents() {
    return pendingEvents_.exchange(0);
}

} // namespace serwire
