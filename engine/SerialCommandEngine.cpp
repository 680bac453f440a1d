#include "SerialCommandEngine.h"

#include "engine/TraceText.h"
#include "trace/Trace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

namespace engine {

using namespace trace;
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

namespace {

constexpr auto openCloseWait = 1000ms;
constexpr auto afterClose = 100ms;
constexpr uint32_t confPause = 100;
constexpr uint32_t promptTimeout = 250;
constexpr int promptTries = 30;
// How long the receive path gets, once a deadline has fallen due, to hand over what the port
// had received by then; it takes longer only while a callback of it is held up.
constexpr auto receiveCatchUp = 1000ms;

// Set while this thread runs one of the library's callbacks into an engine, or the end of
// a chunk's silence, which stands in for one.
thread_local bool inLibraryCallback = false;

std::string_view beforeDash(std::string_view text) {
    return text.substr(0, text.find('-'));
}

// The number an answer begins with: leading blanks and a "+" allowed, cut at the first "-";
// conversion stops at the first non-digit. Without a digit it is no number: noise or a
// stray line must not read as 0. More digits than fit give the nearest 32-bit value.
std::optional<int32_t> leadingNumber(std::string_view answer) {
    const std::string cut(beforeDash(answer));
    const auto start = cut.find_first_not_of(" \t\r\n\v\f");
    if (start == std::string::npos)
        return std::nullopt;
    const std::size_t digit = start + (cut[start] == '+' ? 1 : 0);
    if (digit >= cut.size() || cut[digit] < '0' || cut[digit] > '9')
        return std::nullopt;
    const long long value = std::strtoll(cut.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

} // namespace

SerialCommandEngine::SerialCommandEngine(std::filesystem::path libraryFolder)
    : binding_(std::move(libraryFolder)), promptTimeoutMs_(promptTimeout) {}

SerialCommandEngine::~SerialCommandEngine() {
    // The library would go on calling an engine that is gone.
    if (isPortOpen())
        closePort();
}

bool SerialCommandEngine::loadSerialLibrary() {
    const bool bound = binding_.loadFromFolder();
    debugOut(bound ? levelInfo : levelError, "%sloadSerialLibrary() %s: %d", bound ? "" : "! ",
             (binding_.folder() / SerialLibBinding::fileName).c_str(), bound);
    return bound;
}

bool SerialCommandEngine::setClientCallback(ClientCallback fn, void* context) {
    return client_.set(fn, context);
}

int SerialCommandEngine::clearClientCallback() {
    client_.clear();
    return 0;
}

void SerialCommandEngine::setPortName(std::string_view name) {
    portName_ = name;
}

bool SerialCommandEngine::openPort() {
    if (!binding_.isBound() || portName_.empty() || isPortOpen())
        return false;
    openedEvent_.reset();
    {
        std::lock_guard lock(exchange_);
        lines_.forgetOwed();
        portLost_.store(false);
    }
    openedSeen_.store(false);
    closedSeen_.store(false);
    nulBytes_.store(0);
    silence_.start();
    ComHandle handle = nullptr;
    const int32_t rc = binding_.comOpen(portName_.c_str(), portName_.c_str(), &libraryEvent,
                                        reinterpret_cast<uintptr_t>(this), &handle);
    lastOpenResult_.store(rc);
    channel_.store(handle);
    if (rc != 0) {
        silence_.stop();
        debugOut(levelError, "! openPort() %s: comOpen %d", portName_.c_str(), rc);
        return false;
    }
    // Every read at once: a final line is taken as soon as it is there, and the engine keeps
    // the chunk's silence itself for text without a line end.
    setProperty(propReadInterval, 0, 4);
    if (!openedEvent_.waitFor(openCloseWait)) {
        debugOut(levelError, "! openPort() %s: not opened in time", portName_.c_str());
        return false;
    }
    debugOut(levelInfo, "openPort() %s", portName_.c_str());
    return true;
}

bool SerialCommandEngine::closePort() {
    if (!binding_.isBound() || !isPortOpen())
        return false;
    closing_.store(true);
    beforeClose();
    const int32_t rc = closeChannel();
    if (rc != 0) {
        closing_.store(false);
        debugOut(levelError, "! closePort(): comClose %d", rc);
        return false;
    }
    if (!waitUntilClosed()) {
        closing_.store(false);
        debugOut(levelError, "! closePort(): not closed in time");
        return false;
    }
    // Nothing is received any more: what still waited for its silence belongs to nobody.
    silence_.stop();
    {
        std::lock_guard order(received_);
        std::lock_guard lock(exchange_);
        lines_.dropPending();
    }
    {
        // The library dropped what it had not written yet and holds none of the texts.
        std::lock_guard lock(writes_);
        pendingWrites_.clear();
    }
    written_.notify_all();
    // The pause is for the module; a line that went away has none behind it.
    if (!portLost_.load())
        std::this_thread::sleep_for(afterClose);
    channel_.store(nullptr);
    {
        std::lock_guard lock(exchange_);
        lines_.stopAwaiting();
    }
    closing_.store(false);
    debugOut(levelInfo, "closePort()");
    return true;
}

bool SerialCommandEngine::waitUntilClosed() {
    // Event 2 comes once per opening: from this close, or from the library giving the port up
    // (an unplug), possibly before the close or still under way on its own thread then.
    std::unique_lock lock(callbacks_);
    return callbacksDone_.wait_for(lock, openCloseWait,
                                   [this] { return closedSeen_.load() && callbacksRunning_ == 0; });
}

int32_t SerialCommandEngine::closeChannel() {
    // The library answers 23 while one of its callbacks runs (a chunk, a write done) and
    // wants the close repeated once it has returned; giving up would leave the port open.
    const auto deadline = std::chrono::steady_clock::now() + openCloseWait;
    for (;;) {
        const int32_t rc = binding_.comClose(channel_.load());
        if (rc != comErrBadState || inLibraryCallback ||
            std::chrono::steady_clock::now() >= deadline)
            return rc;
        std::unique_lock lock(callbacks_);
        callbacksDone_.wait_until(lock, deadline, [this] { return callbacksRunning_ == 0; });
        lock.unlock();
        // The library counts its callback as running until just after ours has returned.
        std::this_thread::sleep_for(1ms);
    }
}

int SerialCommandEngine::endExchange(ExchangeEnd end, int result) {
    lastEnd_.store(end);
    return result;
}

int SerialCommandEngine::query(std::string_view command, std::string& answer, uint32_t pauseAfterMs,
                               uint32_t timeoutMs) {
    if (!binding_.isBound() || !isPortOpen())
        return endExchange(ExchangeEnd::notSent, 0);
    std::lock_guard order(sequence_);
    const EngineMode mode = mode_.load();
    if (mode == EngineMode::comEngineModeRaw)
        return endExchange(ExchangeEnd::notSent, 0);
    std::string text = mode == EngineMode::comEngineModeAT ? "AT" : "";
    text += command;
    {
        std::unique_lock lock(exchange_);
        if (const auto until = lines_.owedWaitBefore(text)) {
            responseArrived_.wait_until(
                lock, *until, [this] { return !lines_.owesAnswers() || portLost_.load(); });
            lines_.giveUpOwed();
        }
        if (portLost_.load())
            return endExchange(ExchangeEnd::portLost, 0);
        lines_.begin(text);
    }
    text += '\r';
    if (!sendText(text)) {
        std::lock_guard lock(exchange_);
        lines_.withdraw();
        debugOut(levelError, "! query <%s>: not sent", traceText(command).c_str());
        return endExchange(portLost_.load() ? ExchangeEnd::portLost : ExchangeEnd::notSent, 0);
    }
    const Ms timeout{timeoutMs != 0 ? timeoutMs : defaultTimeoutMs};
    int result;
    {
        std::unique_lock lock(exchange_);
        // A final line that comes while the wait runs out still counts: the receive side
        // changes the fields only under this lock.
        bool ended =
            responseArrived_.wait_for(lock, timeout, [this] { return !lines_.awaiting(); });
        if (!ended) {
            // An answer that came in time may still wait to be read.
            lock.unlock();
            catchUpWithReceive();
            lock.lock();
            ended = !lines_.awaiting();
        }
        if (!ended || portLost_.load()) {
            lines_.giveUp(std::chrono::steady_clock::now());
            lock.unlock();
            if (ended) {
                debugOut(levelError, "! query <%s>: the port went away",
                         traceText(command).c_str());
                return endExchange(ExchangeEnd::portLost, 0);
            }
            debugOut(levelError, "! query <%s>: no answer in %lld ms", traceText(command).c_str(),
                     static_cast<long long>(timeout.count()));
            return endExchange(ExchangeEnd::timedOut, 0);
        }
        result = lines_.takeAnswer(answer);
    }
    debugOut(levelInfo, "query <%s> -> %d <%s>", traceText(command).c_str(), result,
             traceText(answer).c_str());
    if (pauseAfterMs != 0) {
        // A pause towards the module; it ends early when there is no module any more.
        std::unique_lock lock(exchange_);
        responseArrived_.wait_for(lock, Ms(pauseAfterMs), [this] { return portLost_.load(); });
    }
    return endExchange(result == 1 ? ExchangeEnd::success : ExchangeEnd::errorLine, result);
}

bool SerialCommandEngine::sendText(std::string_view text) {
    return sendKept(text) != 0;
}

uint64_t SerialCommandEngine::sendKept(std::string_view text) {
    if (!binding_.isBound())
        return 0;
    std::list<PendingWrite>::iterator kept;
    {
        std::lock_guard lock(writes_);
        kept = pendingWrites_.insert(pendingWrites_.end(), {++lastWriteId_, std::string(text)});
    }
    // Event 4 may come before comWrite returns, so the copy is listed first; the answer may
    // come before it returns too, so the text is recorded first.
    const uint64_t id = kept->id;
    record_.add(ExchangeDirection::sent, text);
    const int32_t rc = write(kept->text.data(), static_cast<uint32_t>(kept->text.size()));
    if (rc != 0) {
        std::lock_guard lock(writes_);
        pendingWrites_.erase(kept);
        return 0;
    }
    return id;
}

bool SerialCommandEngine::sendTextAndWait(std::string_view text) {
    const uint64_t id = sendKept(text);
    if (id == 0)
        return false;
    std::unique_lock lock(writes_);
    // Bounded for a line whose flow control holds the text back for good.
    const bool written = written_.wait_for(lock, openCloseWait, [&] {
        return portLost_.load() || std::none_of(pendingWrites_.begin(), pendingWrites_.end(),
                                                [&](const auto& w) { return w.id == id; });
    });
    if (!written)
        debugOut(levelError, "! <%s> not written out in time", traceText(text).c_str());
    return true;
}

bool SerialCommandEngine::writeData(std::span<const uint8_t> bytes) {
    if (!binding_.isBound())
        return false;
    return write(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0;
}

int32_t SerialCommandEngine::write(const void* data, uint32_t length) {
    const int32_t rc = binding_.comWrite(channel_.load(), data, length);
    // An open channel refuses writes in its state only when the library is giving the port up
    // (an unplug, a suspend), and a device that has gone fails the write itself; the library's
    // own report of it may still be on its way.
    const bool gone = rc == comErrBadState || rc == EIO || rc == ENXIO || rc == ENODEV ||
                      rc == EPIPE || rc == ECONNRESET || rc == ENOTCONN;
    if (gone && openedSeen_.load() && !closing_.load())
        portWentAway();
    return rc;
}

void SerialCommandEngine::releaseWrite(uintptr_t data) {
    {
        std::lock_guard lock(writes_);
        const auto it =
            std::find_if(pendingWrites_.begin(), pendingWrites_.end(), [&](const auto& w) {
                return reinterpret_cast<uintptr_t>(w.text.data()) == data;
            });
        if (it == pendingWrites_.end())
            return;
        pendingWrites_.erase(it);
    }
    written_.notify_all();
}

bool SerialCommandEngine::enterConfigMode() {
    std::lock_guard order(sequence_);
    std::string answer;
    if (query("conf", answer, confPause) == 0)
        return false;
    mode_.store(EngineMode::comEngineModeConf);
    for (int i = 0; i < promptTries; ++i) {
        if (query("", answer, confPause, promptTimeoutMs_.load()) == 1)
            return true;
    }
    debugOut(levelError, "! enterConfigMode(): no prompt");
    return false;
}

bool SerialCommandEngine::leaveConfigMode(uint32_t baudRate) {
    std::lock_guard order(sequence_);
    if (mode_.load() != EngineMode::comEngineModeConf || !isPortOpen())
        return false;
    std::this_thread::sleep_for(goPause);
    // The pause after "go" runs from when it has left: a new speed garbles what is still queued.
    if (!sendTextAndWait("go\r"))
        return false;
    std::this_thread::sleep_for(goPause);
    if (baudRate != 0)
        setBaudRate(baudRate);
    mode_.store(EngineMode::comEngineModeAT);
    std::string answer;
    if (query("", answer) == 1)
        return true;
    mode_.store(EngineMode::comEngineModeConf);
    debugOut(levelError, "! leaveConfigMode(%u): no OK", baudRate);
    return false;
}

int SerialCommandEngine::shutdown() {
    if (isPortOpen())
        closePort();
    beforeClose();
    binding_.unload();
    return 1;
}

void SerialCommandEngine::setMode(EngineMode mode) {
    // Reads come at once in every mode (see openPort); raw bytes are handed on as they come.
    mode_.store(mode);
}

void SerialCommandEngine::catchUpWithReceive() {
    // A null handle would name another channel.
    const ComHandle channel = channel_.load();
    if (!binding_.isBound() || channel == nullptr)
        return;
    int32_t wait = static_cast<int32_t>(receiveCatchUp.count());
    const int32_t rc = binding_.comSetProperty(channel, propDeliverPending, &wait, sizeof wait);
    if (rc != 0 && maskHas(maskStateLines))
        debugOut(levelInfo, "what the port holds not delivered: %d", rc);
}

bool SerialCommandEngine::setProperty(uint32_t id, int32_t value, uint32_t size) {
    if (!binding_.isBound())
        return false;
    return binding_.comSetProperty(channel_.load(), id, &value, size) == 0;
}

int32_t SerialCommandEngine::getProperty(uint32_t id, uint32_t size) {
    int32_t value = 0;
    if (binding_.isBound())
        binding_.comGetProperty(channel_.load(), id, &value, &size);
    return value;
}

uint32_t SerialCommandEngine::getBaudRate() {
    return static_cast<uint32_t>(getProperty(propBaudRate, 4));
}
uint8_t SerialCommandEngine::getDataBits() {
    return static_cast<uint8_t>(getProperty(propByteSize, 1));
}
uint8_t SerialCommandEngine::getParity() {
    return static_cast<uint8_t>(getProperty(propParity, 1));
}
uint8_t SerialCommandEngine::getStopBits() {
    return static_cast<uint8_t>(getProperty(propStopBits, 1));
}
bool SerialCommandEngine::setBaudRate(uint32_t value) {
    return setProperty(propBaudRate, static_cast<int32_t>(value), 4);
}
bool SerialCommandEngine::setDataBits(uint8_t value) {
    return setProperty(propByteSize, value, 1);
}
bool SerialCommandEngine::setParity(uint8_t value) {
    return setProperty(propParity, value, 1);
}
bool SerialCommandEngine::setStopBits(uint8_t value) {
    return setProperty(propStopBits, value, 1);
}
bool SerialCommandEngine::setDtr(int32_t value) {
    return setProperty(propDtr, value, 4);
}
bool SerialCommandEngine::setRts(int32_t value) {
    return setProperty(propRts, value, 4);
}

bool SerialCommandEngine::queryNumber(std::string_view command, int32_t& value,
                                      uint32_t pauseAfterMs, uint32_t timeoutMs) {
    std::string answer;
    if (query(command, answer, pauseAfterMs, timeoutMs) == 0)
        return false;
    const std::optional<int32_t> number = leadingNumber(answer);
    if (!number) {
        debugOut(levelError, "! query <%s>: <%s> is no number", traceText(command).c_str(),
                 traceText(answer).c_str());
        return false;
    }
    value = *number;
    return true;
}

bool SerialCommandEngine::queryFlag(std::string_view command, int& flag, uint32_t pauseAfterMs,
                                    uint32_t timeoutMs) {
    std::string answer;
    if (query(command, answer, pauseAfterMs, timeoutMs) == 0 || !leadingNumber(answer))
        return false;
    flag = beforeDash(answer).starts_with('1') ? 1 : 0;
    return true;
}

int SerialCommandEngine::queryText(std::string_view command, std::string& answer,
                                   uint32_t pauseAfterMs, uint32_t timeoutMs) {
    return query(command, answer, pauseAfterMs, timeoutMs);
}

int SerialCommandEngine::setNumber(std::string_view name, int32_t value, uint32_t pauseAfterMs,
                                   uint32_t timeoutMs) {
    return sendCommand(std::string(name) + "=" + std::to_string(value), pauseAfterMs, timeoutMs);
}

int SerialCommandEngine::setText(std::string_view name, std::string_view value,
                                 uint32_t pauseAfterMs, uint32_t timeoutMs) {
    std::string command(name);
    command += '=';
    command += value;
    return sendCommand(command, pauseAfterMs, timeoutMs);
}

int SerialCommandEngine::sendCommand(std::string_view command, uint32_t pauseAfterMs,
                                     uint32_t timeoutMs) {
    std::string dropped;
    return query(command, dropped, pauseAfterMs, timeoutMs);
}

void SerialCommandEngine::libraryEvent(uintptr_t context, uint32_t event, uintptr_t p1,
                                       uintptr_t p2, uintptr_t p3) {
    auto* self = reinterpret_cast<SerialCommandEngine*>(context);
    const bool outermost = self->callbackBegins();
    self->dispatchLibraryEvent(event, p1, p2, p3);
    self->callbackEnds(outermost);
}

bool SerialCommandEngine::callbackBegins() {
    {
        std::lock_guard lock(callbacks_);
        ++callbacksRunning_;
    }
    return !std::exchange(inLibraryCallback, true);
}

void SerialCommandEngine::callbackEnds(bool outermost) {
    if (outermost)
        inLibraryCallback = false;
    std::lock_guard lock(callbacks_);
    if (--callbacksRunning_ == 0)
        callbacksDone_.notify_all();
}

void SerialCommandEngine::dispatchLibraryEvent(uint32_t event, uintptr_t p1, uintptr_t p2,
                                               uintptr_t p3) {
    switch (event) {
    case comeOpened:
        openedSeen_.store(true);
        closedSeen_.store(false); // opened again after a re-plug
        onPortOpened();
        break;
    case comeClosed:
        closedSeen_.store(true);
        // A close nobody asked for: the library gave the port up (unplugged, suspended).
        if (!closing_.load())
            portWentAway();
        onPortClosed();
        break;
    case comeAdapterPlugout:
        portWentAway();
        break;
    case comeDataReceived:
        if (p2 != 0)
            onDataReceived({reinterpret_cast<const uint8_t*>(p2), static_cast<size_t>(p3)});
        break;
    case comeDataSent:
        releaseWrite(p2);
        onWriteDone(static_cast<uint32_t>(p3));
        break;
    case comeLineError:
        onLineErrors();
        break;
    case comeDsrChanged:
        onDsrChanged(p1 != 0);
        break;
    case comeDcdChanged:
        onDcdChanged(p1 != 0);
        break;
    default:
        break;
    }
}

void SerialCommandEngine::onPortOpened() {
    openedEvent_.set();
}

void SerialCommandEngine::onPortClosed() {}

void SerialCommandEngine::portWentAway() {
    {
        std::lock_guard lock(exchange_);
        if (portLost_.exchange(true))
            return;
        lines_.portLost();
    }
    responseArrived_.notify_all();
    {
        // Nothing more will be written out.
        std::lock_guard lock(writes_);
    }
    written_.notify_all();
    debugOut(levelError, "! the port went away");
    onPortLost();
}

void SerialCommandEngine::onDataReceived(std::span<const uint8_t> bytes) {
    nulBytes_.fetch_add(static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), 0)));
    std::lock_guard order(received_);
    if (mode_.load() == EngineMode::comEngineModeRaw) {
        onRawData(bytes);
        return;
    }
    for (;;) {
        LineAssembler::Step step;
        {
            std::lock_guard lock(exchange_);
            step = lines_.feed(bytes, mode_.load(), std::chrono::steady_clock::now());
        }
        bytes = bytes.subspan(step.taken);
        handOn(step);
        if (step.readEnded)
            return;
        // A line may switch to raw transfer: what follows in the chunk is raw data already.
        if (mode_.load() == EngineMode::comEngineModeRaw) {
            if (!bytes.empty())
                onRawData(bytes);
            return;
        }
    }
}

void SerialCommandEngine::handOn(const LineAssembler::Step& step) {
    if (step.heard)
        record_.add(ExchangeDirection::received, *step.heard);
    if (step.answered)
        responseArrived_.notify_all();
    if (step.unsolicited)
        onUnsolicitedLine(*step.unsolicited);
    if (step.silenceEnds)
        silence_.setDeadline(*step.silenceEnds);
}

void SerialCommandEngine::silenceFell() {
    // A close waits for this as for the library's callbacks, and one under way skips it.
    const bool outermost = callbackBegins();
    // Bytes that came within the silence but were not read yet end no silence.
    if (!closing_.load())
        catchUpWithReceive();
    if (!closing_.load()) {
        std::lock_guard order(received_);
        LineAssembler::Step step;
        {
            std::lock_guard lock(exchange_);
            step = lines_.silenceFell(mode_.load(), std::chrono::steady_clock::now());
        }
        handOn(step);
    }
    callbackEnds(outermost);
}

void SerialCommandEngine::forgetOwedAnswers() {
    {
        std::lock_guard lock(exchange_);
        lines_.forgetOwed();
    }
    responseArrived_.notify_all();
}

void SerialCommandEngine::onWriteDone(uint32_t) {}
void SerialCommandEngine::onDsrChanged(bool) {}
void SerialCommandEngine::onDcdChanged(bool) {}
void SerialCommandEngine::onLineErrors() {}

void SerialCommandEngine::sendClientEvent(uint32_t event, uintptr_t p1, uintptr_t p2,
                                          uintptr_t p3) {
    client_.call(event, p1, p2, p3);
}

} // namespace engine
