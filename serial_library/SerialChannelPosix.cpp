/*
 * Runs an open serial or network port with a receive thread and a transmitter, and turns what the
 * port delivers into notifications for the application. openPort resolves the name, opens the
 * device, starts the transmitter and then the receive thread, whose loop sleeps in poll until
 * bytes, port events, a delivery request or a stop arrives. Events and atomic flags tie the
 * threads together: running_ asks the loop to go on, rxEnded_ says it has finished. A thread
 * cannot join itself, so a close made inside a callback only signals the stop, and a later open,
 * wait or destruction reaps the thread.
 */
#include "SerialChannelPosix.h"

#include "platform/Rfc2217Device.h"
#include "platform/TtyDevice.h"
#include "serial_library/PortNames.h"
#include "trace/Trace.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <pthread.h>

namespace serwire {

using namespace trace;

CSerialChannelPosix::CSerialChannelPosix(HolderCheck holderCheck) : holderCheck_(holderCheck) {
    // Starting mask, which the eventMask option can replace. Port events outside the mask are
    // dropped; received bytes are delivered even without evRxChar in it.
    eventMask_.store(0x1F0, std::memory_order_relaxed);
}

CSerialChannelPosix::~CSerialChannelPosix() {
    // Normally closed long before; a channel destroyed open still stops its threads first.
    running_.store(false, std::memory_order_release);
    if (stopEvent_)
        stopEvent_->set();
    // Both threads work on the device, so both are joined before it is closed.
    reapReceiveThread(true);
    transmitter_.joinForDestruction();
    if (device() != nullptr) {
        device()->stopWatch();
        device()->close();
    }
}

// The id is stored by the thread itself at its start and cleared when it is reaped. A default id
// equals that of no running thread, so without a receive thread this gives false.
bool CSerialChannelPosix::onReceiveThread() const {
    return rxThreadId_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// True once neither thread can run code of this channel's loops any more; it only looks and never
// waits, unlike waitQuiescent.
bool CSerialChannelPosix::quiescent() const {
    return CSerialChannel::quiescent() && rxEnded_.load(std::memory_order_acquire) &&
           transmitter_.threadEnded();
}

void CSerialChannelPosix::waitQuiescent() {
    CSerialChannel::waitQuiescent();
    // Threads of an open channel keep running: only a closed channel's are waited for.
    if (running_.load(std::memory_order_acquire))
        return;
    reapReceiveThread(true);
    transmitter_.joinForDestruction();
}

void CSerialChannelPosix::reapReceiveThread(bool wait) {
    // Tested before the lock is taken: another thread may hold reapMutex_ while it joins this one,
    // and waiting for it here would deadlock both.
    if (onReceiveThread())
        return;
    std::lock_guard lock(reapMutex_);
    reapReceiveThreadLocked(wait);
}

// The caller holds reapMutex_. Without wait, a thread still running is left alone together with
// its events; otherwise it is joined first and the events are freed after, since the loop uses
// them to its very end.
void CSerialChannelPosix::reapReceiveThreadLocked(bool wait) {
    if (rxThread_.joinable()) {
        if (!wait && !rxEnded_.load(std::memory_order_acquire))
            return;
        if (rxThread_.get_id() == std::this_thread::get_id())
            return;
        rxThread_.join();
    }
    // The system may give the id of a joined thread to a new one, which would then be taken for
    // the receive thread.
    rxThreadId_.store(std::thread::id(), std::memory_order_release);
    stopEvent_.reset();
    portEvent_.reset();
    rxThreadExitEvent_.reset();
}

void CSerialChannelPosix::awaitReceiveStop() {
    // Whoever holds the device is either opening it (and done soon) or closing it (and then
    // sets the stop event): either way this wakes in time.
    pollfd fd{stopEvent_ ? stopEvent_->fd() : -1, POLLIN, 0};
    // poll ignores a negative descriptor, so without a stop event this is a plain pause of 10 ms.
    // The stop event is not consumed, so the receive loop still sees it.
    poll(&fd, 1, 10);
}

int CSerialChannelPosix::writeData(const void* data, uint32_t length) {
    return transmitter_.queueWrite(data, length);
}

// A plain function pointer for the transmitter; context is the channel that openPort passed to
// start().
void CSerialChannelPosix::notifyFromTransmitter(void* context, uint32_t event, uintptr_t p1,
                                                uintptr_t p2, uintptr_t p3) {
    static_cast<CSerialChannelPosix*>(context)->notify(event, p1, p2, p3);
}

int CSerialChannelPosix::openPort(const char* name) {
    if (probeOnly())
        debugOut(levelInfo, "try to open comport <%s> in enum mode", name);
    // Does not wait: a thread that has ended is joined, one still running stays joinable and the
    // opening is refused below. The same happens when a callback on the receive thread tries to
    // reopen.
    reapReceiveThread(false);
    if (rxThread_.joinable()) {
        // The receive thread of the last opening is still inside a callback.
        lastError_ = EBUSY;
        return lastError_;
    }
    const ResolvedPort resolved = resolvePort(name);
    if (!resolved.mapIgnoredBecause.empty())
        debugOut(levelError, "! port map <%s> ignored: %s", resolved.mapPath.c_str(),
                 resolved.mapIgnoredBecause.c_str());
    const std::string& path = resolved.target;
    if (path.empty()) {
        lastError_ = ENOENT;
        debugOut(levelError, "! can't open COM device <%s> error %lu", name, 2ul);
        return lastError_;
    }
    // The same channel may meet another kind of port when the port map changed meanwhile.
    const bool network = isNetworkPort(path);
    // A device object of the right kind is kept and opened again.
    if (device() == nullptr || network != networkDevice_) {
        if (network)
            setDevice(std::make_unique<Rfc2217Device>());
        else
            setDevice(std::make_unique<TtyDevice>(holderCheck_));
        networkDevice_ = network;
    }
    if (const int rc = device()->open(path.c_str(), probeOnly())) {
        lastError_ = rc;
        debugOut(levelError, "! can't open COM device <%s> error %lu", name,
                 static_cast<unsigned long>(rc));
        return rc;
    }
    if (!network) {
        // Plug events name the node itself, whatever link the channel was opened by.
        std::error_code ec;
        // Follows links, for example from a name under /dev/serial/by-id to /dev/ttyUSB0. If that
        // fails, the path is kept as resolved.
        const std::filesystem::path real = std::filesystem::canonical(path, ec);
        setSystemPath(ec ? path : real.string());
    }
    device()->getSettings(dcb_);
    debugOut(levelInfo, "initial baudrate %d, byte size %d, stop bits %X, parity %X",
             static_cast<int>(dcb_.baudRate), dcb_.byteSize, dcb_.stopBits, dcb_.parity);
    // A probe ends here with the device open but without threads or events, which is why closePort
    // skips their shutdown for it.
    if (probeOnly())
        return 0;
    // The driver sizes its own buffers on Linux; inQueueSize and outQueueSize stay advisory.
    transmitter_.start(device(), notifyFromTransmitter, this);
    // Manual reset keeps the stop set once given, so the nested poll in receiveChunk and the one
    // in receiveLoop both see it.
    stopEvent_ = std::make_unique<Event>(Event::Reset::manual);
    rxThreadExitEvent_ = std::make_unique<Event>(Event::Reset::manual);
    // Unlike the other events this one outlives a reaping and is used again by the next opening. A
    // signal left over from before costs only an extra read.
    if (!deliverEvent_)
        deliverEvent_ = std::make_unique<Event>(Event::Reset::automatic);
    if (!stopEvent_->valid() || !rxThreadExitEvent_->valid() || !deliverEvent_->valid()) {
        lastError_ = comErrNoResources;
        return lastError_;
    }
    lastError_ = createReceiveThread();
    return lastError_;
}

int CSerialChannelPosix::createReceiveThread() {
    portEvent_ = std::make_unique<Event>(Event::Reset::automatic);
    if (!portEvent_->valid()) {
        lastError_ = portEvent_->error();
        debugOut(levelError, "Unable to create comm event: %X", lastError_.load());
        return lastError_;
    }
    if (const int rc = device()->startWatch(*portEvent_)) {
        lastError_ = rc;
        debugOut(levelError, "CSerialChannelW32::createReceiveThread(), can't create event %lu",
                 static_cast<unsigned long>(rc));
        return rc;
    }
    // Both flags are set before the thread exists. Set afterwards, running_ could come too late
    // for the first loop test, and rxEnded_ could overwrite the true of a thread that had already
    // finished.
    running_.store(true, std::memory_order_release);
    rxEnded_.store(false, std::memory_order_release);
    // A request made before the loop first waits is still seen: its event stays set.
    setServing(true);
    try {
        rxThread_ = std::thread([this] { receiveLoop(); });
    } catch (const std::system_error& e) {
        // Takes back the state set above, so that deliverPending does not wait for a loop that
        // never started and a reaper finds nothing running.
        setServing(false);
        running_.store(false);
        rxEnded_.store(true);
        lastError_ = e.code().value();
        debugOut(levelError, " can't create thread %lu",
                 static_cast<unsigned long>(lastError_.load()));
        return lastError_;
    }
    return 0;
}

void CSerialChannelPosix::receiveLoop() {
    rxThreadId_.store(std::this_thread::get_id(), std::memory_order_release);
    pthread_setname_np(pthread_self(), "serwire-rx");
    device()->readerStarted();
    // The state comes first, since deliver() passes data on only in ctOpen. Announcing the opening
    // before the loop puts comeOpened ahead of the first received data.
    setState(ChannelState::ctOpen);
    notify(comeOpened, 0, 0, 0);
    // The result is dropped on purpose of the call: errors gathered before this point are not
    // reported as errors of this opening.
    clearCommError();
    while (running_.load(std::memory_order_acquire)) {
        pollfd fds[4] = {{device()->pollFd(), POLLIN, 0},
                         {portEvent_->fd(), POLLIN, 0},
                         {stopEvent_->fd(), POLLIN, 0},
                         {deliverEvent_->fd(), POLLIN, 0}};
        // Sleeps without a time limit, so clearing running_ alone does not wake it; a stop must
        // also set the stop event.
        if (poll(fds, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            debugSystemError("waitCommEvent failed", errno);
            break;
        }
        if (fds[0].revents != 0)
            receiveChunk(fds[0].revents, true);
        // running_ is tested again before each further step, because a callback in the step before
        // may have closed the channel.
        if (running_.load(std::memory_order_acquire) && (fds[1].revents & POLLIN) &&
            portEvent_->consume()) {
            // Events outside the mask are taken from the device too and are lost, not kept for a
            // later mask.
            const uint32_t events = device()->takePortEvents() & eventMask();
            if (events != 0)
                dispatchCommEvent(events);
        }
        if (running_.load(std::memory_order_acquire) && (fds[3].revents & POLLIN) &&
            deliverEvent_->consume())
            deliverAsked();
        if (fds[2].revents & POLLIN) {
            running_.store(false, std::memory_order_release);
            debugOut(levelInfo, " thread Stop signal active, break loop");
        }
    }
    // Nothing more is delivered from this opening: whoever waits for it waits no longer.
    setServing(false);
    debugOut(levelInfo, "exit serial watch thread %lX", static_cast<unsigned long>(pthread_self()));
    Event* exitEvent = rxThreadExitEvent_.get();
    // Set before the exit event, so whoever that event wakes finds the flag true. The event stays
    // valid for the call below, as a reaper frees it only after joining this thread.
    rxEnded_.store(true, std::memory_order_release);
    exitEvent->set();
}

// Ending the service marks every request counted so far as served, so waiting callers return 0 at
// once instead of running into their timeout.
void CSerialChannelPosix::setServing(bool serving) {
    {
        std::lock_guard lock(deliverMutex_);
        serving_ = serving;
        if (!serving)
            deliverServed_ = deliverAsked_;
    }
    deliverDone_.notify_all();
}

int CSerialChannelPosix::deliverPending(std::chrono::milliseconds wait) {
    // The receive thread cannot wait for itself; what it has read it is delivering already.
    if (probeOnly() || onReceiveThread())
        return 0;
    std::unique_lock lock(deliverMutex_);
    // Checked and counted under one lock with setServing: a request either sees that the loop is
    // over, or is counted in time to be released by it.
    if (!serving_)
        return 0;
    // Each caller waits for its own number. With callers holding 4 and 5, one pass that reads
    // deliverAsked_ as 5 releases both. After a timeout the request stays counted and is still
    // served.
    const uint64_t ticket = ++deliverAsked_;
    deliverEvent_->set();
    return deliverDone_.wait_for(lock, wait, [&] { return deliverServed_ >= ticket; }) ? 0
                                                                                       : ETIMEDOUT;
}

void CSerialChannelPosix::deliverAsked() {
    uint64_t ticket;
    {
        std::lock_guard lock(deliverMutex_);
        // Read before the port is, so a request that comes during the reading gets a higher number
        // and is not marked served by this pass.
        ticket = deliverAsked_;
    }
    // Taken after the requests were counted: whatever reached the port before them is
    // readable now, also when it fills more than one chunk.
    do
        receiveChunk(0, false);
    while (bytesRead_ == rxBufferSize && running_.load(std::memory_order_acquire));
    {
        std::lock_guard lock(deliverMutex_);
        deliverServed_ = std::max(deliverServed_, ticket);
    }
    deliverDone_.notify_all();
}

// Collects one chunk and delivers it, then reports line errors and last a lost device. With an
// interval of 10 ms, 3 bytes followed 4 ms later by 5 more and then silence give one chunk of 8,
// delivered 10 ms after the last byte. Without gather the wait is 0 ms.
void CSerialChannelPosix::receiveChunk(short revents, bool gather) {
    size_t got = 0;
    bool lost = false;
    for (;;) {
        const IoResult r = device()->read({rxBuffer_ + got, rxBufferSize - got});
        if (r.status == IoResult::Status::done) {
            got += r.bytes;
            if (got == rxBufferSize)
                break;
        } else if (r.status == IoResult::Status::wouldBlock) {
            // Readiness without data is a hang-up on some drivers: never spin on it.
            if (got == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)))
                lost = true;
            if (got == 0)
                break;
        } else {
            if (r.status == IoResult::Status::failed)
                debugOut(levelError, " ! error ReadFile %d", r.error);
            lost = true;
            break;
        }
        // A chunk ends after the read interval (10 ms) without a further byte, and at once
        // when a caller waits for what is there.
        pollfd fds[3] = {{device()->pollFd(), POLLIN, 0},
                         {stopEvent_->fd(), POLLIN, 0},
                         {deliverEvent_->fd(), POLLIN, 0}};
        const int rc = poll(fds, 3, gather ? static_cast<int>(readInterval()) : 0);
        // Silence, a stop or a delivery request ends the chunk. Neither event is consumed here, so
        // receiveLoop finds it again and acts on it.
        if (rc <= 0 || (fds[1].revents & POLLIN) || (fds[2].revents & POLLIN))
            break;
        revents = fds[0].revents;
    }
    bytesRead_ = got;
    if (got > 0) {
        if (eventMask() & evRxChar)
            dispatchCommEvent(evRxChar);
        deliver();
        // Kept in pendingLineErrors_ because the handler fetches them through clearCommError. With
        // evErr masked out they add up there until something clears them.
        pendingLineErrors_ |= device()->takeLineErrors();
        if (pendingLineErrors_ != 0 && (eventMask() & evErr))
            dispatchCommEvent(evErr);
    }
    // Comes after the delivery, so bytes read before the loss still reach the application.
    // closePort clears running_ before it closes the device, so a read that fails through closing
    // is not reported as a removal.
    if (lost && running_.load(std::memory_order_acquire)) {
        debugOut(levelError, "! serial device lost");
        signalRemove();
        running_.store(false, std::memory_order_release);
    }
}

// The pointer passed leads into rxBuffer_, which the next chunk overwrites.
void CSerialChannelPosix::deliver() {
    if (bytesRead_ > 0 && state() == ChannelState::ctOpen)
        notify(comeDataReceived, 0, reinterpret_cast<uintptr_t>(rxBuffer_), bytesRead_);
}

// One call may carry several bits, handled in the fixed order below. Line levels are read from the
// port now, not at the time of the event, so two quick changes may both report the final level.
void CSerialChannelPosix::dispatchCommEvent(uint32_t events) {
    debugOut(levelEntry, "dispatchCommEvent() %X, enter", events);
    if (events & evRxChar) {
        modemStatus_ = getModemStatus();
        onRxChar(modemStatus_);
    }
    // A modem line's new level goes to the client as 1 (on) or 0 (off) with the line's event.
    auto report = [this](uint32_t event, bool on, const char* onText, const char* offText) {
        debugOut(levelInfo, "%s", on ? onText : offText);
        notify(event, on ? 1 : 0, 0, 0);
    };
    if (events & evDsr)
        report(comeDsrChanged, isModemOnLine(getModemStatus()), "modem is ON line",
               "modem is OFF line");
    // 0 tells the handler to fetch the error bits itself.
    if (events & evErr)
        handleLineErrors(0);
    if (events & evRing)
        report(comeRingChanged, isRingOn(getModemStatus()), "RING is ON", "RING is OFF");
    if (events & evRlsd)
        report(comeDcdChanged, isDcdOn(getModemStatus()), "DCD is ON", "DCD is OFF");
    debugOut(levelExit, "dispatchCommEvent() exit");
}

// Counts each kind of error but sends a single event: break and framing together raise both
// counters and give one comeLineError carrying both bits. If nothing is left to fetch, no event is
// sent.
void CSerialChannelPosix::handleLineErrors(uint32_t bits) {
    if (bits == 0)
        bits = clearCommError();
    debugOut(levelError, "serial error %lX", static_cast<unsigned long>(bits));
    if (bits == 0)
        return;
    if (bits & ceBreak) {
        debugOut(levelError, " break error %u", ++counters_.breaks);
        clearBreak();
    }
    if (bits & ceFrame)
        debugOut(levelError, " framing error %u", ++counters_.framing);
    if (bits & ceOverrun)
        debugOut(levelError, " receiver overrun %u", ++counters_.overrun);
    if (bits & ceRxOver)
        debugOut(levelError, " receive queue overflow %u", ++counters_.rxOverflow);
    if (bits & ceRxParity)
        ++counters_.parity;
    if (bits & ceTxFull)
        debugOut(levelError, " tx queue full %u", ++counters_.txFull);
    notify(comeLineError, 0, bits, 0);
}

// Returns the saved errors joined with those the device holds now, and empties the saved ones so
// that they are not reported twice.
uint32_t CSerialChannelPosix::clearCommError() {
    uint32_t bits = pendingLineErrors_;
    pendingLineErrors_ = 0;
    if (device() != nullptr)
        bits |= device()->takeLineErrors();
    return bits;
}

bool CSerialChannelPosix::clearBreak() {
    return device() != nullptr && device()->clearBreak();
}

int CSerialChannelPosix::closePort() {
    if (!probeOnly()) {
        debugOut(levelInfo, "Closing serial adapter");
        // The transmitter writes to the device, so it is stopped before the device is closed.
        transmitter_.stop(200);
        running_.store(false, std::memory_order_release);
        debugOut(levelInfo, "wait for thread %lX termination",
                 rxThread_.joinable() ? static_cast<unsigned long>(rxThread_.native_handle())
                                      : 0ul);
        if (onReceiveThread()) {
            // Joining here would be a wait for itself. The loop ends after the callback returns,
            // and the thread stays joinable for a later reaping.
            stopEvent_->set();
        } else {
            // The events are freed under this lock, so stopEvent_ cannot vanish between the test
            // and the set.
            std::lock_guard lock(reapMutex_);
            if (stopEvent_)
                stopEvent_->set();
            if (rxThread_.joinable()) {
                // Waits for the exit event first because a join has no time limit and a callback
                // may block for long. Once the event is set the thread is at its end, and the join
                // takes next to no time.
                if (rxThreadExitEvent_->wait(std::chrono::milliseconds(1000)))
                    reapReceiveThreadLocked(true);
                else
                    // It is inside a callback; the channel stays alive until it comes out.
                    debugOut(levelError, "! Timeout, Serial thread not exiting, Terminating it");
            }
        }
    }
    // Reached by probes as well, which opened the device without threads.
    if (device() != nullptr) {
        device()->stopWatch();
        if (device()->isOpen()) {
            debugOut(levelInfo, "close serial device, handle %d", device()->pollFd());
            device()->close();
            debugOut(levelInfo, "device is closed");
        }
    }
    return 0;
}

} // namespace serwire
