// Which journal lines of a batch report a record completes, as a run and --check-report read
// the report back: whatever completes a line wrongly hides the PIN it holds.
#include "tools/quentacfg-cli/batch/ReportContents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A run's line for module 1, holding the PIN it was to get.
std::string begun(const std::string& pin) {
    return R"({"event":"begun","time":"2026-01-01T00:00:00Z","port":"COM5","number":1,)"
           R"("address":"0012F3C0DE01","name":"Line-1","pinChange":true,"pin":")" +
           pin + R"("})";
}

TEST(ReportContents, ARecordCompletesOnlyTheJournalLinesItsRunAccountsFor) {
    const std::string failedOld = R"({"result":"failed","number":1,"address":"0012F3C0DE01"})";
    const std::string failedBefore =
        R"({"result":"failed","number":1,"address":"0012F3C0DE01","journaled":false})";
    const std::string failedAfter =
        R"({"result":"failed","number":1,"address":"0012F3C0DE01","journaled":true})";
    const std::string done =
        R"({"result":"done","number":1,"address":"0012F3C0DE01","journaled":true,"pin":"9999"})";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<int> unfinished; // the journal lines left, by line number
    };
    const Case cases[] = {
        {"an older version's record, which does not say, completes its line",
         {begun("1234"), failedOld},
         {}},
        {"a record ended before its journal line completes none",
         {begun("1234"), failedBefore},
         {1}},
        {"a record after its journal line completes that one, not a stopped run's before it",
         {begun("1234"), begun("5678"), failedAfter},
         {1}},
        {"a record ended before its journal line leaves both runs' lines",
         {begun("1234"), begun("5678"), failedBefore},
         {1, 2}},
        {"a done record settles every line of its number",
         {begun("1234"), begun("5678"), failedBefore, done},
         {}},
        {"a record of another number completes nothing of this one",
         {begun("1234"),
          R"({"result":"failed","number":2,"address":"0012F3C0DE02","journaled":true})"},
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cli::ReportContents contents;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            contents.take(cli::Json::parse(c.lines[i]), static_cast<int>(i) + 1);
        std::vector<int> left;
        for (const auto& entry : contents.unfinished)
            left.push_back(entry.line);
        EXPECT_EQ(left, c.unfinished);
    }
}

} // namespace
