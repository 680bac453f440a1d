/*
 * Carries one firmware upload from the argument words to the exit status. The words become
 * FlashOptions, the image is checked before a port is opened, and then either a ReceiverLine
 * (--raw) or a ModuleEngine with its ModuleLoader gives upload() the LoaderStart that an
 * UploadController drives. The controller reports to Progress on the engine's thread while the
 * main thread waits and speaks through the same object, so a mutex guards what they share. When
 * the wait ends, upload() turns the final UploadStatus into a message, an optional JSON object and
 * the exit status.
 */
#include "FlashCommand.h"

#include "CommandLine.h"
#include "ExitCode.h"
#include "Json.h"
#include "PortLostText.h"
#include "PortProblem.h"
#include "engine/ModuleEngine.h"
#include "engine/ProgramFolder.h"
#include "firmware/ReceiverLine.h"
#include "firmware/UploadController.h"
#include "trace/Trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using FlashLine = FlashOptions;

// The defaults, limits and exit statuses in this text repeat those of FlashOptions, parse(),
// FlashExit and ExitCode, so a change to one needs the same change here.
const char* const flashUsage = R"(usage: quentacfg-cli flash --port PORT [OPTIONS] FILE

Uploads the firmware image FILE into a Quenta module: opens the port at 115200 baud for AT
commands, starts the module's loader ("at**flash") and sends the image with XMODEM-1K once
the loader asks for it. The module must be switched on and running normally.

The image must be 1 to 524288 bytes long and contain the marker "NwF@"; it is sent as it
is, padded with 0xFF to whole blocks of 1024 bytes.

options:
  --port PORT     a COM name (COM5, resolved through the serwire port map), a device path
                  (/dev/ttyUSB0) or a network port (rfc2217://host:port)
  --raw           do not start the module's loader: wait for any XMODEM-1K receiver
                  (a standard bootloader, lrzsz's rx) to ask with "C"
  --baud RATE     line speed for --raw (default 115200)
  --wait SECONDS  with --raw, how long to wait for the receiver's "C" (default 60); the
                  module's loader always gets 10 s
  --json          one result object on standard output at the end
  --trace FILE    write the developer trace to FILE (- for standard error)

Progress goes to standard error: a bar on a terminal, plain lines otherwise.

exit status:
  0  the firmware was uploaded
  2  bad command line
  3  libserwire.so missing or incomplete beside the program
  4  the port is in use by another program
  5  no permission for the port (join the dialout group)
  6  no such port, or it cannot be opened
  9  the file is not a firmware image (nothing was sent)
  10 the loader did not start or did not answer in time (the image was not sent)
  11 the transfer failed part way
  12 the port went away: the adapter was unplugged or the network port closed
)";

// Statuses that only flash gives. They continue the numbers of ExitCode, between unsupported (8)
// and portLost (12), so a new value in either enum must not meet one in the other. Being unscoped,
// they pass as the int that finish() takes.
enum FlashExit : int {
    fileRefused = 9,
    loaderNotStarted = 10,
    transferFailed = 11,
};

// Takes the words from left to right, so a repeated option keeps its last value. The first word
// that is not an option becomes the file, and a second one is unexpected. A std::invalid_argument
// from here becomes the usage status in runFlash().
FlashLine parse(int argc, char** argv) {
    FlashLine line;
    for (ArgumentWalk args(argc, argv); args.next();) {
        const std::string_view arg = args.word();
        if (arg == "--port")
            line.port = args.value();
        else if (arg == "--raw")
            line.raw = true;
        else if (arg == "--baud")
            line.baud = wholeNumber(args.value(), 50, 4000000, "--baud wants a number");
        else if (arg == "--wait")
            line.waitSeconds =
                static_cast<int>(wholeNumber(args.value(), 1, 3600, "--wait wants a number"));
        else if (arg == "--json")
            line.json = true;
        else if (arg == "--trace")
            line.traceFile = args.value();
        else if (arg == "--help" || arg == "-h")
            line.help = true;
        else if (arg.starts_with("--") || !line.file.empty())
            args.unexpected();
        else
            line.file = arg;
    }
    // Decided before the required values are checked, so that --help works without a port or a
    // file.
    if (line.help)
        return line;
    requirePort(line.port);
    if (line.file.empty())
        throw std::invalid_argument("the firmware file is missing");
    return line;
}

// Takes a double because it serves rates too. 1536 gives "1.5 KiB" and 1023 gives "1023 B". The
// unit is chosen before rounding, so 1048575 still reads "1024.0 KiB".
std::string bytesText(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    else if (bytes >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

std::string durationText(double seconds) {
    // Rounds to the nearest second: 89.6 becomes 90 and reads "1:30". Minutes are not folded into
    // hours, so 3700 seconds read "61:40".
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Draws the progress on standard error as the controller reports it: a bar redrawn in place
// on a terminal, a line per tenth otherwise, each with the port first so that parallel runs
// can be told apart.
class Progress : public firmware::UploadListener {
public:
    explicit Progress(std::string port) : port_(std::move(port)), tty_(::isatty(2) == 1) {}

    // Takes the lock so that a message cannot land inside a bar. Code that already holds mutex_
    // must call sayLocked() instead, as the mutex is not recursive.
    void say(const std::string& text) {
        std::lock_guard lock(mutex_);
        sayLocked(text);
    }
    void uploadChanged(const firmware::UploadStatus& s) override {
        std::lock_guard lock(mutex_);
        // The clock starts with the first report of the transfer, so the wait for the loader
        // counts neither in the rate nor in seconds().
        if (s.phase == firmware::UploadPhase::transferring && !started_) {
            started_ = true;
            start_ = Clock::now();
            // Rounded up to whole blocks: 2048 bytes are 2 blocks, 2049 bytes are 3.
            sayLocked("the loader is ready; sending " + std::to_string(s.totalBytes) +
                      " bytes in " + std::to_string((s.totalBytes + 1023) / 1024) + " blocks");
        }
        // Until a block is acknowledged there is no rate to show, and reports of other phases draw
        // nothing.
        if (s.phase != firmware::UploadPhase::transferring || s.blocksAcked == 0)
            return;
        const auto now = Clock::now();
        // The final figures pass both limits below; otherwise a fast last block could leave the
        // display short of the end.
        const bool last = s.ackedBytes == s.totalBytes;
        if (tty_) {
            // At most about ten redraws a second on a terminal.
            if (!last && now - drawn_ < 100ms)
                return;
        } else if (!last && s.permille / 100 == lastTenth_) {
            // The tenth is permille / 100, so 257 is tenth 2. lastTenth_ starts at 0, which keeps
            // a log quiet until 10 % is reached; a report that jumps over several tenths gives one
            // line.
            return;
        }
        drawn_ = now;
        lastTenth_ = s.permille / 100;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // The average since the transfer began, not the current speed. With 25600 of 102400 bytes
        // after 5 s it is 5120 bytes/s, shown as "5.0 KiB/s", and the remaining 76800 bytes give
        // "0:15 left". The zero checks avoid a division by zero on a first, instant report.
        const double rate = elapsed > 0.0 ? s.ackedBytes / elapsed : 0.0;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%5.1f %%", s.percentShown());
        const std::string figures =
            std::string(percent) + "  " + std::to_string(s.ackedBytes) + "/" +
            std::to_string(s.totalBytes) + " bytes  " + bytesText(rate) + "/s  " +
            durationText(rate > 0.0 ? (s.totalBytes - s.ackedBytes) / rate : 0.0) + " left";
        if (tty_) {
            constexpr uint32_t width = 30;
            // Rounds down, so the bar is full only at 1000: 500 fills 15 places, 999 fills 29. A
            // permille above 1000 would wrap the unsigned width - filled below.
            const uint32_t filled = s.permille * width / 1000;
            // The carriage return goes back over the old bar, and the escape sequence clears what
            // a longer one left at its end. No newline follows, which is why barShown_ must be
            // set.
            std::cerr << '\r' << port_ << ": [" << std::string(filled, '#')
                      << std::string(width - filled, '.') << "] " << figures << "\x1b[K"
                      << std::flush;
            barShown_ = true;
        } else {
            std::cerr << port_ << ": " << figures << '\n' << std::flush;
        }
    }
    // Measured up to the call, not to the end of the transfer, so it has to be asked as soon as
    // the wait is over. Gives 0 when no transfer began.
    double seconds() {
        std::lock_guard lock(mutex_);
        return started_ ? std::chrono::duration<double>(Clock::now() - start_).count() : 0.0;
    }

private:
    // The caller holds mutex_. An unfinished bar is closed with a newline first, so the text
    // starts on its own line and the bar stays readable above it.
    void sayLocked(const std::string& text) {
        if (barShown_)
            std::cerr << '\n';
        barShown_ = false;
        std::cerr << port_ << ": " << text << '\n' << std::flush;
    }

    std::mutex mutex_; // the engine's thread draws, the main thread says
    std::string port_;
    // Whether standard error is a terminal, settled once at construction.
    bool tty_;
    bool started_ = false;
    bool barShown_ = false;
    uint32_t lastTenth_ = 0;
    // Means something only once started_ is true.
    Clock::time_point start_;
    Clock::time_point drawn_;
};

// The "result" word of the JSON object, which scripts may compare, so the spellings should stay.
// The switch has no default, which lets the compiler warn about a new failure without a word.
const char* resultWord(const firmware::UploadStatus& s) {
    switch (s.failure) {
    case firmware::UploadFailure::none:
        return s.phase == firmware::UploadPhase::done ? "done" : "unfinished";
    case firmware::UploadFailure::fileRefused:
        return "file-refused";
    case firmware::UploadFailure::startNotSent:
        return "start-not-sent";
    case firmware::UploadFailure::loaderSilent:
        return "loader-silent";
    case firmware::UploadFailure::transferFailed:
        return "transfer-failed";
    case firmware::UploadFailure::portLost:
        return "port-lost";
    }
    return "unknown";
}

// Hands code back unchanged so that callers can return it directly. "ok" is taken from code rather
// than from the status, so the object and the exit status cannot disagree.
int finish(const FlashLine& line, const firmware::UploadStatus& s, double seconds, int code) {
    if (line.json) {
        std::ostringstream out;
        out << "{\"port\":" << jsonString(line.port) << ",\"file\":" << jsonString(line.file)
            << ",\"ok\":" << (code == 0 ? "true" : "false") << ",\"result\":\"" << resultWord(s)
            << "\",\"bytes\":" << s.totalBytes << ",\"ackedBytes\":" << s.ackedBytes
            << ",\"blocks\":" << s.blocksAcked << ",\"seconds\":" << seconds << "}\n";
        std::cout << out.str();
    }
    return code;
}

// Needs a loader whose port is already open, and blocks until the upload has ended. The listener
// is called from another thread, so progress must outlive the controller.
int upload(const FlashLine& line, firmware::LoaderStart& loader, Progress& progress) {
    firmware::UploadController controller(loader);
    controller.setListener(&progress);
    // The port closes before the controller goes, so that no event reaches it afterwards.
    struct ClosePort {
        engine::SerialCommandEngine& line;
        ~ClosePort() { line.closePort(); }
    } closePort{loader.line()};

    if (!controller.begin(line.file)) {
        // The exit status is 10 here whatever failure the status holds; the JSON result word tells
        // which one it was.
        const firmware::UploadStatus s = controller.status();
        progress.say("could not start the loader: the start command was not sent. Nothing was "
                     "changed; check the connection and try again.");
        return finish(line, s, 0.0, loaderNotStarted);
    }
    if (line.raw)
        progress.say("waiting up to " + std::to_string(line.waitSeconds) +
                     " s for the receiver to ask for data");
    else
        progress.say("loader start sent, waiting up to 10 s for the module's loader");
    // Both waits of the protocol (10 s for the loader, 5 s per answer) end it.
    while (!controller.waitUntilFinished(1h)) {
    }
    // Read after the wait, so these are the final figures. The time is taken before a message is
    // written.
    const firmware::UploadStatus s = controller.status();
    const double seconds = progress.seconds();
    switch (s.failure) {
    case firmware::UploadFailure::none: {
        char rate[64];
        // For 102400 bytes in 20 s this adds " in 20.0 s (5.0 KiB/s)".
        std::snprintf(rate, sizeof rate, " in %.1f s (%s/s)", seconds,
                      bytesText(seconds > 0 ? s.ackedBytes / seconds : 0).c_str());
        progress.say("firmware uploaded: " + std::to_string(s.ackedBytes) + " bytes in " +
                     std::to_string(s.blocksAcked) + " blocks" + rate +
                     (line.raw ? "" : "; the module now starts its new firmware"));
        return finish(line, s, seconds, 0);
    }
    case firmware::UploadFailure::loaderSilent:
        progress.say(
            line.raw
                ? "the receiver did not ask for data within " + std::to_string(line.waitSeconds) +
                      " s; nothing was sent. Start the receiver (it must ask with \"C\", "
                      "XMODEM with CRC) and try again."
                : "the module's loader did not answer within 10 s; nothing was sent and the "
                  "module keeps its firmware. Switch the module off and on, then try again.");
        // Shares status 10 with a start command that was not sent: in both cases no part of the
        // image went out.
        return finish(line, s, seconds, loaderNotStarted);
    // Kept apart from status 10 because the receiver may already hold part of the image. The
    // message counts acknowledged blocks, not sent ones.
    case firmware::UploadFailure::transferFailed:
        progress.say("the transfer failed after " + std::to_string(s.blocksAcked) + " of " +
                     std::to_string((s.totalBytes + 1023) / 1024) +
                     " blocks: the receiver rejected a block 11 times or stopped answering "
                     "for 5 s. " +
                     (line.raw ? std::string("The receiver holds an incomplete image.")
                               : std::string("The module's firmware is incomplete and it stays "
                                             "in its loader, so it is not usable until an "
                                             "upload succeeds.")) +
                     " Run flash again; a retry starts again at block 1.");
        return finish(line, s, seconds, transferFailed);
    // loaderReady separates a port lost during the wait, when nothing was sent, from one lost
    // during the transfer. Both give status 12.
    case firmware::UploadFailure::portLost:
        progress.say(
            std::string(portLostText) + "; " +
            (!s.loaderReady ? std::string("no block was sent.")
             : line.raw
                 ? "the receiver holds an incomplete image."
                 : "the upload stopped after " + std::to_string(s.blocksAcked) + " of " +
                       std::to_string((s.totalBytes + 1023) / 1024) +
                       " blocks, so the module stays in its loader and is not usable until an "
                       "upload succeeds.") +
            " Reconnect it and run flash again; a retry starts again at block 1.");
        return finish(line, s, seconds, status(ExitCode::portLost));
    // No message of their own here: they leave the switch and end with status 10, as would a
    // failure value that the switch does not list.
    case firmware::UploadFailure::fileRefused:
    case firmware::UploadFailure::startNotSent:
        break;
    }
    return finish(line, s, seconds, loaderNotStarted);
}

// To be called right after the failed open, while the engine still holds its result. Zero means
// that the open itself worked and a later step failed, so there is no error to explain; any other
// result is turned into the message and status of a PortProblem.
int openFailure(const std::string& port, const engine::SerialCommandEngine& engine,
                Progress& progress) {
    const int32_t result = engine.lastOpenResult();
    if (result == 0) {
        progress.say("the port opened but could not be set up");
        return status(ExitCode::portUnusable);
    }
    const PortProblem problem = explainOpenFailure(port, result);
    std::cerr << problem.message << '\n';
    return status(problem.code);
}

// Checks in the order file, library, port, and stops at the first that fails. progress is declared
// first so that it outlives the engines that report to it.
int flash(const FlashLine& line) {
    Progress progress(line.port);
    // Checked before the port opens: a refused file never reaches the module.
    firmware::FirmwareFile file;
    if (!file.load(line.file)) {
        std::string why = firmware::describe(file.problem());
        // Only an unreadable file has a system error worth adding. Error 0 is left out, since
        // strerror would describe it as success.
        if (file.problem() == firmware::FileProblem::unreadable && file.error() != 0)
            why += std::string(" (") + std::strerror(file.error()) + ")";
        progress.say(line.file + " is refused: " + why + ". Nothing was sent to the module.");
        // No controller has run yet, so the status is filled in by hand to let resultWord() give
        // "file-refused".
        firmware::UploadStatus s;
        s.phase = firmware::UploadPhase::failed;
        s.failure = firmware::UploadFailure::fileRefused;
        return finish(line, s, 0.0, fileRefused);
    }
    // Only the check needed this object; upload() passes the path to the controller, not the
    // loaded file.
    file.close();

    const auto folder = engine::programFolder();
    auto noLibrary = [&] {
        std::cerr << "The serial library " << folder.string() << '/'
                  << engine::SerialLibBinding::fileName
                  << " is missing or incomplete; reinstall quentacfg-cli with it.\n";
        return status(ExitCode::noLibrary);
    };
    // The wait is given in milliseconds: the default 60 s become 60000, and the limit of 3600 s
    // gives 3600000, well within 32 bits. The receiver is both the engine that opens the port and
    // the LoaderStart of the upload.
    if (line.raw) {
        firmware::ReceiverLine receiver(folder, static_cast<uint32_t>(line.waitSeconds) * 1000);
        if (!receiver.loadSerialLibrary())
            return noLibrary();
        receiver.setPortName(line.port);
        if (!receiver.openAt(line.baud))
            return openFailure(line.port, receiver, progress);
        return upload(line, receiver, progress);
    }
    engine::ModuleEngine engine(folder);
    if (!engine.loadSerialLibrary())
        return noLibrary();
    engine.setPortName(line.port);
    if (!engine.openForAtCommands())
        return openFailure(line.port, engine, progress);
    // Works on the engine above, so it is declared after it and goes before it.
    firmware::ModuleLoader loader(engine);
    const int code = upload(line, loader, progress);
    // Comes after upload(), which has closed the port by then; the code is kept in a variable to
    // make room for this step.
    engine.shutdown();
    return code;
}

} // namespace

// Settles bad words and help before the other runFlash() is called, so neither of them starts a
// trace.
int runFlash(int argc, char** argv) {
    FlashLine line;
    try {
        line = parse(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "quentacfg-cli flash: " << e.what()
                  << "\n(quentacfg-cli flash --help tells more)\n";
        return status(ExitCode::usage);
    }
    if (line.help) {
        std::cout << flashUsage;
        return status(ExitCode::ok);
    }
    return runFlash(line);
}

// The trace is shut down after flash() returns, when its engine and controller are gone and can
// add nothing more.
int runFlash(const FlashOptions& line) {
    startTrace(line.traceFile);
    const int code = flash(line);
    trace::shutdown();
    return code;
}

} // namespace cli
