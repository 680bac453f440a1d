/*
 * Holds the device-independent part of a serial channel: its state, its settings text, the
 * delivery of events to the application's callback, and the reactions to an adapter being removed,
 * returned, suspended or resumed. Settings are stored first and parsed by open(), which then hands
 * over to openDevice(); reinit() and resume() reopen under the name kept from that call. Every
 * event passes notify(), which counts running callbacks so that close() can shut the gate and wait
 * for those already inside. The lifecycle_ mutex makes close, removal and suspension decide one
 * after another which of them changes the state. Threads share the state, the callback count and
 * the gate as atomics.
 */
#include "ComChannel.h"

#include "trace/Trace.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace serwire {

using namespace trace;

const char* stateName(ChannelState state) {
    // The order must follow the numeric values of ChannelState, because the value itself is the
    // index: value 6 yields "ctConnected". A state inserted into the enumeration needs its name at
    // the same place here.
    static const char* const names[] = {
        "ctIdle",         "ctOpen",           "ctOpenPending",   "ctListenPending",
        "ctOffline",      "ctConnectPending", "ctConnected",     "ctDisconnectPending",
        "ctDisconnect",   "ctIncomingCall",   "ctHangupPending", "ctSuspend",
        "ctClosePending", "ctClose",
    };
    // As an unsigned number, even a negative value becomes a large index, so the single upper
    // bound check below turns every value outside the table into "?".
    const auto index = static_cast<uint32_t>(state);
    return index < std::size(names) ? names[index] : "?";
}

// The text takes effect at the next open(), which parses it; a channel that is already open isn't
// changed by it. Null is stored as an empty text, and a text longer than the buffer is cut but
// still terminated.
void CComChannel::setSettingsText(const char* text) {
    snprintf(settingsText_, sizeof settingsText_, "%s", text != nullptr ? text : "");
}

void CComChannel::setState(ChannelState state) {
    // Exchanging in one atomic step returns the state that was really replaced. A separate read
    // and write could trace a wrong old state when two threads change it at once.
    const ChannelState old = state_.exchange(state, std::memory_order_acq_rel);
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "set state <%s> -> <%s>", stateName(old), stateName(state));
}

// The callback and its user data are stored before the device is opened, so an event raised during
// opening already finds them. With a null callback the channel works without reporting events. The
// result is that of openDevice().
int CComChannel::open(const char* name, ComEventCallback callback, uintptr_t userData) {
    callback_ = callback;
    userData_ = userData;
    // Kept as a copy because reinit() and resume() open the same device again long after the
    // caller's string may be gone.
    deviceName_ = name != nullptr ? name : "";
    parse(settingsText_);
    return openDevice(deviceName_.c_str());
}

// Splits blank-separated options of the form key or key=value and passes each to setOption(). For
// "a =1 b" it calls setOption("a", "1") and then setOption("b", nullptr). Blanks may stand before
// the equals sign but not after it: the value starts directly behind the sign and ends at the next
// blank, so "a= 1" gives an empty value and a separate key "1". The text must not be null.
void CComChannel::parse(const char* text) {
    debugOut(levelEntry, "parse: <%s>", text);
    // Tokens are cut by writing terminators into the text, so this works on a copy and leaves the
    // settings intact for the next open(). What doesn't fit the buffer is dropped.
    snprintf(workBuffer_, sizeof workBuffer_, "%s", text);
    char* p = workBuffer_;
    auto blank = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (*p != '\0') {
        while (blank(*p))
            ++p;
        if (*p == '\0')
            break;
        char* key = p;
        while (*p != '\0' && !blank(*p) && *p != '=')
            ++p;
        // The key is terminated before the blanks are skipped, since an equals sign may still
        // follow them. If none does, p already stands at the next key.
        if (blank(*p)) {
            *p++ = '\0';
            while (blank(*p))
                ++p;
        }
        // Stays null when there is no equals sign, which lets setOption() tell a bare key from one
        // with an empty value.
        char* value = nullptr;
        if (*p == '=') {
            *p++ = '\0';
            value = p;
            while (*p != '\0' && !blank(*p))
                ++p;
            // Steps over the separator only if there is one; at the end of the text p must stay on
            // the terminator, or the outer loop would read past it.
            if (*p != '\0')
                *p++ = '\0';
        }
        // A text such as "=5" leaves an empty key, because the equals sign itself is overwritten;
        // its value is dropped with it.
        if (*key != '\0') {
            debugOut(levelInfo, "key <%s>, value <%s>", key, value != nullptr ? value : "(null)");
            setOption(key, value);
        }
    }
    debugOut(levelExit, "parse() exit");
}

// The base knows no options and ignores all of them.
void CComChannel::setOption(const char*, const char*) {}

// Closes in a fixed order: refuse if a callback runs, mark the channel as closing, close the
// device, shut the callback gate, then wait for the stragglers. The gate is shut only after
// closeDevice() so that the closing event still reaches the application. The result is that of
// closeDevice(), even if the wait runs out.
int CComChannel::close() {
    // A close called from inside a callback ends here too, since that callback is itself counted;
    // going on would make it wait for its own end. The device isn't closed by this call, so the
    // caller has to try again once the callback has returned.
    if (signalDepth_.load(std::memory_order_acquire) != 0) {
        debugOut(levelInfo, "signalization pending, close not allowed");
        setState(ChannelState::ctClosePending);
        return comErrBadState;
    }
    {
        // A plug signal or reopening that holds the device now finishes first; any later one
        // finds the channel closing and leaves it alone.
        std::lock_guard lock(lifecycle_);
        closing_.store(true, std::memory_order_release);
        // An earlier refused attempt may have set this state already; the check avoids a second,
        // meaningless transition in the trace.
        if (state() != ChannelState::ctClosePending)
            setState(ChannelState::ctClosePending);
    }
    const int rc = closeDevice();
    // comeClosed has been raised: from here on no callback of the channel starts. Those that
    // began before (an unplug heard meanwhile, the transmitter's last report) are waited for.
    silenced_.store(true, std::memory_order_seq_cst);
    // The wait is limited to one second so that a callback that hangs can't hang the closing
    // thread as well.
    if (!awaitCallbacksEnd(std::chrono::milliseconds(1000)))
        debugOut(levelError, "! a callback still runs, the close returns without it");
    return rc;
}

int CComChannel::write(const void* data, uint32_t length) {
    // Read once, so that the check and the trace line speak of the same state even if another
    // thread changes it in between.
    const ChannelState s = state();
    if (s == ChannelState::ctOpen || s == ChannelState::ctConnected)
        return writeData(data, length);
    if (maskHas(maskErrorLines))
        debugOut(levelError, "! bad state %X for write", static_cast<unsigned>(s));
    return comErrBadState;
}

// Maps the operation codes 64 to 68 to the call methods and passes the argument through unchanged.
// The versions here all answer comErrNotSupported, the same result as an unknown code, so a caller
// can't tell the two apart.
int CComChannel::callControl(uint32_t operation, uintptr_t argument) {
    switch (operation) {
    case 64:
        return callConnect(argument);
    case 65:
        return callDisconnect(argument);
    case 66:
        return callListen(argument);
    case 67:
        return callAccept(argument);
    case 68:
        return callHangup(argument);
    default:
        return comErrNotSupported;
    }
}

int CComChannel::callConnect(uintptr_t) {
    return comErrNotSupported;
}
int CComChannel::callDisconnect(uintptr_t) {
    return comErrNotSupported;
}
int CComChannel::callListen(uintptr_t) {
    return comErrNotSupported;
}
int CComChannel::callAccept(uintptr_t) {
    return comErrNotSupported;
}
int CComChannel::callHangup(uintptr_t) {
    return comErrNotSupported;
}

void CComChannel::notify(uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
    if (!admitCallback()) {
        // Admission fails for two reasons, and only the closed gate is worth a line; without a
        // callback every event would fill the trace.
        if (callback_ != nullptr && maskHas(maskStateLines))
            debugOut(levelInfo, "event %u dropped, the channel is closed", event);
        return;
    }
    notifyAdmitted(event, p1, p2, p3);
}

// Returning true means the callback is counted, and the caller then owes exactly one
// endCallback(), which notifyAdmitted() makes. Without it the count never falls to zero, and both
// waits for the callbacks' end would go on. Returning false leaves nothing to undo.
bool CComChannel::admitCallback() {
    if (callback_ == nullptr)
        return false;
    // Counted first, the gate looked at second: a close cannot miss a callback that passed it.
    signalDepth_.fetch_add(1, std::memory_order_seq_cst);
    if (!silenced_.load(std::memory_order_seq_cst))
        return true;
    // Takes back the count made above and, if it was the last, wakes a close that saw it and began
    // to wait.
    endCallback();
    return false;
}

void CComChannel::notifyAdmitted(uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
    callback_(userData_, event, p1, p2, p3);
    endCallback();
}

void CComChannel::endCallback() {
    // The count drops under the mutex the waiters use. Otherwise the last callback could end
    // between a waiter's check and its sleep, and the wake-up would be lost.
    std::lock_guard lock(quietMutex_);
    // fetch_sub returns the value before the subtraction, so 1 means the count is now zero. Going
    // from 2 to 1 wakes nobody.
    if (signalDepth_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        quiet_.notify_all();
}

// A snapshot without waiting, and stricter than waitQuiescent(): it also requires users_ to be
// zero, while the waits look at callbacks alone.
bool CComChannel::quiescent() const {
    return signalDepth_.load(std::memory_order_acquire) == 0 &&
           users_.load(std::memory_order_acquire) == 0;
}

bool CComChannel::isDevice(const std::string& node) const {
    std::lock_guard lock(pathMutex_);
    // While no path is set the answer is false, even for an empty node; otherwise two empty
    // strings would count as a match.
    return !systemPath_.empty() && systemPath_ == node;
}

void CComChannel::setSystemPath(const std::string& path) {
    std::lock_guard lock(pathMutex_);
    systemPath_ = path;
}

// Has no time limit, so calling it from inside a callback would block forever on that callback's
// own count.
void CComChannel::waitQuiescent() {
    std::unique_lock lock(quietMutex_);
    quiet_.wait(lock, [this] { return signalDepth_.load(std::memory_order_acquire) == 0; });
}

// Returns false if callbacks still run when the limit is reached. The condition is checked again
// after each wake-up, so a spurious one doesn't end the wait early.
bool CComChannel::awaitCallbacksEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(quietMutex_);
    return quiet_.wait_for(lock, limit,
                           [this] { return signalDepth_.load(std::memory_order_acquire) == 0; });
}

void CComChannel::signalPlug(uint32_t event, uintptr_t p1) {
    static const char* const names[] = {"comeAdapterPlugin", "comeAdapterPlugout",
                                        "comeAdapterSupspend", "comeAdapterResumed"};
    // The range check guards the index: event 82 gives names[2]. An event outside 80 to 83 gets no
    // trace line here but is still passed on.
    if (event >= 80 && event <= 83 && maskHas(maskStateLines))
        debugOut(levelInfo, ">> signal %s to application", names[event - 80]);
    notify(event, p1, 0, 0);
}

// Expects a lock that isn't held yet and returns true with it held. Other threads simply block.
// The receive thread must not, because the holder of the mutex may be waiting for that thread to
// stop; it tries repeatedly and gives up, without the lock, once it is told to stop.
bool CComChannel::lockLifecycle(std::unique_lock<std::mutex>& lock) {
    if (!onReceiveThread()) {
        lock.lock();
        return true;
    }
    while (!lock.try_lock()) {
        if (receiveStopping())
            return false;
        awaitReceiveStop();
    }
    return true;
}

// Handles the loss of the adapter. The check and the change to ctOffline happen under one lock, so
// of two reports only the first goes on, and a close that has begun wins over both. The lock is
// released before the application is told, so its callback doesn't run with lifecycle_ held.
void CComChannel::signalRemove() {
    {
        std::unique_lock lock(lifecycle_, std::defer_lock);
        if (!lockLifecycle(lock))
            return;
        if (closing()) {
            if (maskHas(maskStateLines))
                debugOut(levelInfo, "signalRemove() ignored, the channel is closing");
            return;
        }
        if (state() == ChannelState::ctOffline) {
            if (maskHas(maskStateLines))
                debugOut(levelInfo, "signalRemove() ignored, we are already in ctOffline");
            return;
        }
        // Set before the signal, so from here on write() refuses data for the missing device.
        setState(ChannelState::ctOffline);
    }
    signalPlug(comeAdapterPlugout, 0);
    closeDevice(); // the state stays ctOffline
}

// Reopens the device after the adapter has returned, under the name stored by open(). A channel
// that is closing or already open is left alone, and a failed opening raises no signal, so the
// application hears of the adapter only when it can be used again.
void CComChannel::reinit() {
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "USB adapter online again, reiinit");
    if (closing()) {
        debugOut(levelInfo, "channel is closing, ignore signal");
        return;
    }
    if (state() == ChannelState::ctOpen) {
        debugOut(levelInfo, "device already reinitialized, ignore signal");
        return;
    }
    // Refused once the close has begun: a closing channel is never reopened.
    if (openDevice(deviceName_.c_str()) != 0)
        return;
    signalPlug(comeAdapterPlugin, 0);
    setState(ChannelState::ctOpen);
}

// Releases the device for a system suspend. A repeated call or one during a close does nothing;
// the state changes under the lock, while the signal and the closing follow after it is released.
void CComChannel::suspend() {
    {
        std::lock_guard lock(lifecycle_);
        if (closing() || state() == ChannelState::ctSuspend)
            return;
        setState(ChannelState::ctSuspend);
    }
    signalPlug(comeAdapterSupspend, 0);
    closeDevice(); // the state stays ctSuspend
}

// Counterpart of suspend(), acting only in ctSuspend, so a resume without a preceding suspend is
// ignored.
void CComChannel::resume() {
    if (closing() || state() != ChannelState::ctSuspend)
        return;
    // Leaving ctSuspend before the opening makes a second resume arriving meanwhile return at the
    // check above. If the opening fails, the application gets no resume signal.
    setState(ChannelState::ctOpenPending);
    if (openDevice(deviceName_.c_str()) != 0)
        return;
    signalPlug(comeAdapterResumed, 0);
    setState(ChannelState::ctOpen);
}

} // namespace serwire
