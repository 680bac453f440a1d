/*
 * Checks the lines that the trace module writes: layout and indentation, the length limit, the
 * escaping of control bytes, the hex dump, the banner and the file sink. Tests of the fixture
 * install capture as the sink, trace something and fetch the result with taken(), which also
 * empties the shared list. Depth and sink belong to the whole process, so a test that changes them
 * puts them back. The file sink is tried in child processes through traceTo, which hands back the
 * exit status and what the child wrote to stderr.
 */
#include "trace/Trace.h"
#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Guards lines, which capture fills and SetUp and taken() empty.
std::mutex linesMutex;
std::vector<std::string> lines;

void capture(const char* line) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(line);
}

class Trace : public ::testing::Test {
protected:
    // initialise runs once per process, with the capture already installed because it writes a
    // banner line itself. The sink is set again for each test in case an earlier one left another,
    // and the list is cleared last so that the banner does not count among a test's lines.
    void SetUp() override {
        static bool initialised = [] {
            trace::captureOutput(capture);
            trace::initialise("serwire", "Dec 18 2026", "10:00:00",
                              reinterpret_cast<const void*>(&capture));
            return true;
        }();
        (void)initialised;
        trace::captureOutput(capture);
        std::lock_guard lock(linesMutex);
        lines.clear();
    }
    static std::vector<std::string> taken() {
        std::lock_guard lock(linesMutex);
        // Moves the lines out and leaves an empty list under the same lock, so a second call
        // returns only what was traced in between.
        return std::exchange(lines, {});
    }
};

} // namespace

// An entry line is written before the depth rises and an exit line after it falls, so both stand
// unindented around the one blank of "inner". The %X arguments come out in hexadecimal: 21 becomes
// 15.
TEST_F(Trace, LineLayoutFollowsTheDepth) {
    ASSERT_EQ(trace::depth(), 0);
    trace::debugOut(trace::levelEntry, "comClose() handle %X", 0x1234);
    trace::debugOut(trace::levelInfo, "inner");
    trace::debugOut(trace::levelExit, "comClose() exit %X", 21);
    trace::debugOut(trace::levelExit, "one exit too many");
    EXPECT_EQ(trace::depth(), 0) << "an exit at depth 0 keeps it at 0";
    const auto got = taken();
    ASSERT_EQ(got.size(), 4u);
    // "serwire : " + the tick count right-aligned in nine columns + a blank + the message.
    const char* messages[] = {"comClose() handle 1234", " inner", "comClose() exit 15",
                              "one exit too many"};
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string& line = got[i];
        // Stops here on a short line, before line[19] and the later substr calls could reach past
        // its end.
        ASSERT_GT(line.size(), 22u) << line;
        EXPECT_EQ(line.substr(0, 10), "serwire : ");
        const std::string tick = line.substr(10, 9);
        EXPECT_NE(tick.back(), ' ') << line;
        EXPECT_EQ(tick.find_first_not_of(' '), tick.find_first_of("0123456789")) << line;
        EXPECT_EQ(line[19], ' ');
        EXPECT_EQ(line.substr(20), std::string(messages[i]) + "\r\n");
    }
}

TEST_F(Trace, DeepIndentationStopsAtThePrefixEnd) {
    // 25 levels would put the text at column 20 + 25 = 45; the limit of 19 blanks puts it at 39.
    // The entries fill got[0] to got[24], so the info line is got[25]. The matching exits bring
    // the depth back to 0, which LineLayoutFollowsTheDepth asserts at its start.
    for (int i = 0; i < 25; ++i)
        trace::debugOut(trace::levelEntry, "x");
    trace::debugOut(trace::levelInfo, "deep");
    for (int i = 0; i < 25; ++i)
        trace::debugOut(trace::levelExit, "x");
    const auto got = taken();
    const std::string& deep = got[25];
    // Prefix "serwire : " + 10 columns of tick count + 19 blanks of room.
    EXPECT_EQ(deep.find("deep"), 39u) << deep;
}

TEST_F(Trace, LongMessagesAreCutToTheLineLength) {
    const std::string longText(400, 'm');
    trace::debugOut(trace::levelInfo, "%s", longText.c_str());
    const auto got = taken();
    ASSERT_EQ(got.size(), 1u);
    // The limit includes the line ending: the text is cut, and \r\n still closes the line.
    EXPECT_EQ(got[0].size(), trace::maxLineLength);
    EXPECT_EQ(got[0].substr(got[0].size() - 2), "\r\n");
}

TEST_F(Trace, AModulesTextIsNeverAFormat) {
    const char* hostile = "%s%s%n%x";
    trace::debugOut(trace::levelInfo, "key <%s>", hostile);
    const auto got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("key <%s%s%n%x>"), std::string::npos);
}

// Text from outside (a port name, a module's answer) cannot end the line and begin another.
TEST_F(Trace, ControlBytesInTracedTextAreEscapedAndLongOnesStillCut) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The control bytes become \x and two lowercase hex digits, so a newline shows as \x0a. The
    // two bytes of a UTF-8 letter pass unchanged.
    const Case cases[] = {
        {"COM5\nquentacfg: forged", "<COM5\\x0aquentacfg: forged>"},
        {"a\r\tb\x1b[2J\x7f", "<a\\x0d\\x09b\\x1b[2J\\x7f>"},
        {"caf\xc3\xa9", "<caf\xc3\xa9>"},
    };
    for (const auto& c : cases) {
        trace::debugOut(trace::levelInfo, "<%s>", c.text.c_str());
        const auto got = taken();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find(c.shown), std::string::npos) << got[0];
        // The first line break is the \r of the ending, two from the end, so none came from the
        // text.
        EXPECT_EQ(got[0].find_first_of("\n\r"), got[0].size() - 2) << got[0];
    }
    // Each newline grows to four characters when escaped, 1600 in all, so the limit has to hold
    // for the escaped text and not just for the input.
    trace::debugOut(trace::levelInfo, "%s", std::string(400, '\n').c_str());
    const auto got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LE(got[0].size(), trace::maxLineLength);
    EXPECT_EQ(got[0].substr(got[0].size() - 2), "\r\n");
    EXPECT_EQ(got[0].find('\n'), got[0].size() - 1);
}

TEST_F(Trace, SystemErrorLineNamesTheCode) {
    trace::debugSystemError("GetCommModemStatus() failed", 25);
    const auto got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("! GetCommModemStatus() failed (0x19 - Inappropriate ioctl for device)"),
              std::string::npos)
        << got[0];
}

TEST_F(Trace, HexDumpOfTwentyBytes) {
    // 20 bytes make a full row of 16 and a row of 4. The missing 12 bytes are filled with three
    // blanks each, which keeps the text column aligned; the bytes 01 and 80 show as dots.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 20; ++i)
        bytes.push_back(static_cast<uint8_t>("AB%\x01\x80xyz0123456789abcdefgh"[i]));
    trace::hexDump(bytes);
    const auto got = taken();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              "        41 42 25 01 80 78 79 7A 30 31 32 33 34 35 36 37  - AB...xyz01234567\r\n");
    EXPECT_EQ(got[1], "        38 39 61 62" + std::string(12 * 3, ' ') + "  - 89ab\r\n");
}

TEST_F(Trace, CaptureAndRelease) {
    // captureOutput returns the sink it has just set, not the one before: nullptr comes back below
    // although capture was installed.
    EXPECT_EQ(trace::captureOutput(capture), capture);
    trace::debugOut(trace::levelInfo, "to the capture");
    EXPECT_EQ(taken().size(), 1u);
    EXPECT_EQ(trace::captureOutput(nullptr), nullptr);
    trace::debugOut(trace::levelInfo, "to the default sink");
    EXPECT_TRUE(taken().empty());
    trace::captureOutput(capture);
}

TEST_F(Trace, BannerNamesTheSystemAndTheVersion) {
    trace::initialise("serwire", "Dec 18 2026", "10:00:00",
                      reinterpret_cast<const void*>(&capture));
    const auto got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("Linux "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(std::string(" ,file version ") + QUENTA_PROJECT_VERSION +
                          " (Dec 18 2026,10:00:00)"),
              std::string::npos)
        << got[0];
    EXPECT_EQ(trace::mask(), 0x7FFFFFFFu);
}

namespace {

struct SinkRun {
    int status;
    std::string errorOutput;
};

// The default sink opens its file once per process: each case starts a process of its own.
SinkRun traceTo(const std::string& file, const std::string& errorFile) {
    // The child points stderr at errorFile and sets SERWIRE_TRACE before its first line reaches
    // the default sink. A capture left by an earlier test would keep that line from the file, so
    // it is taken off first.
    const int status = testing_support::runInChild([&] {
        const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::setenv("SERWIRE_TRACE", file.c_str(), 1);
        trace::captureOutput(nullptr);
        trace::debugOut(trace::levelInfo, "a line for the file");
        return 0;
    });
    std::ifstream in(errorFile);
    std::stringstream text;
    text << in.rdbuf();
    return {status, text.str()};
}

} // namespace

TEST(TraceFile, IsCreatedForItsOwnerOnlyAndMustBeARegularFileNotALink) {
    const testing_support::TempDir dir;
    const std::string errors = dir / "stderr";

    const std::string fresh = dir / "fresh.trace";
    ASSERT_EQ(traceTo(fresh, errors).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "traces show what a user did";
    std::ifstream written(fresh);
    std::string line;
    std::getline(written, line);
    EXPECT_NE(line.find("a line for the file"), std::string::npos) << line;

    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.path();
    for (const std::string& notAFile : {fifo, folder}) {
        // Opening a FIFO for writing can block until a reader comes, and there is none here, so a
        // status of 0 also shows that the child did not wait.
        const SinkRun run = traceTo(notAFile, errors);
        EXPECT_EQ(run.status, 0) << notAFile << " must not hold the program";
        EXPECT_NE(run.errorOutput.find("not used: it is not a regular file"), std::string::npos)
            << run.errorOutput;
    }
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A link, even to a good file, may have been planted to make the program write elsewhere.
    const std::string target = dir / "target";
    { std::ofstream(target) << "kept\n"; }
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const SinkRun run = traceTo(link, errors);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.errorOutput.find("not used: it is a symbolic link"), std::string::npos)
        << run.errorOutput;
    // The refused link's target keeps its one line: nothing was appended or truncated.
    std::ifstream kept(target);
    std::stringstream keptText;
    keptText << kept.rdbuf();
    EXPECT_EQ(keptText.str(), "kept\n");
}
