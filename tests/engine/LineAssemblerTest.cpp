// The receive side's judgement of what a module sends, without a port: reads cut where a line
// may cut them, the silence that ends a chunk and the exchange's time-out, each at a time the
// test chooses.
#include "engine/LineAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = LineAssembler::Clock;
using Reads = std::vector<std::string>;

constexpr EngineMode kAt = EngineMode::comEngineModeAT;
constexpr EngineMode kConf = EngineMode::comEngineModeConf;
// In a list of reads: the line falls silent for as long as ends a chunk.
const std::string kSilence = "<silence>";

Reads byteByByte(std::string_view text) {
    Reads reads;
    for (const char c : text)
        reads.emplace_back(1, c);
    return reads;
}

// Feeds the assembler as the engine does: each read step by step, the silence once it is due.
struct Feeder {
    explicit Feeder(EngineMode inMode) : mode(inMode) {}

    void read(std::string_view bytes) {
        std::span rest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        for (;;) {
            const LineAssembler::Step step = lines.feed(rest, mode, now);
            EXPECT_LE(step.taken, rest.size());
            rest = rest.subspan(step.taken);
            keep(step);
            if (step.readEnded) {
                EXPECT_TRUE(rest.empty());
                return;
            }
        }
    }
    void silence() {
        if (!silenceEnds)
            return;
        now = std::max(now, *std::exchange(silenceEnds, std::nullopt));
        keep(lines.silenceFell(mode, now));
    }
    void play(const Reads& reads) {
        for (const auto& r : reads) {
            if (r == kSilence)
                silence();
            else
                read(r);
        }
    }
    void keep(const LineAssembler::Step& step) {
        answered += step.answered ? 1 : 0;
        if (step.unsolicited)
            unsolicited.push_back(*step.unsolicited);
        if (step.silenceEnds)
            silenceEnds = step.silenceEnds;
        if (step.heard)
            heard += *step.heard;
    }
    // As the engine sends a command, once any wait for owed answers is over.
    void ask(std::string_view command) {
        if (lines.owedWaitBefore(command))
            lines.giveUpOwed();
        lines.begin(command);
    }
    // The final line's result and the answer, once the exchange has ended.
    std::optional<std::pair<int, std::string>> answer() {
        if (lines.awaiting())
            return std::nullopt;
        std::string text;
        const int result = lines.takeAnswer(text);
        return std::pair{result, text};
    }
    void timeOut() { lines.giveUp(now); }

    LineAssembler lines;
    EngineMode mode;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::optional<Clock::time_point> silenceEnds;
    std::vector<std::string> unsolicited;
    int answered = 0;
    // Every line heard, one after the other, without their line ends.
    std::string heard;
};

// What a module sent, as the lines heard of it read one after the other.
std::string withoutLineEnds(const Reads& reads) {
    std::string text;
    for (const auto& r : reads)
        if (r != kSilence)
            for (const char c : r)
                if (c != '\r' && c != '\n' && c != '\0')
                    text += c;
    return text;
}

// The command as sent in each mode, and what the module answers it with when it succeeds.
std::string sent(EngineMode mode, std::string_view command) {
    return (mode == kAt ? "AT" : "") + std::string(command);
}
std::string plainAnswer(EngineMode mode, std::string_view command) {
    return sent(mode, command) + (mode == kAt ? "\r\nOK\r\n" : "\r\n#");
}

TEST(LineAssembler, AnExchangeTakesItsAnswerWhereverTheReadsCutIt) {
    struct Case {
        const char* what;
        EngineMode mode;
        const char* command; // without the AT prefix
        Reads reads;
        int result;
        std::string answer;
    };
    const std::string overlong(1500, 'x');
    // Ends a chunk inside the echo that follows it, after "AT"; or right after that echo.
    const std::string noise(1022, 'x');
    const std::string noiseToTheEcho(1021, 'x');
    const Case cases[] = {
        {"one read", kAt, "i", {"ATi\r\nQuentaX module\r\nOK\r\n"}, 1, "QuentaX module"},
        {"byte by byte", kAt, "i", byteByByte("ATi\r\nQuentaX module\r\nOK\r\n"), 1,
         "QuentaX module"},
        {"cut inside the echo", kAt, "i", {"AT", "i\r\nQuentaX\r\nOK\r\n"}, 1, "QuentaX"},
        {"echo cut by silence", kAt, "i", {"AT", kSilence, "i\r\nQuentaX\r\nOK\r\n"}, 1, "QuentaX"},
        {"line cut by silence", kAt, "i", {"ATi\r\nQuen", kSilence, "taX\r\nOK\r\n"}, 1, "QuentaX"},
        {"CR and LF apart", kAt, "i", {"ATi\r", "\n", "QuentaX\r", "\nOK\r", "\n"}, 1, "QuentaX"},
        {"answer lines joined", kAt, "two", {"ATtwo\r\na\r\nb\r\nOK\r\n"}, 1, "ab"},
        {"error line", kAt, "**br", {"AT**br\r\nERROR\r\n"}, 0, ""},
        {"error line with its reason", kAt, "**bpin", {"AT**bpin\r\n-ERR write only\r\n"}, 0, ""},
        {"stale OK before the echo", kAt, "**dbits", {"OK\r\nAT**dbits\r\n8\r\nOK\r\n"}, 1, "8"},
        {"stale text in the echo's line", kAt, "i", {"noiseATi\r\nx\r\nOK\r\n"}, 1, "x"},
        {"the echo repeated", kAt, "i", {"ATi\r\nATi\r\nQuentaX\r\nOK\r\n"}, 1, "QuentaX"},
        {"NULs left out", kAt, "i", {"AT\0i\r\n\0Quenta\0X\r\n\0\0OK\r\n"s}, 1, "QuentaX"},
        {"answer over a chunk", kAt, "i", {"ATi\r\n" + overlong + "\r\nOK\r\n"}, 1, overlong},
        {"noise up to the echo's middle", kAt, "i", {noise + "ATi\r\nQ\r\nOK\r\n"}, 1, "Q"},
        {"noise up to the echo's end", kAt, "i", {noiseToTheEcho + "ATi\r\nQ\r\nOK\r\n"}, 1, "Q"},
        {"silence before the echo's line end",
         kAt,
         "i",
         {"ATi", kSilence, "\r\nQ\r\nOK\r\n"},
         1,
         "Q"},
        {"stale text, echo, silence", kAt, "i", {"noiseATi", kSilence, "\r\nQ\r\nOK\r\n"}, 1, "Q"},
        {"echo, silence, prompt", kConf, "br", {"br", kSilence, "\r\n4\r\n#"}, 1, "4"},
        {"prompt after the answer", kConf, "br", {"br\r\n4\r\n#"}, 1, "4"},
        {"prompt right after the echo", kConf, "br=7", {"br=7\r\n#"}, 1, ""},
        {"prompt in a read of its own", kConf, "br", {"br\r\n4\r\n", "#"}, 1, "4"},
        {"prompt after a bare line end", kConf, "", {"\r\n#"}, 1, ""},
        {"prompt tried byte by byte", kConf, "br", byteByByte("br\r\n4\r\n#"), 1, "4"},
        {"earlier prompt runs into the echo", kConf, "br", {"#br\r\n4\r\n#"}, 1, "4"},
        {"stale prompt before the echo", kConf, "br", {"#", kSilence, "br\r\n4\r\n#"}, 1, "4"},
        {"stale answer before the echo", kConf, "dbits", {"7\r\n#dbits\r\n8\r\n#"}, 1, "8"},
        {"noise bytes kept in the answer", kConf, "br", {"br\r\n\x93\xfe\r\n#"}, 1, "\x93\xfe"},
        // The prompt after an error line is the error's, not another answer.
        {"error, reason and prompt", kConf, "br=9", {"br=9\r\n-ERR bad value\r\n#"}, 0, ""},
        {"error's prompt read apart", kConf, "br=9", {"br=9\r\nERROR\r\n", kSilence, "#"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Feeder feeder(c.mode);
        feeder.ask(sent(c.mode, c.command));
        feeder.play(c.reads);
        EXPECT_EQ(feeder.answer(), std::pair(c.result, c.answer));
        EXPECT_EQ(feeder.answered, 1);
        // Nothing is left over: not as text of its own, nor in the next exchange.
        feeder.silence();
        // Whoever reads along hears every byte once, an echo cut by a chunk's end too.
        EXPECT_EQ(feeder.heard, withoutLineEnds(c.reads));
        feeder.ask(sent(c.mode, "next"));
        feeder.read(plainAnswer(c.mode, "next"));
        EXPECT_EQ(feeder.answer(), std::pair(1, ""s));
        EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{});
    }
}

TEST(LineAssembler, TextOutsideAnExchangeComesAsLinesEndedByLineEndsSilenceOrChunkSize) {
    struct Case {
        const char* what;
        EngineMode mode;
        Reads reads;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"lines", kAt, {"ready\r\nset\r\n"}, {"ready", "set"}},
        {"text without a line end", kAt, {"ready\r\nhal", kSilence}, {"ready", "hal"}},
        {"reads within the silence", kAt, {"C", "C", kSilence}, {"CC"}},
        {"reads with silence between", kAt, {"C", kSilence, "C", kSilence}, {"C", "C"}},
        {"a prompt nobody waits for", kConf, {"\r\n#", kSilence}, {"#"}},
        {"a final line nobody waits for", kAt, {"OK\r\n"}, {"OK"}},
        {"empty lines", kAt, {"\r\n\r\r\n\n"}, {}},
        {"NULs only", kAt, {"\0\0\r\n\0"s, kSilence}, {}},
        {"NULs inside", kAt, {"rea\0dy\r\n"s}, {"ready"}},
        {"longer than a chunk",
         kAt,
         {std::string(2500, 'x'), kSilence},
         {std::string(1024, 'x'), std::string(1024, 'x'), std::string(452, 'x')}},
        {"a chunk's worth and its line end",
         kAt,
         {std::string(1024, 'x') + "\r\n"},
         {std::string(1024, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Feeder feeder(c.mode);
        feeder.play(c.reads);
        EXPECT_EQ(feeder.unsolicited, c.lines);
        EXPECT_EQ(feeder.answered, 0);
    }
}

// The silence thread may wake for a deadline that a read has moved on meanwhile.
TEST(LineAssembler, ASilenceThatALaterReadMovedOnEndsNothing) {
    Feeder feeder(kAt);
    const Clock::time_point start = feeder.now;
    feeder.read("rea");
    ASSERT_EQ(feeder.silenceEnds, start + LineAssembler::chunkSilence);
    feeder.now = start + LineAssembler::chunkSilence / 2;
    feeder.read("dy");
    feeder.keep(feeder.lines.silenceFell(kAt, start + LineAssembler::chunkSilence));
    EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{});
    feeder.silence();
    EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{"ready"});
}

// The engine hands on what follows a line that switched it to raw transfer as raw bytes: a step
// ends with each line, and the line's own line end is the last byte it takes.
TEST(LineAssembler, AStepEndsWithEachLine) {
    struct Case {
        const char* what;
        std::string read;
        std::vector<std::size_t> taken;
    };
    const Case cases[] = {
        {"lines", "CC\r\nraw", {3, 4}},
        {"empty lines are no steps", "\r\n\r\nCC\r\nraw\r\n\r\n", {7, 5, 3}},
        {"a chunk's worth", std::string(1030, 'x'), {1024, 6}},
        {"nothing", "", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LineAssembler lines;
        std::span rest(reinterpret_cast<const uint8_t*>(c.read.data()), c.read.size());
        std::vector<std::size_t> taken;
        for (;;) {
            const auto step = lines.feed(rest, kAt, Clock::time_point{});
            taken.push_back(step.taken);
            rest = rest.subspan(step.taken);
            if (step.readEnded)
                break;
        }
        EXPECT_EQ(taken, c.taken);
    }
}

// A command that timed out may still be answered: its final line is counted off within the
// grace, and not taken for anything else.
TEST(LineAssembler, AFinalLineOwedAfterATimeOutIsDroppedWithinTheGrace) {
    struct Case {
        const char* what;
        EngineMode mode;
        const char* command;
        const char* beforeTimeOut;
        std::chrono::milliseconds late;
        Reads lateReads;
        std::vector<std::string> lines;
    };
    const auto grace = LineAssembler::lateAnswerGrace;
    const Case cases[] = {
        {"AT answer", kAt, "AT**br", "AT**br\r\n", 300ms, {"4\r\nOK\r\n"}, {"4"}},
        {"AT error", kAt, "AT**br", "AT**br\r\n", 300ms, {"ERROR\r\n"}, {}},
        {"prompt",
         kConf,
         "boad",
         "boad\r\n",
         100ms,
         {"0012F3C0DE01\r\n#", kSilence},
         {"0012F3C0DE01"}},
        {"error and its prompt",
         kConf,
         "br=9",
         "",
         100ms,
         {"br=9\r\n-ERR x\r\n#", kSilence},
         {"br=9"}},
        {"at the end of the grace", kAt, "ATi", "", grace, {"ATi\r\nOK\r\n"}, {"ATi"}},
        {"after the grace", kAt, "AT**br", "AT**br\r\n", grace + 1ms, {"4\r\nOK\r\n"}, {"4", "OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Feeder feeder(c.mode);
        feeder.ask(c.command);
        feeder.read(c.beforeTimeOut);
        const Clock::time_point timedOut = feeder.now;
        feeder.timeOut();
        EXPECT_TRUE(feeder.lines.owesAnswers());
        EXPECT_EQ(feeder.lines.owedWaitBefore(sent(c.mode, "other")), timedOut + grace);
        feeder.now = timedOut + c.late;
        feeder.play(c.lateReads);
        EXPECT_EQ(feeder.unsolicited, c.lines);
        EXPECT_EQ(feeder.answered, c.late <= grace ? 1 : 0);
        EXPECT_FALSE(feeder.lines.owesAnswers());
        EXPECT_EQ(feeder.lines.owedWaitBefore(sent(c.mode, "other")), std::nullopt);
    }
}

TEST(LineAssembler, OnlyADifferentCommandWaitsForWhatIsOwed) {
    Feeder feeder(kAt);
    EXPECT_EQ(feeder.lines.owedWaitBefore("ATi"), std::nullopt);
    feeder.ask("AT**br");
    feeder.timeOut();
    const auto until = feeder.now + LineAssembler::lateAnswerGrace;
    EXPECT_EQ(feeder.lines.owedWaitBefore("AT**dbits"), until);
    // A late answer to the same command is its answer too.
    EXPECT_EQ(feeder.lines.owedWaitBefore("AT**br"), std::nullopt);
    feeder.lines.forgetOwed();
    EXPECT_EQ(feeder.lines.owedWaitBefore("AT**dbits"), std::nullopt);
    // A command that was not sent owes nothing.
    feeder.lines.begin("AT**sbits");
    feeder.lines.withdraw();
    EXPECT_FALSE(feeder.lines.awaiting());
    EXPECT_EQ(feeder.lines.owedWaitBefore("AT**dbits"), std::nullopt);
}

// The same command asked again at once, as the prompt tries are: each final line counts once.
TEST(LineAssembler, AnAnswerOwedToTheSameCommandEndsItsRepeat) {
    struct Case {
        const char* what;
        EngineMode mode;
        const char* command;
        Reads reads; // the first try's late answer, then the second try's own
        std::string answer;
        int answered;
        bool stillOwed;
    };
    const Case cases[] = {
        // A bare line end shows no echo: the first prompt is the repeat's answer.
        {"prompt tries", kConf, "", {"\r\n#", "\r\n#", kSilence}, "", 2, false},
        // Before the repeat's echo the late final line is counted off.
        {"AT query", kAt, "AT**br", {"4\r\nOK\r\n", "AT**br\r\n4\r\nOK\r\n"}, "4", 2, false},
        // The late prompt runs into the repeat's echo and is taken for the echo's line: it is
        // not counted off, and another command waits out the grace.
        {"late prompt in the echo's line", kConf, "br", {"4\r\n#br\r\n4\r\n#"}, "4", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Feeder feeder(c.mode);
        feeder.ask(c.command);
        feeder.timeOut();
        feeder.ask(c.command);
        feeder.play(c.reads);
        EXPECT_EQ(feeder.answer(), std::pair(1, c.answer));
        EXPECT_EQ(feeder.answered, c.answered);
        EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{});
        EXPECT_EQ(feeder.lines.owesAnswers(), c.stillOwed);
    }
}

// A command answered only after the wait for it, once the next one went out, may have been
// echoed with the next command's text and more after it: that line is stale, not the next
// command's echo, wherever the reads cut it.
TEST(LineAssembler, ALateLineGoingOnPastTheCommandsTextIsNotItsEcho) {
    struct Case {
        const char* what;
        EngineMode mode;
        Reads reads; // the first command's late echo and final line, then the second's own
    };
    // As sent: what was asked first, and the next command, whose text begins the first.
    const auto commands = [](EngineMode mode) {
        return mode == kAt ? std::pair{"AT**bname=Foo", "AT**bname"}
                           : std::pair{"bname=Foo", "bname"};
    };
    const std::string lateAt = "AT**bname=Foo\r\nOK\r\n";
    const std::string ownAt = "AT**bname\r\nFoo\r\nOK\r\n";
    const Case cases[] = {
        {"one read", kAt, {lateAt + ownAt}},
        {"cut inside the command's text", kAt, {"AT**bn", "ame=Foo\r\nOK\r\n", ownAt}},
        {"silence inside the command's text",
         kAt,
         {"AT**bn", kSilence, "ame=Foo\r\nOK\r\n", ownAt}},
        {"cut right after the command's text", kAt, {"AT**bname", "=Foo\r\nOK\r\n", ownAt}},
        {"silence right after the command's text",
         kAt,
         {"AT**bname", kSilence, "=Foo\r\nOK\r\n", ownAt}},
        {"stale text before it", kAt, {"\x93\xfe" + lateAt, ownAt}},
        {"byte by byte", kAt, byteByByte(lateAt + ownAt)},
        {"configuration mode", kConf, {"bname=Foo\r\n#bname\r\nFoo\r\n#"}},
        {"configuration mode, silence right after the command's text",
         kConf,
         {"bname", kSilence, "=Foo\r\n#", "bname\r\nFoo\r\n#"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Feeder feeder(c.mode);
        const auto [first, second] = commands(c.mode);
        feeder.ask(first);
        feeder.timeOut();
        feeder.now += LineAssembler::lateAnswerGrace;
        feeder.ask(second);
        feeder.play(c.reads);
        EXPECT_EQ(feeder.answer(), std::pair(1, "Foo"s));
        EXPECT_EQ(feeder.answered, 1);
        EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{});
    }
}

// The wait for the owed answer ran out before it came: it is dropped as stale, before the
// echo, and the next command gets its own answer.
TEST(LineAssembler, AnAnswerLaterThanTheWaitForItIsNotTheNextCommandsAnswer) {
    const Reads variants[] = {
        {"0012F3C0DE01\r\n#br\r\n4\r\n#"},
        {"0012F3C0DE01\r\n#", "br\r\n4\r\n#"},
        {"0012F3C0DE01\r\n#", kSilence, "br\r\n4\r\n#"},
        byteByByte("0012F3C0DE01\r\n#br\r\n4\r\n#"),
    };
    for (const auto& reads : variants) {
        SCOPED_TRACE(reads.size());
        Feeder feeder(kConf);
        feeder.ask("boad");
        feeder.read("boad\r\n");
        feeder.timeOut();
        feeder.now += LineAssembler::lateAnswerGrace;
        feeder.ask("br");
        feeder.play(reads);
        EXPECT_EQ(feeder.answer(), std::pair(1, "4"s));
        EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{});
    }
}

// In configuration mode an error line brings a prompt of its own, which may come only after
// the next command went out: it ends neither that exchange nor becomes text of its own.
TEST(LineAssembler, ThePromptAfterAnErrorEndsNothingElse) {
    const Reads variants[] = {
        {"#save\r\nERROR\r\n#"},
        {"#", "save\r\nERROR\r\n#"},
        {"#", kSilence, "save\r\nERROR\r\n#"},
    };
    for (const auto& reads : variants) {
        SCOPED_TRACE(reads.size());
        Feeder feeder(kConf);
        feeder.ask("prty=0");
        feeder.read("prty=0\r\n-ERR bad value\r\n");
        EXPECT_EQ(feeder.answer(), std::pair(0, ""s));
        feeder.ask("save");
        feeder.play(reads);
        EXPECT_EQ(feeder.answer(), std::pair(0, ""s));
        feeder.silence();
        EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{});
    }
    // A module that starts afresh owes no prompt: its next one is text as any other.
    Feeder feeder(kConf);
    feeder.ask("prty=0");
    feeder.read("prty=0\r\nERROR\r\n");
    ASSERT_EQ(feeder.answer(), std::pair(0, ""s));
    feeder.lines.forgetOwed();
    feeder.play({"\r\n#", kSilence});
    EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{"#"});
}

// A time-out leaves what the exchange collected to nobody; the port going away ends it with
// nothing.
TEST(LineAssembler, AnExchangeEndedWithoutItsFinalLineKeepsNothing) {
    Feeder feeder(kAt);
    feeder.ask("ATpartial");
    feeder.read("ATpartial\r\nhalf an answer\r\n");
    EXPECT_EQ(feeder.answer(), std::nullopt);
    feeder.timeOut();
    feeder.now += LineAssembler::lateAnswerGrace;
    feeder.ask("ATnext");
    feeder.read("ATnext\r\nnext\r\nOK\r\n");
    EXPECT_EQ(feeder.answer(), std::pair(1, "next"s));

    feeder.ask("ATi");
    feeder.read("ATi\r\nQuentaX\r\n");
    feeder.lines.portLost();
    const auto lost = feeder.answer();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->first, 0);
    EXPECT_EQ(feeder.unsolicited, std::vector<std::string>{});
}

} // namespace
} // namespace engine::test
