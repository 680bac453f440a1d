/*
 * Serialises the workers' output. The public methods take the mutex, update the port's view where
 * needed, and pass their line to writeLocked(), which on a terminal erases the old summary, prints
 * the line and draws a new summary. The Locked helpers expect the mutex to be held, and taking it
 * again in them would deadlock.
 */
#include "BatchOutput.h"

#include "Output.h"
#include "Printable.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

BatchOutput::BatchOutput(std::vector<std::string> ports, bool json)
    : json_(json), tty_(::isatty(2) == 1) {
    // The index into this list is the port number the other methods take; the list keeps its size
    // from here on.
    for (auto& p : ports)
        ports_.push_back({.name = std::move(p)});
}

BatchOutput::~BatchOutput() {
    std::lock_guard lock(mutex_);
    // The summary has no newline after it, so it is wiped to leave the cursor on a clean line.
    if (summaryShown_)
        writeText(2, "\r\x1b[K");
}

void BatchOutput::say(std::size_t port, const std::string& text) {
    std::lock_guard lock(mutex_);
    writeLocked(printable(ports_[port].name) + ": " + text);
    if (json_)
        outLine(jsonLine(Json{
            {"event", "say"}, {"port", utf8Text(ports_[port].name)}, {"text", utf8Text(text)}}));
}

void BatchOutput::step(std::size_t port, const std::string& step) {
    std::lock_guard lock(mutex_);
    ports_[port].step = step;
    // No line of its own: this just redraws the summary with the new step.
    writeLocked({});
    if (json_)
        outLine(jsonLine(
            Json{{"event", "step"}, {"port", utf8Text(ports_[port].name)}, {"step", step}}));
}

void BatchOutput::ended(std::size_t port, const std::string& result, const Json& record) {
    std::lock_guard lock(mutex_);
    PortView& view = ports_[port];
    if (result == "done" || result == "already done")
        ++view.done;
    else if (result == "interrupted")
        ++view.interrupted;
    else
        ++view.failed;
    writeLocked({});
    if (json_) {
        Json out{{"event", "module"}};
        out.update(record);
        // Erased from the copy, so the caller's record keeps its PIN.
        out.erase("pin"); // the report's alone
        out.erase("possiblePin");
        outLine(jsonLine(out));
    }
}

void BatchOutput::note(const std::string& text) {
    std::lock_guard lock(mutex_);
    writeLocked(text);
}

void BatchOutput::event(Json object) {
    std::lock_guard lock(mutex_);
    if (json_)
        outLine(jsonLine(object));
}

// One port with three good modules and one bad, now writing, gives "3 done, 1 failed, 1 in
// progress |  COM5 3/1 write". Interrupted modules count as failed here.
std::string BatchOutput::summaryLocked() const {
    int done = 0, failed = 0, busy = 0;
    std::string ports;
    for (const auto& p : ports_) {
        done += p.done;
        failed += p.failed + p.interrupted;
        if (p.step != "waiting" && p.step != "ended" && p.step != "starting")
            ++busy;
        ports += "  " + printable(p.name) + " " + std::to_string(p.done) + "/" +
                 std::to_string(p.failed + p.interrupted) + " " + p.step;
    }
    std::string line = std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
                       std::to_string(busy) + " in progress |" + ports;
    // Wider than the terminal it would wrap, and the redraw in place would leave lines behind.
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
        line.resize(size.ws_col - 1);
    return line;
}

void BatchOutput::writeLocked(const std::string& line) {
    // Without a terminal there is no summary, and an empty line prints nothing.
    if (!tty_) {
        if (!line.empty())
            errLine(line);
        return;
    }
    std::string text = "\r\x1b[K";
    if (!line.empty())
        text += line + "\n";
    text += summaryLocked();
    summaryShown_ = true;
    writeText(2, text);
}

} // namespace cli
