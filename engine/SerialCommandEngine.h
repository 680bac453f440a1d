// The command/response exchange with a module in its two text modes, on one serwire channel.
#pragma once

#include "engine/AutoResetEvent.h"
#include "engine/CallbackSlot.h"
#include "engine/DeadlineThread.h"
#include "engine/EngineMode.h"
#include "engine/ExchangeRecord.h"
#include "engine/LineAssembler.h"
#include "engine/SerialLibBinding.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace engine {

// How the last exchange ended; callers that must tell a refusal from silence ask for it.
enum class ExchangeEnd {
    success,   // a success line
    errorLine, // an error line
    timedOut,  // no final line within the time-out
    notSent,   // refused before anything was sent (no port, raw mode, a failed write)
    portLost,  // the port went away while the exchange ran
};

class SerialCommandEngine {
public:
    using ClientSlot = CallbackSlot<uint32_t, uintptr_t, uintptr_t, uintptr_t>;
    // (context, event, p1, p2, p3)
    using ClientCallback = ClientSlot::Function;
    static constexpr uint32_t defaultTimeoutMs = 500;
    // Before and after "go", which ends the configuration mode: the module then restarts on
    // its saved line settings.
    static constexpr std::chrono::milliseconds goPause{100};

    // libraryFolder: where libserwire.so lies (the program's folder in the program).
    explicit SerialCommandEngine(std::filesystem::path libraryFolder);
    virtual ~SerialCommandEngine();
    SerialCommandEngine(const SerialCommandEngine&) = delete;
    SerialCommandEngine& operator=(const SerialCommandEngine&) = delete;

    bool loadSerialLibrary();
    const SerialLibBinding& binding() const { return binding_; }
    bool setClientCallback(ClientCallback fn, void* context);
    int clearClientCallback();
    void setPortName(std::string_view name);
    void setMode(EngineMode mode);
    EngineMode mode() const { return mode_.load(); }
    // How long each prompt try of enterConfigMode waits; shorter only for a caller with no
    // use for sitting the tries out.
    void setPromptTryTimeout(std::chrono::milliseconds timeout) {
        promptTimeoutMs_.store(static_cast<uint32_t>(timeout.count()));
    }

    bool openPort();
    bool closePort();
    bool isPortOpen() const { return channel_.load() != nullptr; }
    // The library's answer to the last comOpen (0 when it was accepted), so that callers can
    // tell a busy port from a missing one or a missing permission.
    int32_t lastOpenResult() const { return lastOpenResult_.load(); }
    // The library reported the port gone (unplugged, or the network port closed) since it was
    // opened: exchanges fail at once until it is closed, and closing it does not wait.
    bool portLost() const { return portLost_.load(); }
    ExchangeEnd lastExchangeEnd() const { return lastEnd_.load(); }
    // NUL bytes received since the port was opened. A line set faster than its sender sees
    // each character as one or more NULs (framing errors): a module's 9600-baud banner shows
    // so at 115200, and nothing a module says at the right rate holds a NUL.
    uint64_t nulBytesSinceOpen() const { return nulBytes_.load(); }

    // One exchange: 1 for a success line, 0 for an error line, a time-out or a refused send.
    // The answer is left alone on a time-out. A time-out of 0 means 500 ms.
    int query(std::string_view command, std::string& answer, uint32_t pauseAfterMs = 0,
              uint32_t timeoutMs = 0);
    bool sendText(std::string_view text);
    // As sendText, and returns once the library has handed the text to the port (its event 4)
    // or the port went away: a change of line settings after it no longer meets the text still
    // waiting to go out. False when it was not sent.
    bool sendTextAndWait(std::string_view text);
    // The bytes must stay valid until the client hears event 4 for them.
    bool writeData(std::span<const uint8_t> bytes);
    bool enterConfigMode();
    // baudRate 0 keeps the port's speed.
    bool leaveConfigMode(uint32_t baudRate);
    int shutdown();

    // serwire's channels report no property values: these read 0 from it, never the port's
    // line settings.
    uint32_t getBaudRate();
    uint8_t getDataBits();
    uint8_t getParity();
    uint8_t getStopBits();
    bool setBaudRate(uint32_t value);
    bool setDataBits(uint8_t value);
    bool setParity(uint8_t value);
    bool setStopBits(uint8_t value);
    bool setDtr(int32_t value);
    bool setRts(int32_t value);

    bool queryFlag(std::string_view command, int& flag, uint32_t pauseAfterMs = 0,
                   uint32_t timeoutMs = 0);
    bool queryNumber(std::string_view command, int32_t& value, uint32_t pauseAfterMs = 0,
                     uint32_t timeoutMs = 0);
    int queryText(std::string_view command, std::string& answer, uint32_t pauseAfterMs = 0,
                  uint32_t timeoutMs = 0);
    int setNumber(std::string_view name, int32_t value, uint32_t pauseAfterMs = 0,
                  uint32_t timeoutMs = 0);
    int setText(std::string_view name, std::string_view value, uint32_t pauseAfterMs = 0,
                uint32_t timeoutMs = 0);
    int sendCommand(std::string_view command, uint32_t pauseAfterMs = 0, uint32_t timeoutMs = 0);

    void dispatchLibraryEvent(uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3);

    // Every text sent and every line received since the engine was made, for a person to read.
    ExchangeRecord& exchangeRecord() { return record_; }

protected:
    virtual void onRawData(std::span<const uint8_t> bytes) = 0;
    virtual void onUnsolicitedLine(std::string_view line) = 0;
    virtual void onPortOpened();
    virtual void onPortClosed();
    virtual void onDataReceived(std::span<const uint8_t> bytes);
    virtual void onWriteDone(uint32_t length);
    virtual void onDsrChanged(bool on);
    virtual void onDcdChanged(bool on);
    virtual void onLineErrors();
    // Runs before the port closes and before the engine goes: whatever still talks to the
    // module through this engine stops here.
    virtual void beforeClose() {}
    // The library reported the port gone, once per opening; on the thread that noticed it
    // (the receive thread or the plug monitor's). Exchanges have already been ended.
    virtual void onPortLost() {}

    void sendClientEvent(uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3);
    // The module has started afresh (or the port changed): it owes no answers any more.
    void forgetOwedAnswers();
    // Held across a sequence of exchanges that another caller must not cut into.
    std::recursive_mutex& sequenceLock() { return sequence_; }
    // The library hands over what the port has received before a deadline is judged: an
    // answer that came in time is not missed because its receive thread was not yet scheduled.
    // Never from inside a lock that the receive path takes.
    void catchUpWithReceive();

private:
    static void libraryEvent(uintptr_t context, uint32_t event, uintptr_t p1, uintptr_t p2,
                             uintptr_t p3);
    // What a step of the receive side came to, to the waiting caller, the owner and the
    // silence; outside the exchange lock.
    void handOn(const LineAssembler::Step& step);
    void silenceFell();
    void portWentAway();
    // Around every call into the engine that a close must wait for: the library's callbacks
    // and the end of a chunk's silence. begin tells whether it is the thread's outermost.
    bool callbackBegins();
    void callbackEnds(bool outermost);
    int32_t write(const void* data, uint32_t length);
    // Texts sent before are kept until their event 4; 0 when the text was not sent.
    uint64_t sendKept(std::string_view text);
    int endExchange(ExchangeEnd end, int result);
    bool setProperty(uint32_t id, int32_t value, uint32_t size);
    int32_t getProperty(uint32_t id, uint32_t size);
    void releaseWrite(uintptr_t data);
    int32_t closeChannel();
    // Until event 2 has come and no callback into this engine is left running.
    bool waitUntilClosed();

    ExchangeRecord record_;
    SerialLibBinding binding_;
    std::atomic<ComHandle> channel_{nullptr};
    std::string portName_;
    std::atomic<EngineMode> mode_{EngineMode::comEngineModeAT};
    std::atomic<int32_t> lastOpenResult_{0};
    std::atomic<bool> portLost_{false};
    std::atomic<bool> openedSeen_{false}; // event 1 came since the open
    std::atomic<bool> closedSeen_{false}; // event 2 came since the open
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> promptTimeoutMs_;
    std::atomic<ExchangeEnd> lastEnd_{ExchangeEnd::notSent};
    std::atomic<uint64_t> nulBytes_{0};
    AutoResetEvent openedEvent_;

    // One exchange at a time, and pauses belong to their exchange.
    std::recursive_mutex sequence_;
    // Guards the received lines and the exchange between caller and receive side; never
    // held across a wait or a call out of the engine.
    std::mutex exchange_;
    std::condition_variable responseArrived_;
    LineAssembler lines_;

    // Keeps the library's reads and the silence after them in order, with what they hand on.
    std::mutex received_;

    // The library refuses a close while one of its callbacks into us runs.
    std::mutex callbacks_;
    std::condition_variable callbacksDone_;
    int callbacksRunning_ = 0;

    ClientSlot client_;

    // serwire does not copy what it sends: texts stay here until their event 4.
    struct PendingWrite {
        uint64_t id;
        std::string text;
    };
    std::mutex writes_;
    std::condition_variable written_;
    std::list<PendingWrite> pendingWrites_;
    uint64_t lastWriteId_ = 0;

    // Ends text without a line end after a chunk's silence; last, so that it stops first.
    DeadlineThread silence_{[this] {
        silenceFell();
    }};
};

} // namespace engine
