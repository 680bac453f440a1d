#include "LineAssembler.h"

#include "engine/TraceText.h"
#include "trace/Trace.h"

#include <algorithm>
#include <utility>

namespace engine {

using namespace trace;

namespace {

bool isErrorLine(std::string_view line) {
    return line.starts_with("ERROR") || line.starts_with("-ERR");
}

bool isSuccessLine(EngineMode mode, std::string_view line) {
    switch (mode) {
    case EngineMode::comEngineModeAT:
        return line.starts_with("OK");
    case EngineMode::comEngineModeConf:
        return line.starts_with("#");
    case EngineMode::comEngineModeRaw:
        break;
    }
    return false;
}

void removeAll(std::string& text, std::string_view part) {
    if (part.empty())
        return;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

// How much of the text's end may be `echo` still arriving: its beginning, or all of it with the
// line end still to come.
std::size_t echoStartAtEnd(std::string_view text, std::string_view echo) {
    for (std::size_t n = std::min(text.size(), echo.size()); n > 0; --n)
        if (text.substr(text.size() - n) == echo.substr(0, n))
            return n;
    return 0;
}

} // namespace

LineAssembler::Step LineAssembler::feed(std::span<const uint8_t> bytes, EngineMode mode,
                                        Clock::time_point now) {
    Step step;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = bytes[i];
        const bool lineEnd = byte == '\r' || byte == '\n';
        if (!lineEnd) {
            if (byte != 0)
                line_ += static_cast<char>(byte);
            // Where a full chunk would have ended it: noise without line ends stays bounded.
            if (line_.size() < chunkBytes)
                continue;
        } else if (line_.empty()) {
            continue;
        }
        step.taken = i + 1;
        endLine(!lineEnd, mode, now, step);
        return step;
    }
    step.taken = bytes.size();
    step.readEnded = true;
    endRead(mode, now, step);
    return step;
}

void LineAssembler::endRead(EngineMode mode, Clock::time_point now, Step& step) {
    if (line_.empty())
        return;
    // The prompt has no line end; nothing follows it until the next command.
    if (endsExchangeAsPrompt(line_, mode)) {
        endLine(true, mode, now, step);
        return;
    }
    // Any other text may be part of a line still arriving (an error line's reason, an echo):
    // it is ended where a chunk would have ended.
    lastRead_ = now;
    step.silenceEnds = now + chunkSilence;
}

bool LineAssembler::endsExchangeAsPrompt(std::string_view text, EngineMode mode) const {
    if (!awaiting_ || mode != EngineMode::comEngineModeConf)
        return false;
    // Only after this command's echo, which has a line of its own, and not the prompt an
    // earlier error line still owes.
    if (!echoSeen_ || errorPromptDue_)
        return false;
    return isSuccessLine(EngineMode::comEngineModeConf, text);
}

LineAssembler::Step LineAssembler::silenceFell(EngineMode mode, Clock::time_point now) {
    Step step;
    step.readEnded = true;
    // A read since the deadline was set has set a later one.
    if (now >= lastRead_ + chunkSilence)
        endLine(true, mode, now, step);
    return step;
}

bool LineAssembler::takeEcho(std::string& line, bool atChunkEnd) {
    if (echoSeen_) {
        // A line end removes the echo as the module may repeat it; a chunk end does not.
        if (!atChunkEnd)
            removeAll(line, lastCommand_);
        return true;
    }
    // The echo ends its line, maybe after leftovers of earlier output. A line that goes on
    // past the command's text is an earlier command's: "AT**bname=Foo" answered late is not
    // the echo of "AT**bname".
    if (!atChunkEnd && line.ends_with(lastCommand_)) {
        echoSeen_ = true;
        // A prompt still owed for an earlier error came before the echo, if at all.
        errorPromptDue_ = false;
        line.clear();
        return true;
    }
    // A line cut by the chunk's end may still be or become the echo, or go on past it: what
    // may be the echo waits for the rest of the line.
    const std::size_t kept = atChunkEnd ? echoStartAtEnd(line, lastCommand_) : 0;
    if (maskHas(maskStateLines) && kept < line.size())
        debugOut(levelInfo, "stale <%s> dropped",
                 traceText(std::string_view(line).substr(0, line.size() - kept)).c_str());
    line_ = line.substr(line.size() - kept);
    line.clear();
    return false;
}

bool LineAssembler::takeLateAnswer(std::string_view line, EngineMode mode, Clock::time_point now) {
    const bool final = isSuccessLine(mode, line) || isErrorLine(line);
    // Before this exchange's echo, only an earlier command's answer can end; after a time-out
    // (nothing awaited), an answer still owed ends here and not as unsolicited text.
    const int earlier = awaiting_ ? owed_ - 1 : owed_;
    if (!final || earlier <= 0)
        return false;
    // A prompt without line end may run into this command's echo: the echo decides then.
    if (awaiting_ && (echoSeen_ || line.ends_with(lastCommand_)))
        return false;
    if (!awaiting_ && now > owedUntil_) {
        owed_ = 0;
        return false;
    }
    --owed_;
    errorPromptDue_ = isErrorLine(line) && mode == EngineMode::comEngineModeConf;
    if (maskHas(maskStateLines))
        debugOut(levelInfo, "late answer <%s> dropped", traceText(line).c_str());
    return true;
}

void LineAssembler::endLine(bool atChunkEnd, EngineMode mode, Clock::time_point now, Step& step) {
    if (line_.empty())
        return;
    std::string line = std::exchange(line_, {});
    step.heard = line;
    if (takeLateAnswer(line, mode, now)) {
        step.answered = true;
        return;
    }
    if (awaiting_ && !takeEcho(line, atChunkEnd)) {
        // The beginning of an echo cut by the chunk's end is heard with the rest of it.
        step.heard->resize(step.heard->size() - line_.size());
        if (step.heard->empty())
            step.heard.reset();
        return;
    }
    if (line.empty())
        return;
    if (errorPromptDue_ && isSuccessLine(EngineMode::comEngineModeConf, line)) {
        errorPromptDue_ = false;
        return;
    }
    if (!awaiting_) {
        step.unsolicited = std::move(line);
        return;
    }
    if (isSuccessLine(mode, line) || isErrorLine(line)) {
        if (owed_ > 0)
            --owed_;
        result_ = isSuccessLine(mode, line) ? 1 : 0;
        errorPromptDue_ = result_ == 0 && mode == EngineMode::comEngineModeConf;
        awaiting_ = false;
        step.answered = true;
        return;
    }
    response_ += line;
}

std::optional<LineAssembler::Clock::time_point>
LineAssembler::owedWaitBefore(std::string_view command) const {
    // Asking the same again needs no wait: a late answer is this command's answer too.
    if (owed_ > 0 && owedCommand_ != command)
        return owedUntil_;
    return std::nullopt;
}

void LineAssembler::giveUpOwed() {
    if (owed_ > 0 && maskHas(maskStateLines))
        debugOut(levelInfo, "late answer to <%s> given up", traceText(owedCommand_).c_str());
    owed_ = 0;
}

void LineAssembler::forgetOwed() {
    owed_ = 0;
    errorPromptDue_ = false;
}

void LineAssembler::begin(std::string_view command) {
    ++owed_;
    owedCommand_ = command;
    lastCommand_ = command;
    // What a timed-out exchange collected belongs to nobody.
    response_.clear();
    result_ = 0;
    // A bare carriage return shows no echo: any prompt that comes is the answer.
    echoSeen_ = command.empty();
    awaiting_ = true;
}

void LineAssembler::withdraw() {
    awaiting_ = false;
    lastCommand_.clear();
    --owed_;
}

void LineAssembler::giveUp(Clock::time_point now) {
    awaiting_ = false;
    lastCommand_.clear();
    response_.clear();
    owedUntil_ = now + lateAnswerGrace;
}

int LineAssembler::takeAnswer(std::string& answer) {
    answer = std::move(response_);
    response_.clear();
    lastCommand_.clear();
    return std::exchange(result_, 0);
}

void LineAssembler::portLost() {
    awaiting_ = false;
    result_ = 0;
}

} // namespace engine
