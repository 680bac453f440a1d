/*
 * Rebuilds the state of a batch from its report. readReportContents cuts the file behind a
 * descriptor into lines, parses them and hands each JSON object to take, which updates the counts,
 * the highest number, the open journal lines and the done records by address. Lines must be taken
 * in file order, because a record closes a journal line that stands before it. The two text
 * functions at the end turn a journal line that stayed open into words for the user.
 */
#include "ReportContents.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unistd.h>

namespace cli {

namespace {

// A key that is absent or holds no string gives the fallback, so an odd line still yields a text.
std::string textOr(const Json& object, const char* key, const char* otherwise) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : otherwise;
}

} // namespace

std::string addressKey(std::string_view address) {
    std::string key(address);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

void ReportContents::take(const Json& line, int lineNumber) {
    lines = std::max(lines, lineNumber);
    const auto number = line.find("number");
    const bool numbered = number != line.end() && number->is_number_integer();
    if (numbered)
        highestNumber = std::max(highestNumber.value_or(number->get<int>()), number->get<int>());
    if (line.value("event", "") == "begun") {
        // A journal line raises the highest number but is not counted in results; it waits here
        // for a record with its number.
        unfinished.push_back({lineNumber, line});
        return;
    }
    const auto result = line.find("result");
    if (result == line.end() || !result->is_string())
        return;
    ++results[result->get<std::string>()];
    // A record completes its own journal line, the latest of its number, if its run wrote one
    // (an older version's record does not say, and is taken to have): otherwise that line is a
    // stopped run's and may hold the module's PIN. Only a done record also settles the lines of
    // runs stopped before it: the module's PIN is then known again.
    if (numbered) {
        // An entry without a number reads as -1 and so matches no record numbered from 0 up.
        auto ofNumber = [&](const Numbered& u) {
            return u.value.value("number", -1) == number->get<int>();
        };
        const auto journaled = line.find("journaled");
        // An absent field counts as true, but one that is no boolean counts as false.
        const bool ownLine =
            journaled == line.end() || (journaled->is_boolean() && journaled->get<bool>());
        if (*result == "done") {
            // With two begun lines for number 5, a done record for 5 removes both, while a failed
            // one with "journaled":true removes the later and leaves the first.
            std::erase_if(unfinished, ofNumber);
        } else if (const auto own = std::find_if(unfinished.rbegin(), unfinished.rend(), ofNumber);
                   ownLine && own != unfinished.rend()) {
            // The base of a reverse iterator points one element past the one it stands for, hence
            // the step forward before erase.
            unfinished.erase(std::next(own).base());
        }
    }
    if (*result == "done")
        if (const std::string address = textOr(line, "address", ""); !address.empty())
            done[addressKey(address)] = line;
}

bool readReportContents(int fd, ReportContents& contents) {
    std::string pending;
    int lineNumber = 0;
    // Blank lines advance the line number too, so the numbers given to the user match the file,
    // but they are neither taken nor called bad.
    auto takeLine = [&](std::string_view text) {
        ++lineNumber;
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            return;
        // With exceptions off, text that does not parse gives a discarded value; that is no
        // object, so it lands in bad like a bare number would.
        const Json value = Json::parse(text, nullptr, false);
        if (!value.is_object())
            contents.bad.push_back(lineNumber);
        else
            contents.take(value, lineNumber);
    };
    char buffer[65536];
    for (off_t at = 0;;) {
        // Reading by explicit offset leaves the descriptor's own position alone and starts at byte
        // 0 wherever that position is.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        at += n;
        std::string_view chunk(buffer, static_cast<size_t>(n));
        for (size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
            pending.append(chunk.substr(0, newline));
            takeLine(pending);
            pending.clear();
            chunk.remove_prefix(newline + 1);
        }
        // The tail of a chunk waits in pending until a later read brings its newline, so a line
        // may span several reads.
        pending.append(chunk);
    }
    if (!pending.empty()) {
        contents.lastLineCut = true;
        takeLine(pending);
    }
    // take raises lines for objects alone; this also counts blank and bad lines at the end.
    contents.lines = std::max(contents.lines, lineNumber);
    return true;
}

std::string unfinishedText(const Json& journal) {
    if (!journal.value("pinChange", false))
        return "unfinished: the module may be partly written (its PIN was not to be changed)";
    if (const std::string pin = textOr(journal, "pin", ""); !pin.empty())
        return "unfinished: the module may have PIN " + pin + " or its old one";
    return "unfinished: the module's PIN is unknown: it may have the new one, which was not "
           "recorded, or its old one";
}

std::string describeUnfinished(const ReportContents::Numbered& entry) {
    const Json& j = entry.value;
    const auto number = j.find("number");
    return "line " + std::to_string(entry.line) + ": module " +
           (number != j.end() && number->is_number_integer() ? std::to_string(number->get<int>())
                                                             : std::string("?")) +
           " (address " + textOr(j, "address", "?") + ", on " + textOr(j, "port", "?") +
           ", begun " + textOr(j, "time", "?") + ") has no record: " + unfinishedText(j);
}

} // namespace cli
