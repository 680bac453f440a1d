// A network serial port: a Telnet connection with the COM-PORT option (RFC 2217), as ser2net
// and pyserial speak it. Line settings and lines go out as COM-PORT commands; modem and line
// state come back as notifications.
#pragma once

#include "SerialDevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serwire {

class Rfc2217Device final : public SerialDevice {
public:
    // Connecting, negotiating and the server's answer to the first line settings share this
    // one budget: a slow server may spend it as it likes, but no step has a budget of its own.
    static constexpr auto defaultOpenBudget = std::chrono::milliseconds(3000);
    // For a line setting after that, and for sending.
    static constexpr auto replyTimeout = std::chrono::milliseconds(1000);
    // Between attempts to reach a server that drops the connection before it agrees: it still
    // serves another client, or the one before has not quite gone.
    static constexpr auto retryPause = std::chrono::milliseconds(100);
    static constexpr size_t maxSubnegotiation = 64;

    // A shorter budget is for harnesses that open thousands of times against peers that
    // never agree.
    explicit Rfc2217Device(std::chrono::milliseconds openBudget = defaultOpenBudget)
        : openBudget_(openBudget) {}
    ~Rfc2217Device() override;

    int open(const char* name, bool probe) override;
    void close() override;
    bool isOpen() const override { return fd_.load(std::memory_order_acquire) >= 0; }

    int pollFd() const override { return fd_.load(std::memory_order_acquire); }
    IoResult read(std::span<uint8_t> buffer) override;
    IoResult write(std::span<const uint8_t> data) override;
    void readerStarted() override;

    int getSettings(LineSettings& settings) override;
    int setSettings(const LineSettings& settings) override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    int modemStatus(uint32_t& bits) override;
    bool clearBreak() override;
    uint32_t takeLineErrors() override;

    int startWatch(Event& changed) override;
    void stopWatch() override;
    uint32_t takePortEvents() override;

    // "rfc2217://host:port" into its parts; false for anything else.
    static bool parseAddress(std::string_view name, std::string& host, std::string& port);

private:
    enum class RxState { data, iac, option, sub, subIac };
    using Clock = std::chrono::steady_clock;

    int connectTo(const std::string& host, const std::string& port, Clock::time_point deadline);
    // One connection and its negotiation; ECONNRESET when the server dropped it first.
    int attempt(const std::string& host, const std::string& port);
    int negotiate(Clock::time_point deadline);
    void resetConnectionState();
    // Turns received bytes into data, answering negotiation on the way.
    size_t decode(const uint8_t* raw, size_t n, uint8_t* out);
    void onOption(uint8_t command, uint8_t option);
    void onSubnegotiation();
    void onModemState(uint8_t state);
    bool sendRaw(const uint8_t* data, size_t n);
    bool sendComPort(uint8_t command, const uint8_t* value, size_t n);
    bool sendControl(uint8_t value);
    void notePortEvents(uint32_t events);

    const std::chrono::milliseconds openBudget_;
    std::atomic<int> fd_{-1};
    std::mutex sendMutex_; // keeps commands from landing inside escaped data

    // Receiving side: the opening thread, then only the reader thread.
    RxState rxState_ = RxState::data;
    uint8_t command_ = 0;
    std::vector<uint8_t> sub_;
    bool subOverflow_ = false;
    std::vector<uint8_t> early_; // data that came during negotiation
    std::array<uint8_t, 256> localOn_{};
    std::array<uint8_t, 256> remoteOn_{};
    std::array<uint8_t, 256> answered_{};
    std::atomic<std::thread::id> reader_{};

    // Shared between the reader and the callers.
    std::mutex stateMutex_;
    std::condition_variable stateChanged_;
    bool comPortAccepted_ = false;
    bool comPortRefused_ = false;
    uint64_t baudReplies_ = 0;
    uint64_t baudRequests_ = 0;
    uint32_t serverBaud_ = 0;
    uint32_t confirmedBaud_ = 0; // the rate the server last said it runs; 0 unknown
    Clock::time_point openDeadline_{};
    LineSettings settings_;
    std::atomic<uint32_t> modemBits_{0};
    std::atomic<uint32_t> pendingEvents_{0};
    std::atomic<uint32_t> lineErrors_{0};
    std::atomic<Event*> changed_{nullptr};
};

} // namespace serwire
