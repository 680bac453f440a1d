// What a batch report holds, read line by line: its records, the journal lines a run wrote
// before it changed a module, the numbers handed out so far and the lines that are no JSON.
//
// Two kinds of line. A record has "result" and every field of the module's run; readers that
// count modules count these. A journal line has "event":"begun" and no "result": a run wrote it
// and synced it before it sent the module its name and PIN, and the module's record completes
// it (the same number, later in the file, "journaled":true). A journal line without its record
// is a module a run left unfinished (killed, a power cut, a full disk).
#pragma once

#include "tools/quentacfg-cli/Json.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ReportContents {
    struct Numbered {
        int line = 0; // from 1
        Json value;
    };
    int lines = 0;
    std::map<std::string, int> results; // "done": 12, ...
    std::optional<int> highestNumber;   // records and journal lines alike
    std::vector<int> bad;               // lines that are no JSON object
    bool lastLineCut = false;           // the file does not end with a newline
    std::vector<Numbered> unfinished;   // journal lines no record completed, in file order
    // The last done record of each address (upper case), for a module that comes again.
    std::map<std::string, Json> done;

    // Takes one more line of the file, as append writes them.
    void take(const Json& line, int lineNumber);
};

// The whole file behind fd, from its start. False with errno set when it cannot be read.
bool readReportContents(int fd, ReportContents& contents);

// "the module may have PIN 1234 or its old one", as the journal line says what was planned.
std::string unfinishedText(const Json& journal);
// "line 7: module 3 (address ..., on COM5, begun ...): unfinished: ...".
std::string describeUnfinished(const ReportContents::Numbered& entry);

std::string addressKey(std::string_view address);

} // namespace cli
