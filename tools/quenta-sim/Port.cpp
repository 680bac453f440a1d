#include "Port.h"

#include "Module.h"
#include "PtyTransport.h"
#include "Rfc2217Transport.h"
#include "TtyTransport.h"

#include <algorithm>
#include <vector>

namespace qsim {

namespace {
// Paced bytes leave in slices of about 5 ms, well inside the 10 ms a receiver waits
// before it ends a chunk, so a paced answer or command still arrives as one stream.
constexpr auto paceSlice = std::chrono::milliseconds(5);

// Characters sent with one frame arrive unchanged with the other.
bool sameCharacters(const LineFrame& a, const LineFrame& b) {
    return a.baud == b.baud && a.dataBits == b.dataBits && a.parity == b.parity;
}
} // namespace

Port::Port(EventLoop& loop, PortHost& host, std::string name, bool pace)
    : loop_(loop), host_(host), name_(std::move(name)), pace_(pace),
      toHost_(loop, [this](std::span<const std::uint8_t> bytes) { transport_->send(bytes); }),
      fromHost_(loop, [this](std::span<const std::uint8_t> bytes) { toModule(bytes); }) {}

Port::~Port() = default;

void Port::open(Kind kind, const std::string& where) {
    kind_ = kind;
    switch (kind) {
    case Kind::pty:
        transport_ = std::make_unique<PtyTransport>(loop_, where, *this);
        break;
    case Kind::rfc2217:
        transport_ = std::make_unique<Rfc2217Transport>(loop_, where, *this);
        break;
    case Kind::tty:
        transport_ = std::make_unique<TtyTransport>(loop_, where, *this);
        break;
    }
}

void Port::setModule(Module* module) {
    module_ = module;
    updateLines();
}

void Port::updateLines() {
    ModemLines lines;
    if (module_ && module_->powered()) {
        lines.dsr = true;
        lines.cts = true;
        lines.cd = module_->linked();
    }
    transport_->setModemLines(lines);
}

void Port::transmit(std::span<const std::uint8_t> bytes, const LineFrame& moduleFrame) {
    if (!transport_->hostConnected() || bytes.empty()) {
        return;
    }
    auto host = transport_->hostFrame();
    std::vector<std::uint8_t> onLine = host ? garble(bytes, moduleFrame, *host)
                                            : std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    if (pace_) {
        toHost_.push(onLine, moduleFrame.baud);
    } else {
        transport_->send(onLine);
    }
}

void Port::onHostData(std::span<const std::uint8_t> bytes) {
    // The frames are those of the moment the host wrote: a host that changes its speed right
    // after a write has sent those bytes at the old one, as a drained tty would.
    auto host = transport_->hostFrame();
    // Bytes that were waiting when the host changed its frame may have been written before
    // the change, the simulator (or a relay such as ser2net) being late to take them. While the
    // host still ran the module's frame they went out with it: a host leaves the frame it
    // shares with its module only to follow the module, once it has told it to move.
    if (auto before = transport_->frameBeforeChange();
        before && module_ && sameCharacters(*before, module_->lineFrame())) {
        host = before;
    }
    std::vector<std::uint8_t> onLine = host && module_
                                           ? garble(bytes, *host, module_->lineFrame())
                                           : std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    if (!pace_) {
        toModule(onLine);
        return;
    }
    const std::uint32_t baud = host ? host->baud : module_ ? module_->lineFrame().baud : 0;
    fromHost_.push(onLine, baud);
}

void Port::toModule(std::span<const std::uint8_t> bytes) {
    if (module_ && module_->powered()) { // an unpowered UART hears nothing
        module_->onLineInput(bytes);
    }
}

void Port::onHostConnected(bool connected) {
    if (!connected) {
        toHost_.clear();
        fromHost_.clear();
    }
    updateLines();
    host_.onPortHostConnected(*this, connected);
}

void Port::onTransportEvent(const std::string& text) {
    host_.onPortEvent(*this, text);
}

Port::PacedLine::PacedLine(EventLoop& loop, Deliver deliver)
    : loop_(loop), deliver_(std::move(deliver)) {}

Port::PacedLine::~PacedLine() {
    clear();
}

void Port::PacedLine::clear() {
    queue_.clear();
    inFlight_.clear();
    if (timerArmed_) {
        loop_.cancel(timer_);
        timerArmed_ = false;
    }
}

void Port::PacedLine::push(std::span<const std::uint8_t> bytes, std::uint32_t baud) {
    for (std::uint8_t b : bytes) {
        queue_.push_back({b, baud});
    }
    if (!timerArmed_) {
        sendSlice();
    }
}

// Puts the next slice on the line; it arrives when its last stop bit has.
void Port::PacedLine::sendSlice() {
    if (queue_.empty()) {
        return;
    }
    const auto now = EventLoop::Clock::now();
    if (nextFree_ < now) {
        nextFree_ = now;
    }
    const std::uint32_t sliceBaud = queue_.front().baud;
    const std::uint32_t baud = sliceBaud ? sliceBaud : 9600;
    // 10 bits per character at the rate the sender sends with.
    std::size_t count = std::max<std::size_t>(1, baud / 10 * paceSlice.count() / 1000);
    inFlight_.clear();
    while (!queue_.empty() && inFlight_.size() < count && queue_.front().baud == sliceBaud) {
        inFlight_.push_back(queue_.front().byte);
        queue_.pop_front();
    }
    nextFree_ += std::chrono::microseconds(inFlight_.size() * 10ull * 1000000ull / baud);
    timerArmed_ = true;
    timer_ = loop_.at(nextFree_, [this] { arrive(); });
}

void Port::PacedLine::arrive() {
    timerArmed_ = false;
    const std::vector<std::uint8_t> slice = std::move(inFlight_);
    inFlight_.clear();
    // The next slice is on its way before this one is handed over, which may clear the line
    // (a module that hangs the host up).
    sendSlice();
    deliver_(slice);
}

} // namespace qsim
