// The receive side of the command/response exchange: the bytes a port delivers gathered into
// lines, each judged against the exchange under way (the module's echo of the command, the
// answer, the final line) and against final lines still owed to earlier commands. No port, no
// thread and no clock of its own: the engine feeds it the reads and the time, and keeps it
// under one lock.
#pragma once

#include "engine/EngineMode.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace engine {

class LineAssembler {
public:
    using Clock = std::chrono::steady_clock;
    // Text without a line end is ended as the library ends a chunk by default: once the line
    // has been this long without a further byte, or once it is this long.
    static constexpr std::chrono::milliseconds chunkSilence{10};
    static constexpr std::size_t chunkBytes = 1024;
    // How long after a time-out the module's late answer is still waited for before another
    // command goes out: the default exchange time-out once more.
    static constexpr std::chrono::milliseconds lateAnswerGrace{500};

    // What one step of a read came to. A step ends with each line it ended, since that line
    // may switch the engine to raw transfer, or with the read.
    struct Step {
        std::size_t taken = 0;  // bytes of the read it used
        bool readEnded = false; // the read is used up
        // The exchange ended, or a final line still owed came: whoever waits looks again.
        bool answered = false;
        std::optional<std::string> unsolicited; // a line outside any exchange
        // The line this step ended, as it came: echo, stale text and late answers too.
        std::optional<std::string> heard;
        // Text without a line end is left: it is ended then, unless more comes first.
        std::optional<Clock::time_point> silenceEnds;
    };

    // The receive side, fed the reads in order and the time each is handled at.
    Step feed(std::span<const uint8_t> bytes, EngineMode mode, Clock::time_point now);
    // The silence asked for has fallen: what is left without a line end is ended, unless a
    // later read has moved the silence on.
    Step silenceFell(EngineMode mode, Clock::time_point now);
    // Nothing is received any more: what waited for its silence belongs to nobody.
    void dropPending() { line_.clear(); }

    // The command side. Until when another command waits before it goes out, while final
    // lines are still owed to an earlier one.
    std::optional<Clock::time_point> owedWaitBefore(std::string_view command) const;
    bool owesAnswers() const { return owed_ > 0; }
    // The wait is over: what is still owed is not waited for any more.
    void giveUpOwed();
    // The module has started afresh (or the port changed): it owes no answers any more.
    void forgetOwed();
    // command is the text as sent, without its line end: empty for a bare carriage return.
    void begin(std::string_view command);
    // It was not sent after all.
    void withdraw();
    bool awaiting() const { return awaiting_; }
    // No final line by the time-out at `now`: the answer may yet come, and is waited for a
    // while before another command goes out.
    void giveUp(Clock::time_point now);
    // The final line came: 1 for a success line, 0 for an error line; the lines before it.
    int takeAnswer(std::string& answer);
    // The port went away under the exchange: no answer comes.
    void portLost();
    // The port was closed under the exchange.
    void stopAwaiting() { awaiting_ = false; }

private:
    void endLine(bool atChunkEnd, EngineMode mode, Clock::time_point now, Step& step);
    // What is left of a read without a line end: ended at once when it is the prompt that
    // ends this exchange, else after the silence that ends a chunk.
    void endRead(EngineMode mode, Clock::time_point now, Step& step);
    bool endsExchangeAsPrompt(std::string_view text, EngineMode mode) const;
    // What of a line may be taken as part of this exchange's answer, once its echo is seen.
    bool takeEcho(std::string& line, bool atChunkEnd);
    // A final line that belongs to an earlier command still owed: counted off and dropped.
    bool takeLateAnswer(std::string_view line, EngineMode mode, Clock::time_point now);

    // The line being received, and when the read that left it without a line end came.
    std::string line_;
    Clock::time_point lastRead_{};

    std::string lastCommand_;
    std::string response_;
    int result_ = 0;
    bool awaiting_ = false;
    // The module echoes each command line before it answers: whatever comes before the echo
    // is left over from an earlier command and must not be credited to this one.
    bool echoSeen_ = false;
    // In configuration mode an error line is followed by a prompt of its own; it must not end
    // the exchange after it.
    bool errorPromptDue_ = false;
    // Final lines the module still owes for commands sent (a timed-out exchange may yet be
    // answered), and until when a late one is waited for. A different command is sent only
    // once they came or that time is over, so a late answer is never taken for its answer.
    int owed_ = 0;
    std::string owedCommand_;
    Clock::time_point owedUntil_{};
};

} // namespace engine
