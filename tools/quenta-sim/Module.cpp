/*
 * Simulates a serial Bluetooth module as a state machine driven by input bytes and by timers on
 * the event loop. onLineInput() routes bytes by mode_: they are dropped, matched against the
 * escape sequence, edited into a command line or fed to the firmware loader. Answers gather in
 * out_, and flushOutput() sends them in whatever frame lineFrame_ holds at that moment, so pending
 * output has to be flushed before the frame changes. Settings live in three layers: factory_
 * resets the other two, saved_ survives a restart, and working_ is what commands edit. Timers go
 * through schedule(), which lets power-off and destruction cancel them.
 */
#include "Module.h"

#include "Port.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>

namespace qsim {

namespace {

using namespace std::chrono_literals;

constexpr auto bootDelay = 100ms;     // power-on to banner
constexpr auto restartDelay = 1000ms; // after a firmware update
constexpr auto splitPause = 50ms;     // long enough for a receiver to end a chunk
constexpr auto requestInterval = 500ms;
constexpr auto blockTimeout = 1000ms;
constexpr std::size_t maxLine = 256;
constexpr LineFrame bootFrame{9600, 8, Parity::none, 1};
constexpr LineFrame loaderFrame{115200, 8, Parity::none, 1};
constexpr std::string_view escapeSequence = "\r\r\x1b\x1b";
constexpr std::string_view firmwareMarker = "NwF@";

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) {
            out += sep;
        }
        out += lines[i];
    }
    return out;
}

// The word a fault switch names: "br" for "br=8" and "**br", "at" for a bare "AT".
std::string faultWord(std::string_view cmd) {
    if (cmd.starts_with("**")) {
        cmd.remove_prefix(2);
    }
    // Without a '=' find() gives npos, and substr() then keeps the whole command.
    cmd = cmd.substr(0, cmd.find('='));
    return cmd.empty() ? "at" : std::string(cmd);
}

// Raises the number after the last dot and keeps its width: "4.30" becomes "4.31" and "1.05"
// becomes "1.06", the lost zero being put back. Where no plain number follows the last dot, ".1"
// is appended, so "4.x" becomes "4.x.1".
std::string nextVersion(const std::string& current) {
    auto dot = current.rfind('.');
    if (dot == std::string::npos || dot + 1 >= current.size()) {
        return current + ".1";
    }
    std::string minor = current.substr(dot + 1);
    if (!std::all_of(minor.begin(), minor.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return current + ".1";
    }
    std::string next = std::to_string(std::stoi(minor) + 1);
    if (next.size() < minor.size()) {
        next.insert(0, minor.size() - next.size(), '0');
    }
    return current.substr(0, dot + 1) + next;
}

// A version text may follow the marker ("NwF@4.30"); without one the version goes up by one.
std::string versionFromImage(const std::vector<std::uint8_t>& image, std::size_t markerAt,
                             const std::string& current) {
    std::string v;
    // The image is binary, so the text ends at the first byte that cannot belong to a version, or
    // after 15 characters. Text that does not start with a digit is taken for ordinary image data
    // and ignored.
    for (std::size_t i = markerAt + firmwareMarker.size(); i < image.size() && v.size() < 15; ++i) {
        char c = static_cast<char>(image[i]);
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
            v += c;
        } else {
            break;
        }
    }
    if (!v.empty() && std::isdigit(static_cast<unsigned char>(v.front()))) {
        return v;
    }
    return nextVersion(current);
}

} // namespace

const char* modeName(Mode mode) {
    switch (mode) {
    case Mode::off:
        return "off";
    case Mode::booting:
        return "booting";
    case Mode::window:
        return "banner-window";
    case Mode::config:
        return "config";
    case Mode::at:
        return "at";
    case Mode::loader:
        return "loader";
    }
    return "?";
}

std::string Faults::text() const {
    std::string s = std::string("no-banner=") + (noBanner ? "on" : "off") +
                    " no-prompt=" + (noPrompt ? "on" : "off") + " slow=" + std::to_string(slowMs) +
                    " error=";
    std::vector<std::string> words(errorWords.begin(), errorWords.end());
    s += words.empty() ? "none" : join(words, ",");
    s += " garbage=" + std::to_string(garbage) + " nak=" + std::to_string(nakEvery) +
         " upload-silence=" + (silentAfter < 0 ? std::string("off") : std::to_string(silentAfter)) +
         " loader-delay=" + std::to_string(loaderDelayMs);
    auto countdown = [](int n) {
        return n < 0 ? std::string("off") : std::to_string(n);
    };
    s += " cut-after=" + countdown(cutAfter) + " drop-after=" + countdown(dropAfter) +
         " cut-at=" + (cutAt.empty() ? std::string("off") : cutAt) +
         " no-restart=" + (noRestart ? "on" : "off");
    return s;
}

std::string defaultModuleName(int index) {
    return "m" + std::to_string(index);
}

// The noise seed depends on the index alone, so a module with the same index produces the same
// noise in every run.
Module::Module(EventLoop& loop, ModuleHost& host, ModuleDescription description, int index)
    : loop_(loop), host_(host), description_(std::move(description)),
      noiseState_(0x9E3779B9u ^ static_cast<std::uint32_t>(index * 7919)) {
    if (description_.name.empty()) {
        description_.name = defaultModuleName(index);
    }
    if (description_.boad.empty()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0012F3C0DE%02X", index & 0xFF);
        description_.boad = buf;
    }
    // The name ends in what follows the first 8 characters of boad: "0012F3C0DE01" gives "DE01". A
    // boad passed in must have at least 8 characters, because substr() throws when it starts
    // beyond the end.
    factory_.bname = std::string("Quenta") + (profile().type == 0 ? "" : profile().keyword) + "-" +
                     description_.boad.substr(8);
    saved_ = factory_;
    working_ = factory_;
    firmware_ = profile().firmware;
    lineFrame_ = bootFrame;
}

// Pending callbacks hold a raw this pointer, so none may outlive the module.
Module::~Module() {
    cancelAllTimers();
}

// The timer id is known only once after() has returned, so the callback reads it through a shared
// slot. It removes its own id before running fn, which keeps timers_ down to pending timers even
// when fn schedules another one.
EventLoop::TimerId Module::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto slot = std::make_shared<EventLoop::TimerId>(0);
    auto id = loop_.after(delay, [this, slot, fn = std::move(fn)] {
        std::erase(timers_, *slot);
        fn();
    });
    *slot = id;
    timers_.push_back(id);
    return id;
}

// Takes the id by reference and sets it to 0, the value for "no timer", so a second call does
// nothing. Pass one of the member ids, not an element of timers_, which is changed here.
void Module::cancelTimer(EventLoop::TimerId& id) {
    if (id != 0) {
        loop_.cancel(id);
        std::erase(timers_, id);
        id = 0;
    }
}

void Module::cancelAllTimers() {
    for (auto id : timers_) {
        loop_.cancel(id);
    }
    timers_.clear();
    windowTimer_ = 0;
    blockTimer_ = 0;
}

void Module::log(char kind, const std::string& text) {
    host_.log(description_.name, kind, text);
}

// Bytes already waiting in out_ leave first, in the same transmission.
void Module::sendNow(std::string_view bytes) {
    out_ += bytes;
    flushOutput();
}

// Output that cannot be sent because there is no port, no power or no cable is discarded, not kept
// for later.
void Module::flushOutput() {
    if (out_.empty()) {
        return;
    }
    if (port_ && powered() && !unplugged_) {
        port_->transmit(std::span(reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size()),
                        lineFrame_);
    }
    out_.clear();
}

// A xorshift generator: the state carries over between calls, so successive bursts differ.
std::string Module::noise(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        noiseState_ ^= noiseState_ << 13;
        noiseState_ ^= noiseState_ >> 17;
        noiseState_ ^= noiseState_ << 5;
        s += static_cast<char>(noiseState_ & 0xFF);
    }
    return s;
}

// Without a delay the answer only joins out_, behind the echo, and leaves with the next flush. The
// noise goes out in front of the answer but is not logged.
void Module::reply(Lines lines, bool prompt) {
    std::string text = noise(faults_.garbage);
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    if (prompt) {
        text += '#';
        lines.push_back("#");
    }
    log('>', join(lines, " | "));
    if (faults_.slowMs <= 0) {
        out_ += text;
        return;
    }
    // A slow module answers in order, each answer no sooner than the delay.
    auto now = EventLoop::Clock::now();
    // If slowMs drops from 200 to 50 between two commands at 0 ms and 20 ms, the second answer
    // would be due at 70 ms, before the first. The maximum holds it back to 200 ms.
    auto due = std::max(now + std::chrono::milliseconds(faults_.slowMs), lastAnswerDue_);
    lastAnswerDue_ = due;
    // Rounded up, since rounding down could send the answer before it is due.
    schedule(std::chrono::ceil<std::chrono::milliseconds>(due - now),
             [this, text = std::move(text)] { sendNow(text); });
}

void Module::powerOn() {
    if (powered()) {
        return;
    }
    working_ = saved_;
    log('*', "power on");
    // A module without valid firmware has nothing to boot, so it shows no banner and goes straight
    // to asking for an upload.
    if (broken_) {
        startLoader();
    } else {
        boot(bootDelay);
    }
    host_.moduleChanged(*this);
}

void Module::powerOff() {
    if (!powered()) {
        return;
    }
    // If the pending unplug were lost with its timer, unplugged_ would stay set and block input
    // and output after the next power-on.
    finishUnplug(); // its timer goes with the others
    cancelAllTimers();
    mode_ = Mode::off;
    line_.clear();
    overflow_ = false;
    escapeTail_.clear();
    out_.clear();
    working_ = saved_;
    receiver_ = XmodemReceiver();
    lastAnswerDue_ = {};
    log('*', "power off");
    host_.moduleChanged(*this);
}

// Does not tell the host; callers do that once their own changes are complete.
void Module::boot(std::chrono::milliseconds delay) {
    mode_ = Mode::booting;
    working_ = saved_; // a restart forgets what was not saved
    lineFrame_ = bootFrame;
    line_.clear();
    escapeTail_.clear();
    schedule(delay, [this] { sendBanner(); });
}

// The window opens even when the banner is suppressed, so the escape sequence still works then.
// With a split banner the window time runs from the first half, not from the second.
void Module::sendBanner() {
    mode_ = Mode::window;
    if (faults_.noBanner) {
        log('*', "boot without banner (fault)");
    } else {
        const std::string head = "\r\nQuenta Bluetooth module, firmware " + firmware_ + "\r\n";
        if (description_.splitBanner) {
            sendNow(head + "config");
            schedule(splitPause, [this] { sendNow("urator +++\r\n"); });
        } else {
            sendNow(head + "configurator +++\r\n");
        }
        log('>', std::string("banner") + (description_.splitBanner ? " (split)" : ""));
    }
    windowTimer_ = schedule(host_.bannerWindow(), [this] {
        windowTimer_ = 0;
        windowClosed();
    });
}

void Module::windowClosed() {
    if (mode_ != Mode::window) {
        return;
    }
    mode_ = Mode::at;
    lineFrame_ = working_.frame();
    log('*', "normal operation at " + lineFrame_.text());
    host_.moduleChanged(*this);
}

// lineFrame_ is left alone: entered from the banner window, configuration runs in the boot frame,
// and entered from AT mode, in the frame already in use. The greeting is empty in the latter case
// because reply() has already added the prompt.
void Module::enterConfig(std::string_view greeting) {
    cancelTimer(windowTimer_);
    mode_ = Mode::config;
    line_.clear();
    overflow_ = false;
    out_ += greeting;
    log('*', "configuration mode at " + lineFrame_.text());
    host_.moduleChanged(*this);
}

void Module::leaveConfig() {
    flushOutput(); // the echo of "go" still leaves at the old speed
    mode_ = Mode::at;
    // Serial settings written during configuration first reach the line here, whether they were
    // saved or not.
    lineFrame_ = working_.frame();
    log('*', "left configuration mode, AT mode at " + lineFrame_.text());
    host_.moduleChanged(*this);
}

// mode_ is read again for each byte, because a command in the middle of a chunk can change how the
// rest must be treated. A pulled cable ends the loop, and the remaining bytes are lost.
void Module::onLineInput(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size() && !unplugged_; ++i) {
        const std::uint8_t b = bytes[i];
        switch (mode_) {
        case Mode::off:
        case Mode::booting:
            break;
        case Mode::window:
            escapeTail_ += static_cast<char>(b);
            // Keeps the last four bytes only, so the sequence is found wherever it starts: after
            // CR CR CR ESC ESC the tail is CR CR ESC ESC and matches.
            if (escapeTail_.size() > escapeSequence.size()) {
                escapeTail_.erase(0, escapeTail_.size() - escapeSequence.size());
            }
            if (escapeTail_ == escapeSequence) {
                escapeTail_.clear();
                log('<', "CR CR ESC ESC");
                if (faults_.noPrompt) {
                    log('*', "escape ignored (fault)");
                } else {
                    log('>', "#");
                    enterConfig("\r\n#");
                }
            }
            break;
        case Mode::config:
        case Mode::at:
            editLine(b);
            break;
        case Mode::loader:
            // The receiver takes the rest of the chunk in one call, starting with the current
            // byte, so the loop must not go on.
            loaderInput(bytes.subspan(i));
            flushOutput();
            return;
        }
    }
    flushOutput();
}

void Module::editLine(std::uint8_t b) {
    if (b == '\r') {
        out_ += "\r\n";
        // The line and its overflow flag are taken and reset before the command runs, since the
        // command may switch modes or cut the power, and the next line must start empty.
        std::string line = std::move(line_);
        line_.clear();
        const bool overflow = std::exchange(overflow_, false);
        if (mode_ == Mode::at) {
            atCommand(line, overflow);
        } else {
            confCommand(line, overflow);
        }
    } else if (b == 0x08 || b == 0x7F) {
        if (!line_.empty()) {
            line_.pop_back();
            out_ += "\b \b";
        }
    } else if (b < 0x20) {
        // LF, NUL, ESC and other control bytes are no part of a command
    } else if (line_.size() >= maxLine) {
        // The 257th character is neither stored nor echoed. Backspace does not clear the flag, so
        // the line is answered with ERROR even if it is shortened again.
        overflow_ = true;
    } else {
        line_ += static_cast<char>(b);
        out_ += static_cast<char>(b);
    }
}

// Must run before a command has any effect, as the faults here make it vanish. A countdown of 3
// lets two commands pass and takes the third; 0 and 1 both take the next one. Each fault disarms
// itself when it fires.
bool Module::takeCommand(const std::string& line, const std::string& word) {
    auto due = [](int& countdown) {
        if (countdown < 0) {
            return false;
        }
        if (countdown > 0) {
            --countdown;
        }
        if (countdown > 0) {
            return false;
        }
        countdown = -1;
        return true;
    };
    const bool cutHere = !faults_.cutAt.empty() && word == faults_.cutAt;
    if (cutHere) {
        faults_.cutAt.clear();
    }
    // due() stands first so that the countdown also advances for a command that cutAt takes.
    if (due(faults_.cutAfter) || cutHere) {
        log('*', "power cut as <" + line + "> arrived (fault)");
        powerOff();
        return false;
    }
    if (due(faults_.dropAfter)) {
        log('*', "cable pulled as <" + line + "> arrived (fault)");
        unplug();
        return false;
    }
    return true;
}

void Module::unplug() {
    // The echo collected so far is lost with the cable.
    out_.clear();
    unplugged_ = true;
    // Not from inside the port's own input handler: the drop replaces the transport.
    schedule(std::chrono::milliseconds(0), [this] { finishUnplug(); });
}

void Module::finishUnplug() {
    // Reached from the timer and from powerOff(); clearing the flag first means the transport is
    // dropped once per unplug.
    if (!std::exchange(unplugged_, false)) {
        return;
    }
    if (port_) {
        port_->transport().drop();
    }
}

void Module::atCommand(const std::string& line, bool overflow) {
    if (line.empty() && !overflow) {
        return; // a bare CR is no command in AT mode
    }
    const bool prefixed = line.size() >= 2 &&
                          std::toupper(static_cast<unsigned char>(line[0])) == 'A' &&
                          std::toupper(static_cast<unsigned char>(line[1])) == 'T';
    // The empty line returned above, so a bare CR does not advance the fault countdowns in AT
    // mode. A line without the prefix does, but its empty word matches no cutAt.
    if (!takeCommand(line, prefixed ? faultWord(line.substr(2)) : std::string())) {
        return;
    }
    log('<', line);
    if (overflow) {
        reply({"ERROR"}, false);
        return;
    }
    if (line.size() < 2 || std::toupper(static_cast<unsigned char>(line[0])) != 'A' ||
        std::toupper(static_cast<unsigned char>(line[1])) != 'T') {
        log('*', "no AT prefix: ignored");
        return;
    }
    // The prefix may be in either case, but what follows is compared exactly: "atconf" works and
    // "ATCONF" gets ERROR.
    const std::string cmd = line.substr(2);
    if (faults_.errorWords.count(faultWord(cmd))) {
        reply({"ERROR"}, false);
        return;
    }
    if (cmd.empty()) {
        reply({"OK"}, false);
    } else if (cmd == "conf") {
        reply({"OK"}, true);
        enterConfig("");
    } else if (cmd == "&f1") {
        // lineFrame_ stays as it is, so "OK" is still readable to the sender. The factory frame
        // comes into use when the module next leaves the banner window or configuration mode.
        working_ = factory_;
        saved_ = factory_;
        host_.savedChanged(*this);
        reply({"OK"}, false);
        host_.moduleChanged(*this);
    } else if (cmd == "**flash") {
        // The answer must be queued before startLoader(), which flushes it and then changes the
        // frame.
        reply({"OK"}, false);
        startLoader();
    } else if (cmd.front() == 'i') {
        Lines answer = infoAnswer(cmd);
        if (answer.empty()) {
            reply({"ERROR"}, false);
        } else {
            answer.push_back("OK");
            reply(answer, false);
        }
    } else if (cmd.starts_with("**")) {
        readOrWrite(cmd.substr(2), false);
    } else {
        reply({"ERROR"}, false);
    }
}

Module::Lines Module::infoAnswer(const std::string& cmd) const {
    if (cmd == "i") {
        return {description_.info.empty() ? std::string(profile().info) : description_.info};
    }
    if (cmd == "i99") {
        return {firmware_};
    }
    if (cmd == "i77") {
        return {profile().build};
    }
    if (cmd == "i4") {
        return {profile().hardware};
    }
    if (cmd == "i6") {
        return {profile().radio};
    }
    return {};
}

void Module::confCommand(const std::string& line, bool overflow) {
    // Unlike in AT mode, an empty line counts as a command here and is answered with a fresh
    // prompt.
    if (!takeCommand(line, line.empty() ? std::string() : faultWord(line))) {
        return;
    }
    log('<', line);
    if (overflow) {
        reply({"ERROR"}, true);
        return;
    }
    if (line.empty()) {
        reply({}, true);
        return;
    }
    // Checked before "go" and "save", so the fault can make those two fail as well.
    if (faults_.errorWords.count(faultWord(line))) {
        reply({"ERROR"}, true);
        return;
    }
    if (line == "go") {
        leaveConfig();
        return;
    }
    if (line == "save") {
        saved_ = working_;
        host_.savedChanged(*this);
        reply({}, true);
        return;
    }
    readOrWrite(line, true);
}

// Reads "word" or writes "word=value". In configuration mode (`prompt`) only the serial
// words and "boad" exist and answers end with the prompt; in AT mode with "OK".
void Module::readOrWrite(const std::string& cmd, bool prompt) {
    // The first '=' separates word and value, so a value may itself contain one. "br=8" gives the
    // word "br" and the value "8", and "br=" an empty value.
    const auto eq = cmd.find('=');
    const std::string word = cmd.substr(0, eq);
    auto ok = [&](Lines lines) {
        if (!prompt) {
            lines.push_back("OK");
        }
        reply(std::move(lines), prompt);
    };
    auto fail = [&](const char* text) {
        reply({text}, prompt);
    };
    if (prompt && !isSerialWord(word) && word != "boad") {
        fail("ERROR");
        return;
    }
    if (eq == std::string::npos) {
        if (word == "boad") {
            ok({description_.boad});
        } else if (word == "bpin") {
            fail("-ERR write only");
        } else if (auto v = readWord(working_, word)) {
            ok({*v});
        } else {
            fail("ERROR");
        }
        return;
    }
    // Only working_ changes. The value is gone after a restart unless "save" follows, and a new
    // serial setting does not alter the current line frame.
    switch (writeWord(working_, word, std::string_view(cmd).substr(eq + 1), type())) {
    case WriteResult::ok:
        ok({});
        host_.moduleChanged(*this);
        break;
    case WriteResult::unknown:
        fail("ERROR");
        break;
    case WriteResult::badValue:
        fail("-ERR bad value");
        break;
    case WriteResult::readOnly:
        fail("-ERR read only");
        break;
    case WriteResult::wrongPin:
        fail("-ERR wrong pin");
        break;
    }
}

void Module::startLoader() {
    flushOutput(); // "OK" still at the speed the command came with
    cancelTimer(windowTimer_);
    mode_ = Mode::loader;
    lineFrame_ = loaderFrame;
    // A fresh receiver drops the state of an earlier upload and picks up the fault settings as
    // they are now; changing them later does not reach a receiver already running.
    receiver_ = XmodemReceiver({description_.eotAckFirst, faults_.nakEvery, faults_.silentAfter});
    log('*', std::string("loader started at ") + lineFrame_.text() +
                 (faults_.loaderDelayMs > 0
                      ? ", first C after " + std::to_string(faults_.loaderDelayMs) + " ms (fault)"
                      : ""));
    schedule(std::chrono::milliseconds(faults_.loaderDelayMs), [this] { loaderRequest(); });
    host_.moduleChanged(*this);
}

// Repeats "C", the XMODEM receiver's request for a transfer with CRC, every 500 ms. The chain ends
// by itself once the sender has started or the module has left the loader.
void Module::loaderRequest() {
    if (mode_ != Mode::loader || receiver_.started()) {
        return;
    }
    sendNow("C");
    schedule(requestInterval, [this] { loaderRequest(); });
}

void Module::loaderInput(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> answer;
    std::vector<std::string> events;
    receiver_.feed(bytes, answer, events);
    for (const auto& e : events) {
        log('*', "loader: " + e);
    }
    out_.append(answer.begin(), answer.end());
    // Each arriving chunk restarts the timeout, so it measures silence within a block and not the
    // length of the block.
    cancelTimer(blockTimer_);
    switch (receiver_.state()) {
    case XmodemReceiver::State::inBlock:
        blockTimer_ = schedule(blockTimeout, [this] {
            blockTimer_ = 0;
            std::vector<std::uint8_t> nak;
            std::vector<std::string> why;
            receiver_.blockTimeout(nak, why);
            for (const auto& e : why) {
                log('*', "loader: " + e);
            }
            out_.append(nak.begin(), nak.end());
            flushOutput();
        });
        break;
    case XmodemReceiver::State::done:
        // The final answer has to leave in the loader frame, because uploadFinished() may restart
        // the module and with it return to the boot frame.
        flushOutput();
        uploadFinished();
        break;
    case XmodemReceiver::State::cancelled:
        uploadCancelled();
        break;
    case XmodemReceiver::State::waitHeader:
        break;
    }
}

void Module::uploadFinished() {
    const auto& image = receiver_.image();
    const std::string path = host_.imagePathFor(*this);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    file.close();
    log('*', "loader: image of " + std::to_string(image.size()) + " bytes written to " + path +
                 (file ? "" : " (write failed)"));
    // The marker may stand anywhere in the image, and its first occurrence decides the version.
    auto it = std::search(image.begin(), image.end(), firmwareMarker.begin(), firmwareMarker.end());
    if (it == image.end()) {
        // The host is told so that the broken state can be kept across runs. The module remains in
        // loader mode, and the new receiver counts as not started, which lets the requests resume
        // after a second.
        broken_ = true;
        host_.savedChanged(*this);
        log('*', "loader: no firmware marker in the image, staying in the loader");
        receiver_ =
            XmodemReceiver({description_.eotAckFirst, faults_.nakEvery, faults_.silentAfter});
        schedule(restartDelay, [this] { loaderRequest(); });
        return;
    }
    firmware_ = versionFromImage(image, static_cast<std::size_t>(it - image.begin()), firmware_);
    broken_ = false;
    host_.savedChanged(*this);
    if (faults_.noRestart) {
        // Powered and deaf, as a module whose new firmware hangs before its banner.
        mode_ = Mode::booting;
        lineFrame_ = bootFrame;
        log('*', "loader: firmware " + firmware_ + " written, but it does not start (fault)");
        host_.moduleChanged(*this);
        return;
    }
    log('*', "loader: restarting with firmware " + firmware_);
    boot(restartDelay);
    host_.moduleChanged(*this);
}

// Nothing was replaced by a cancelled upload, so working firmware simply restarts. A broken module
// has none to return to and waits for another attempt.
void Module::uploadCancelled() {
    if (broken_) {
        receiver_ =
            XmodemReceiver({description_.eotAckFirst, faults_.nakEvery, faults_.silentAfter});
        schedule(restartDelay, [this] { loaderRequest(); });
        return;
    }
    log('*', "loader: restarting with firmware " + firmware_);
    boot(restartDelay);
    host_.moduleChanged(*this);
}

// Meant for a module that is still off: the mode and line frame do not change, and broken takes
// effect at the next powerOn(). An empty firmware text keeps the profile's version.
void Module::restoreSaved(const Settings& saved, const std::string& firmware, bool broken) {
    saved_ = saved;
    working_ = saved;
    if (!firmware.empty()) {
        firmware_ = firmware;
    }
    broken_ = broken;
}

void Module::sendGarbage(int count) {
    if (!powered() || count <= 0) {
        return;
    }
    log('>', std::to_string(count) + " garbage bytes");
    // Goes out at once, without the delay that slowMs puts on answers.
    sendNow(noise(count));
}

std::string Module::status() const {
    std::string s = std::string("type=") + profile().keyword + "(" + std::to_string(type()) +
                    ") boad=" + description_.boad + " power=" + (powered() ? "on" : "off") +
                    " mode=" + modeName(mode_) + " line=" + lineFrame_.text() +
                    " dsr=" + (powered() ? "on" : "off") + " dcd=" + (linked_ ? "on" : "off") +
                    " firmware=" + firmware_ + " loader=" + (broken_ ? "stuck" : "ok") +
                    " eot=" + (description_.eotAckFirst ? "ack" : "nak") +
                    " banner=" + (description_.splitBanner ? "split" : "whole");
    // The block count belongs to the current receiver, so it is shown only while the loader runs.
    if (mode_ == Mode::loader) {
        s += " blocks=" + std::to_string(receiver_.blocksTaken());
    }
    s += "\n  working " + working_.text();
    s += "\n  saved " + saved_.text();
    s += "\n  faults " + faults_.text();
    return s;
}

} // namespace qsim
