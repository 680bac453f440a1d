/*
 * Turns the state of all stations into the text lines of a live view. stationView adds up the
 * counts, decides how many stations fit the rows and has stationLine lay out each one in fixed
 * columns, with lastEnd supplying the text and colour of the last result. Widths are counted in
 * UTF-8 characters and before colour codes are added, since those take no room on the screen.
 * Nothing is kept between calls; drawing is left to the caller.
 */
#include "StationView.h"

#include "Printable.h"

#include <algorithm>

namespace cli {

namespace {

// With a blank after each, these take 16+1+8+1+20+1 = 47 columns; on an 80-column terminal 32 of
// the 79 used remain for the last result.
constexpr std::size_t portColumn = 16;
constexpr std::size_t stepColumn = 8;
constexpr std::size_t moduleColumn = 20;

// In UTF-8 the bytes after a character's first have 10 as their top bits, which the mask 0xC0
// picks out.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters as the terminal counts them (UTF-8 sequences as one).
std::size_t widthOf(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuation(c); }));
}

// The first width characters, cut on a character's boundary.
std::string headOf(const std::string& text, std::size_t width) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continuation(text[i]))
            continue;
        // The cut falls at the first byte of the character after the last one wanted, so that one
        // keeps all its bytes.
        if (seen++ == width)
            return text.substr(0, i);
    }
    return text;
}

// Counts back from the end and cuts at a character's first byte. A width of 0 never matches and
// would give the whole text; shortPortName asks for at least 1.
std::string tailOf(const std::string& text, std::size_t width) {
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (continuation(text[i]))
            continue;
        if (++seen == width)
            return text.substr(i);
    }
    return text;
}

std::string padded(const std::string& text, std::size_t width) {
    std::string out = headOf(text, width);
    // headOf has left at most width characters, so this unsigned subtraction cannot wrap round.
    out.append(width - widthOf(out), ' ');
    return out;
}

// The address's last six hex digits, as {address} in a name gives them.
std::string shortAddress(const std::string& address) {
    return address.size() > 6 ? address.substr(address.size() - 6) : address;
}

std::string moduleText(int number, const std::string& address, const std::string& name) {
    std::string text = "#" + std::to_string(number);
    if (!address.empty())
        text += " " + printable(shortAddress(address));
    if (!name.empty())
        text += " " + printable(name);
    return text;
}

struct Shown {
    std::string text;
    const char* colour = nullptr; // an SGR code, or none
};

// An empty result gives an empty text, which draws nothing. A failure of module 12 named L-12
// reads "FAIL #12 L-12 set: no answer" with the name and "FAIL #12 set: no answer" without it,
// given the step "set" and that reason.
Shown lastEnd(const StationState& s, bool withName) {
    if (s.lastResult.empty())
        return {};
    const std::string module = s.lastNumber != 0
                                   ? " " + moduleText(s.lastNumber, {}, withName ? s.lastName : "")
                                   : std::string();
    if (s.lastResult == "done")
        return {"PASS" + module, "32"};
    // Put back on the jig: checked, not written.
    if (s.lastResult == "already done")
        return {"PASS" + module + " again", "32"};
    // Results other than the two good ones and "interrupted" count as a failure here, so a new
    // kind of result shows as FAIL until it is handled above.
    std::string text = (s.lastResult == "interrupted" ? "STOP" : "FAIL") + module;
    if (!s.lastStep.empty())
        text += " " + s.lastStep;
    if (!s.lastReason.empty())
        text += ": " + s.lastReason;
    return {text, s.lastResult == "interrupted" ? "33" : "1;31"};
}

std::string coloured(const std::string& text, const char* code, bool colour) {
    if (!colour || code == nullptr || text.empty())
        return text;
    return "\x1b[" + std::string(code) + "m" + text + "\x1b[0m";
}

std::string stationLine(const StationState& s, std::size_t columns, bool colour) {
    // Room for the text and one column to spare, so that a full line never wraps.
    const std::size_t room = columns > 1 ? columns - 1 : 1;
    std::string line = padded(shortPortName(s.port, portColumn), portColumn) + " ";
    const bool gone = s.step == "no port";
    const std::string step = padded(s.step, stepColumn);
    std::string module = s.number != 0 ? moduleText(s.number, s.address, s.name) : "";
    module = padded(module, moduleColumn);
    // A failure's step and reason matter more than the name the number stands for.
    Shown last = lastEnd(s, true);
    // The name is dropped when the last result would overflow what is left of the line. On a
    // terminal too narrow to reach that column the choice makes no difference, and the comparison
    // also keeps the subtraction from wrapping.
    const std::size_t before = portColumn + 1 + stepColumn + 1 + moduleColumn + 1;
    if (room > before && widthOf(last.text) > room - before)
        last = lastEnd(s, false);
    // Column by column, each cut where the terminal ends.
    std::string out;
    std::size_t used = 0;
    auto add = [&](const std::string& text, const char* code) {
        if (used >= room)
            return;
        // Cut and measured before colouring: a cut inside an escape sequence would leave the
        // terminal in the wrong colour.
        const std::string part = headOf(text, room - used);
        used += widthOf(part);
        out += coloured(part, code, colour);
    };
    add(line, nullptr);
    add(step + " ", gone ? "33" : nullptr);
    add(module + " ", nullptr);
    add(last.text, last.colour);
    // Trailing blanks of a station with nothing more to show are not drawn.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

std::string shortPortName(const std::string& port, std::size_t width) {
    // Made printable first, so the widths below are measured on the text that is really shown.
    std::string name = printable(port);
    for (const std::string_view prefix : {"rfc2217://", "/dev/"})
        if (name.size() > prefix.size() &&
            std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            name.erase(0, prefix.size());
    // Below 3 columns there is no room for ".." and one character, so the name stays whole. At
    // width 16, "serial/by-id/usb-A-port0" becomes "..id/usb-A-port0".
    if (widthOf(name) <= width || width < 3)
        return name;
    return ".." + tailOf(name, width - 2);
}

std::vector<std::string> stationView(const std::vector<StationState>& stations, ViewSize size,
                                     bool colour) {
    int done = 0, failed = 0, interrupted = 0, busy = 0;
    for (const auto& s : stations) {
        done += s.done;
        failed += s.failed;
        interrupted += s.interrupted;
        // A station counts as at work unless its step is one of these four words, so a new idle
        // step has to be added here.
        if (s.step != "waiting" && s.step != "ended" && s.step != "starting" && s.step != "no port")
            ++busy;
    }
    std::vector<std::string> lines;
    lines.push_back(headOf(std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
                               std::to_string(interrupted) + " interrupted; " +
                               std::to_string(busy) + " at work",
                           size.columns > 1 ? size.columns - 1 : 1));
    // One row stays for the event line that scrolls above the view.
    std::size_t shown = stations.size();
    // With 24 rows, 22 stations fit beside the count and the event line. With 23, 21 are shown,
    // and the closing line for the other 2 takes a row too. Unknown rows (0) show all stations.
    if (size.rows != 0 && stations.size() + 2 > size.rows)
        shown = size.rows > 3 ? size.rows - 3 : 0;
    for (std::size_t i = 0; i < shown; ++i)
        lines.push_back(stationLine(stations[i], size.columns, colour));
    if (shown < stations.size())
        lines.push_back("and " + std::to_string(stations.size() - shown) +
                        " more stations (a taller terminal shows them)");
    return lines;
}

} // namespace cli
