/*
 * Turns the workers' calls into terminal lines, log lines and JSON events. Each public method
 * takes the one mutex and then calls the Locked helpers, which expect it held and never lock it
 * themselves. A port is known by its index, which picks the same station in the state, the failure
 * flags and the logs. The calls for a module run from identified to ended, which counts the result
 * and clears the module from the station. On a terminal each write erases the old view and draws
 * it again below the new line.
 */
#include "BatchOutput.h"

#include "Output.h"
#include "Printable.h"

#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

namespace {

// A terminal that can move its cursor: a dumb one would show the view's redraws as garbage.
bool viewWanted() {
    const char* term = std::getenv("TERM");
    // An unset TERM still gets the view; only "dumb" rules it out.
    return ::isatty(2) == 1 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

// Colour as terminals and the NO_COLOR convention want it.
bool colourWanted(bool view) {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // An empty NO_COLOR counts as not set. Unlike the view, colour needs a TERM with a value.
    return view && (noColour == nullptr || *noColour == '\0') && term != nullptr && *term != '\0';
}

// A missing key or a value of another type gives an empty string instead of an exception.
std::string jsonText(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Zero stands for no number, and logLocked and ended test for it.
int jsonNumber(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

} // namespace

// colour_ is worked out from tty_, so tty_ has to stay declared before it in the class.
BatchOutput::BatchOutput(std::vector<std::string> ports, BatchOutputOptions options)
    : logFailed_(ports.size(), false), options_(options), tty_(viewWanted()),
      colour_(colourWanted(tty_)) {
    for (auto& p : ports) {
        StationState& s = ports_.emplace_back();
        s.port = std::move(p);
    }
}

BatchOutput::~BatchOutput() {
    std::lock_guard lock(mutex_);
    // The last view stays on the screen, the shell's prompt below it.
    if (shownLines_ != 0)
        writeText(2, "\n");
}

void BatchOutput::logLocked(std::size_t port, const std::string& text) {
    if (options_.logs == nullptr || !options_.logs->active())
        return;
    // The module's number and name come from the station's state, so a line logged between modules
    // carries neither.
    const StationState& s = ports_[port];
    std::string about;
    if (s.number != 0) {
        about = "module " + std::to_string(s.number);
        if (!s.name.empty())
            about += " " + printable(s.name);
    }
    // The first failed write is told on the terminal and sets the port's flag, so later failures
    // stay quiet. It goes through writeLocked because note would lock the mutex a second time.
    if (!options_.logs->write(port, about, text) && !logFailed_[port]) {
        logFailed_[port] = true;
        writeLocked(printable(s.port) + ": its log " + printable(options_.logs->path(port)) +
                    " cannot be written (" + std::strerror(errno) +
                    "); the station goes on without it");
    }
}

void BatchOutput::say(std::size_t port, const std::string& text) {
    std::lock_guard lock(mutex_);
    writeLocked(printable(ports_[port].port) + ": " + text);
    logLocked(port, text);
    if (options_.json)
        outLine(jsonLine(Json{
            {"event", "say"}, {"port", utf8Text(ports_[port].port)}, {"text", utf8Text(text)}}));
}

void BatchOutput::step(std::size_t port, const std::string& step) {
    std::lock_guard lock(mutex_);
    ports_[port].step = step;
    // An empty line only redraws the view, and prints nothing where there is no terminal.
    writeLocked({});
    logLocked(port, "step: " + step);
    if (options_.json)
        outLine(jsonLine(
            Json{{"event", "step"}, {"port", utf8Text(ports_[port].port)}, {"step", step}}));
}

void BatchOutput::identified(std::size_t port, const Json& record) {
    std::lock_guard lock(mutex_);
    StationState& s = ports_[port];
    // Fields the record lacks are reset, so nothing of an earlier module stays behind.
    s.number = jsonNumber(record, "number");
    s.address = jsonText(record, "address");
    s.name = jsonText(record, "name");
    writeLocked({});
}

void BatchOutput::ended(std::size_t port, const std::string& result, const Json& record) {
    std::lock_guard lock(mutex_);
    StationState& s = ports_[port];
    if (result == "done" || result == "already done")
        ++s.done;
    else if (result == "interrupted")
        ++s.interrupted;
    else
        ++s.failed;
    // Until the next module ends, the view shows how this one did.
    s.lastResult = result;
    s.lastNumber = jsonNumber(record, "number");
    s.lastName = jsonText(record, "name");
    s.lastStep = jsonText(record, "failedStep");
    s.lastReason = jsonText(record, "reason");
    // A module can end without a number from identified; the record's own number then labels the
    // log line below.
    if (s.number == 0)
        s.number = s.lastNumber;
    std::string text = "ended: " + result;
    if (!s.lastStep.empty())
        text += " at " + s.lastStep + " (" + s.lastReason + "): " + jsonText(record, "message");
    // This must come before the clearing, since logLocked reads the number and name from the
    // station.
    logLocked(port, text);
    s.number = 0;
    s.address.clear();
    s.name.clear();
    writeLocked({}, options_.bell && result != "done");
    if (options_.json) {
        Json out{{"event", "module"}};
        // The record's keys are merged over the event's. The erasures touch this copy alone, so
        // the caller's record keeps its PINs.
        out.update(record);
        out.erase("pin"); // the report's alone
        out.erase("possiblePin");
        outLine(jsonLine(out));
    }
}

void BatchOutput::logOnly(std::size_t port, const std::string& text) {
    std::lock_guard lock(mutex_);
    logLocked(port, text);
}

void BatchOutput::note(const std::string& text) {
    std::lock_guard lock(mutex_);
    writeLocked(text);
}

void BatchOutput::event(Json object) {
    std::lock_guard lock(mutex_);
    if (options_.json)
        outLine(jsonLine(object));
}

void BatchOutput::portEvent(std::size_t port, Json object) {
    std::lock_guard lock(mutex_);
    if (!options_.json)
        return;
    // A "port" already in the object is replaced.
    object["port"] = utf8Text(ports_[port].port);
    outLine(jsonLine(object));
}

void BatchOutput::writeLocked(const std::string& line, bool bell) {
    if (!tty_) {
        if (!line.empty())
            errLine(line);
        return;
    }
    // The size is asked for at each redraw, so a resized window is followed from the next write
    // on. If the call fails or the width is at most one column, ViewSize keeps its defaults.
    ViewSize size;
    winsize w{};
    if (::ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col > 1) {
        size.columns = w.ws_col;
        size.rows = w.ws_row;
    }
    // Back to the view's first line, which the new lines overwrite from there down.
    std::string text;
    // The cursor rests on the view's last line, so four lines shown means three up. With one line
    // or none the move is left out, because terminals take a count of 0 as 1.
    if (shownLines_ > 1)
        text += "\x1b[" + std::to_string(shownLines_ - 1) + "A";
    text += "\r\x1b[J";
    if (!line.empty())
        text += line + "\n";
    const std::vector<std::string> view = stationView(ports_, size, colour_);
    // No newline follows the last line; the upward move of the next redraw counts on that.
    for (std::size_t i = 0; i < view.size(); ++i)
        text += (i == 0 ? "" : "\n") + view[i];
    if (bell)
        text += '\a';
    shownLines_ = view.size();
    writeText(2, text);
}

} // namespace cli
