/*
 * Uploads a firmware image into a module and reads back the version it then runs. Flash checks the
 * file, looks for the module in normal operation, then in its loader, then at power-on, and sends
 * the image through upload; readBack awaits the restart. The calling thread sleeps in waits_,
 * which engine events, upload progress and signals wake, and the result gathers in outcome_ for
 * the exit status, the JSON line and ModuleFlash's getters. runFlash is the command's entry, while
 * ModuleFlash serves a caller that has already identified the module on its own engine.
 */
#include "FlashCommand.h"

#include "CommandLine.h"
#include "ExitCode.h"
#include "FlashProgress.h"
#include "FlashWaits.h"
#include "Interruption.h"
#include "Json.h"
#include "Output.h"
#include "PortLostText.h"
#include "PortProblem.h"
#include "Printable.h"
#include "StartupText.h"
#include "engine/ModuleEngine.h"
#include "engine/ProgramFolder.h"
#include "firmware/ReceiverLine.h"
#include "firmware/UploadController.h"
#include "trace/Trace.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace cli {

namespace {

using namespace std::chrono_literals;
using flash::blockCount;
using flash::bytesText;
using flash::Clock;
using flash::Found;
using flash::Progress;
using flash::Seen;
using flash::Waits;

using FlashLine = FlashOptions;

// The table at the end repeats the values of FlashExit and ExitCode, and the text names limits
// used elsewhere in the code, so a change there has to be made here too.
constexpr const char* flashHelp = R"(
Uploads the firmware image FILE into a Quenta module. The module is found first, wherever it
is: running normally at 115200 baud, waiting in its loader after an upload that did not
finish, or switched on while quentacfg-cli waits (it offers its configuration mode only right
after power-on). A module that is not of the Quenta family is refused. Then its loader is
started ("at**flash"), the image goes over with XMODEM-1K, and once the module has restarted
its new firmware version is read back and printed.

The image must be 1 to 524288 bytes long and contain the marker "NwF@" (with --raw, any file
of that size goes); it is sent as it is, padded with 0xFF to whole blocks of 1024 bytes.

Progress goes to standard error: a bar on a terminal, plain lines otherwise.

Ctrl-C (or SIGTERM, or a closed terminal) stops the upload cleanly: the receiver is told to
stop with the protocol's abort (CAN CAN), the port is closed, and the module's state and what
to do next are said. A second Ctrl-C ends the program at once.

exit status:
  0  the firmware was uploaded and the module runs it (with --raw: the receiver took it)
  2  bad command line
  3  libserwire.so missing or incomplete beside the program
  4  the port is in use by another program
  5  no permission for the port (join the dialout group)
  6  no such port, or it cannot be opened
  7  no module was found within the wait (nothing was sent)
  8  the module is not of the Quenta family (nothing was sent)
  9  the file is not a firmware image (nothing was sent)
  10 the loader did not start or did not answer in time (the image was not sent)
  11 the transfer failed part way
  12 the port went away: the adapter was unplugged or the network port closed
  13 interrupted (Ctrl-C, SIGTERM or a closed terminal)
  14 the image was sent, but the module did not start up again in time to read its version
)";

// Unscoped, so that these convert to the int the methods return; the other statuses come from
// ExitCode through status(). The gap at 12 is the lost port of the help's table.
enum FlashExit : int {
    fileRefused = 9,
    loaderNotStarted = 10,
    transferFailed = 11,
    interrupted = 13,
    notBack = 14,
};

constexpr uint32_t workingBaud = 115200;
// A module that answers "AT" does so at once; twice, in case the first met leftover bytes.
constexpr uint32_t atTimeoutMs = 400;
// Two tries of 400 ms keep the probe of a silent port under about a second, which matters because
// a module may be switched on meanwhile.
constexpr int atTries = 2;
// A loader that waits for an image asks with "C" every half second.
constexpr uint32_t loaderAsksMs = 1500;
// DSR on for this long without a banner: the module was on before the port opened.
constexpr auto bannerWithin = 2s;
// The banner of a module switched on while the port listened at 115200 arrives as some 190
// NULs; a stray one or two are line noise.
constexpr uint64_t bannerAsNuls = 16;
constexpr auto progressEvery = 10s;
// Bounds the wait for the abort to go out after a cancel, so that a stuck line cannot hold the
// program for ever.
constexpr auto abortWait = 3s;
// The module restarts with its new firmware within seconds of the last block.
constexpr int restartWaitSeconds = 30;

// The word for scripts when outcome_.result was left empty. "unfinished" covers a status without a
// failure that never reached the done phase, such as that of a run that ended before its upload.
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
    case firmware::UploadFailure::cancelled:
        return "interrupted";
    }
    return "unknown";
}

// How the receiver was reached, for what is said about it.
enum class Target {
    moduleLoader,  // started with "at**flash" from normal operation
    waitingLoader, // found asking for an image
    raw,           // any XMODEM receiver
};

// The run's outcome, said as JSON at the end when asked for.
struct Outcome {
    int code = 0;
    std::string result; // empty: the upload's own word
    firmware::UploadStatus upload;
    double seconds = 0.0;
    std::string typeName;
    std::string before;  // the firmware version found before the upload
    std::string after;   // and after it
    std::string message; // said apart from the progress, such as why the port did not open
};

// One run on one port. line_ is a reference, so the options must outlive the object, and progress_
// is built from waits_, so waits_ has to stay declared before it.
class Flash {
public:
    explicit Flash(const FlashLine& line, Progress::Sink sink = {})
        : line_(line), progress_(line.port, waits_, std::move(sink)) {}

    Waits& waits() { return waits_; }
    Progress& progress() { return progress_; }

    // The JSON line is printed last, when the code is known and the last progress message can
    // serve as its message.
    int run() {
        const int code = flash();
        outcome_.code = code;
        if (line_.json)
            printJson();
        return code;
    }

    // The module identified on engine, in its configuration mode: its loader started, the
    // image sent, its restart awaited and its new version read.
    int flashIdentified(engine::ModuleEngine& engine, engine::DeviceType type);
    const Outcome& outcome() const { return outcome_; }

private:
    int flash();
    // --raw serves any receiver, so any file up to the size limit goes.
    firmware::FirmwareFile::Accept accepted() const {
        return line_.raw ? firmware::FirmwareFile::Accept::anyFile
                         : firmware::FirmwareFile::Accept::moduleImage;
    }
    int flashModule(const std::filesystem::path& folder);
    int upload(firmware::LoaderStart& loader, Target target, bool& reached);
    int readBack(engine::ModuleEngine& engine);
    // Waits for the module's power-on banner and its identification.
    // restarting: after an upload, when the module restarts by itself.
    // onBefore: DSR as it was before the user was told to switch the module on, read before
    // that is said, so that a power-on right after it is news however late the wait begins.
    Seen awaitModule(engine::ModuleEngine& engine, int seconds, bool restarting, bool onBefore);
    // The module answers AT commands at 115200 baud: its type and firmware are asked there.
    std::optional<int> askRunning(engine::ModuleEngine& engine, bool& running);
    int notFound(const Seen& seen, int seconds);
    // The module was switched on while the port was at 115200 baud for a probe: its banner went
    // by as NULs, and its configuration mode is still open.
    static bool startedUnheard(const engine::SerialCommandEngine& probe) {
        // A stray NUL or two stays below the limit of 16, while a banner of some 190 passes it
        // even if part of it was missed.
        return probe.nulBytesSinceOpen() >= bannerAsNuls;
    }
    int openFailure(const engine::SerialCommandEngine& engine);
    int noLibrary(const std::filesystem::path& folder);
    int interruptedBeforeSending();
    bool interruptedNow() { return waits_.now().signal != 0; }
    std::string interruptedText(const firmware::UploadStatus& s, Target target) const;
    void printJson() const;

    const FlashLine& line_;
    Waits waits_;
    Progress progress_;
    Outcome outcome_;
};

int Flash::noLibrary(const std::filesystem::path& folder) {
    errLine("The serial library " + folder.string() + '/' + engine::SerialLibBinding::fileName +
            " is missing or incomplete; reinstall quentacfg-cli with it.");
    outcome_.message = "the serial library is missing or incomplete";
    outcome_.result = "no-library";
    return status(ExitCode::noLibrary);
}

int Flash::openFailure(const engine::SerialCommandEngine& engine) {
    outcome_.result = "port-unusable";
    const int32_t result = engine.lastOpenResult();
    // A result of 0 means the open itself succeeded and a later step of setting up the port
    // failed, so there is no system error to explain.
    if (result == 0) {
        progress_.say("the port opened but could not be set up");
        return status(ExitCode::portUnusable);
    }
    const PortProblem problem = explainOpenFailure(line_.port, result);
    errLine(problem.message);
    outcome_.message = problem.message;
    return status(problem.code);
}

int Flash::interruptedBeforeSending() {
    progress_.say("interrupted: nothing was sent to the module.");
    outcome_.result = "interrupted";
    return interrupted;
}

int Flash::flash() {
    // Checked before the port opens: a refused file never reaches the module.
    firmware::FirmwareFile file;
    // This load is a check alone: the file is closed again below, and the upload opens it by name
    // when it begins.
    if (!file.load(line_.file, accepted())) {
        std::string why = firmware::describe(file.problem());
        if (file.problem() == firmware::FileProblem::unreadable && file.error() != 0)
            why += std::string(" (") + std::strerror(file.error()) + ")";
        progress_.say(line_.file + " is refused: " + why + ". Nothing was sent to the module.");
        // Set by hand because no upload ran; resultWord then gives "file-refused" as it would for
        // one.
        outcome_.upload.phase = firmware::UploadPhase::failed;
        outcome_.upload.failure = firmware::UploadFailure::fileRefused;
        return fileRefused;
    }
    file.close();
    if (interruptedNow())
        return interruptedBeforeSending();

    const auto folder = engine::programFolder();
    if (!line_.raw)
        return flashModule(folder);
    // A receiver with --raw is taken as it is: no search, no start command and no version read
    // back, just a wait for it to ask for data. The wait is passed in milliseconds, 60 s as 60000.
    firmware::ReceiverLine receiver(folder, static_cast<uint32_t>(line_.waitSeconds) * 1000);
    if (!receiver.loadSerialLibrary())
        return noLibrary(folder);
    receiver.setPortName(line_.port);
    if (!receiver.openAt(line_.baud))
        return openFailure(receiver);
    bool reached = false;
    return upload(receiver, Target::raw, reached);
}

// Has three ends. A status means that something answered but cannot be flashed, and the run stops.
// No status with running true means a supported module; no status with running false means silence
// or an interruption, and the caller looks further.
std::optional<int> Flash::askRunning(engine::ModuleEngine& engine, bool& running) {
    running = false;
    std::string answer;
    bool answered = false;
    for (int i = 0; i < atTries && !answered && !interruptedNow(); ++i)
        answered = engine.query("", answer, 0, atTimeoutMs) == 1;
    if (!answered)
        return std::nullopt;
    const std::string identification = engine.parameters().getInfo();
    // Asked right after getInfo, before another exchange replaces it. It tells a module that gave
    // an unknown identification from one that gave none, which changes the message but not the
    // refusal.
    const bool told = engine.lastExchangeEnd() == engine::ExchangeEnd::success;
    const engine::DeviceType type =
        told ? engine::deviceTypeOf(identification) : engine::DeviceType::unsupported;
    if (type == engine::DeviceType::unsupported) {
        progress_.say(told ? "the module on the port is not supported; it identifies itself as \"" +
                                 printable(identification) + "\". Nothing was sent."
                           : "something on the port answers AT commands at 115200 baud but does "
                             "not identify itself, so it is no Quenta module. Nothing was sent.");
        outcome_.result = "unsupported";
        return status(ExitCode::unsupported);
    }
    running = true;
    outcome_.typeName = engine::deviceTypeName(type);
    // Read now because the loader cannot be asked for it later; readBack names it beside the new
    // version.
    outcome_.before = engine.parameters().getInfo99();
    progress_.say("found a " + outcome_.typeName +
                  " in normal operation at 115200 baud, firmware " + printable(outcome_.before));
    return std::nullopt;
}

// Returns on a signal, on a find of any kind or at the deadline, the last with found still at
// waiting, so callers check signal first and then found. In between it tells the user of power
// changes and of the time left.
Seen Flash::awaitModule(engine::ModuleEngine& engine, int seconds, bool restarting, bool onBefore) {
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(seconds);
    auto nextProgress = started + progressEvery;
    uint64_t heard = 0;
    // DSR that was on before the wait began is no news; a module restarting after its upload
    // keeps it on while its banner is still to come.
    bool toldOn = onBefore;
    bool toldAlreadyOn = restarting;
    for (;;) {
        Seen seen = waits_.now();
        // Counted from the later of the two moments: DSR that had been on for a minute still gets
        // the full 2 s from the start of the wait.
        const auto bannerDue = std::max(seen.dsrSince, started) + bannerWithin;
        auto wake = std::min(deadline, nextProgress);
        // The banner's due time shortens the sleep only while its hint may still be given;
        // afterwards it lies in the past and would turn the loop into a busy one.
        if (seen.dsrOn && !toldAlreadyOn)
            wake = std::min(wake, bannerDue);
        // Comparing the change counter with the last one handled catches a change that came
        // between two waits, which a plain notification would lose.
        seen = waits_.wait(wake, [&](const Seen& s) { return s.changes != heard; });
        heard = seen.changes;
        // Told before what ends the wait: on a busy machine the power and the module found
        // may come in one wake.
        if (!seen.dsrOn) {
            // Power off arms the message again, so a module switched off and on is announced anew.
            // toldAlreadyOn is not reset, so that hint is given at most once per wait.
            toldOn = false;
        } else if (!toldOn) {
            toldOn = true;
            progress_.say("the module is switched on, waiting for it to start up");
        }
        if (seen.signal != 0 || seen.found != Found::waiting)
            return seen;
        // The engine's state is looked at too: once it has left initialization, the start-up is
        // under way and advice to switch the module off would spoil it.
        const auto now = Clock::now();
        // No banner came with DSR: the module was on before, past the moment it offers its
        // configuration mode.
        if (seen.dsrOn && !toldAlreadyOn &&
            now >= std::max(seen.dsrSince, started) + bannerWithin &&
            engine.state() == engine::EngineState::beStateInitialization) {
            toldAlreadyOn = true;
            // Rounded up, so that 0.4 s left reads as 1 s and not as 0.
            const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now);
            progress_.say("the module is switched on (DSR) but sent no start-up banner: it was on "
                          "before and answers neither at 115200 baud nor from its loader, so it "
                          "can be found only as it starts. Switch it off and on again now (still "
                          "waiting " +
                          std::to_string(left.count()) + " s).");
        }
        if (now >= deadline)
            return seen;
        if (now >= nextProgress) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now);
            // Counted from now rather than from the missed moment, so a late wake gives one
            // message and not a burst of them.
            nextProgress = now + progressEvery;
            progress_.say("still waiting for the module (" + std::to_string(left.count()) +
                          " s left)");
        }
    }
}

// Turns the end of a search without a module into a message, a result word and a status. It is
// called before anything was sent, which is why its messages can say so.
int Flash::notFound(const Seen& seen, int seconds) {
    switch (seen.found) {
    case Found::unsupported:
        progress_.say("this module is not supported; it identifies itself as \"" +
                      printable(seen.identification) + "\". Nothing was sent.");
        outcome_.result = "unsupported";
        return status(ExitCode::unsupported);
    case Found::startupFailed:
        progress_.say(startupText(seen.why) +
                      " Nothing was sent. Switch the module off and on again, then run flash "
                      "again.");
        outcome_.result = "no-module";
        return status(ExitCode::noModule);
    case Found::portLost:
        progress_.say(std::string(portLostText) + "; nothing was sent.");
        outcome_.result = "port-lost";
        return status(ExitCode::portLost);
    // waiting is the deadline passing; the text below then depends on DSR, which tells a module
    // that is on but silent from none at all.
    case Found::identified:
    case Found::waiting:
        break;
    }
    const std::string within = " within " + std::to_string(seconds) + " s";
    if (seen.dsrOn)
        progress_.say("the module is switched on but did not start up" + within +
                      ", so nothing was sent. It offers its configuration mode only right after "
                      "power-on: switch it off and on again while flash waits.");
    else
        progress_.say("no module was found" + within +
                      ", so nothing was sent. Check that it is connected to this port; a module "
                      "that was on already must be switched off and on while flash waits.");
    outcome_.result = "no-module";
    return status(ExitCode::noModule);
}

// Tries the places where a module can be, quickest first: normal operation, the loader, then a
// power-on within the wait. The probes share one port, so each has to close it before the next
// opens it. A module switched on during a probe is noticed by the NULs its banner left and is
// taken up in the third step.
int Flash::flashModule(const std::filesystem::path& folder) {
    engine::ModuleEngine engine(folder);
    // Set before the port opens, so that no event of the engine goes unheard.
    engine.setListener(&waits_);
    engine.setReportInactive(true);
    if (!engine.loadSerialLibrary())
        return noLibrary(folder);
    engine.setPortName(line_.port);

    // Where it may run already: normal operation at the working rate.
    if (!engine.openForAtCommands())
        return openFailure(engine);
    bool running = false;
    if (const auto refused = askRunning(engine, running))
        return *refused;
    if (running) {
        firmware::ModuleLoader loader(engine);
        bool reached = false;
        const int code = upload(loader, Target::moduleLoader, reached);
        // The new version is read only after a complete upload; a failed one returns its own
        // status.
        return code != 0 ? code : readBack(engine);
    }
    bool started = startedUnheard(engine);
    // The loader probe below opens the same port through an object of its own.
    engine.closePort();
    if (interruptedNow())
        return interruptedBeforeSending();

    // Or in its loader, still waiting for an image after an upload that did not finish.
    if (!started) {
        // 1500 ms is time for about three of the loader's half-second requests, so one lost
        // request does not hide it.
        firmware::ReceiverLine waiting(folder, loaderAsksMs);
        if (!waiting.loadSerialLibrary())
            return noLibrary(folder);
        waiting.setPortName(line_.port);
        if (!waiting.openAt(workingBaud))
            return openFailure(waiting);
        progress_.setReadyNote("the module's loader is waiting for an image (an earlier upload "
                               "did not finish); its type cannot be asked there");
        bool reached = false;
        const int code = upload(waiting, Target::waitingLoader, reached);
        // Cleared because a later upload in this run may go to a module found at power-on, for
        // which the note would be wrong.
        progress_.setReadyNote({});
        // Silence only means that no loader waits there.
        if (reached || code != loaderNotStarted)
            return code != 0 ? code : readBack(engine);
        // The probe may have covered the moment of power-on, so its line is asked as well before
        // the choice of how to open.
        started = startedUnheard(waiting);
    }

    // Or switched on from now on (or just now, during a probe): its banner at 9600 baud, or
    // the one that went by, starts the identification.
    waits_.newSearch();
    // A banner that has gone by does not come again, so a started module is opened for
    // identification at once; the other way waits for a banner still to come.
    if (!(started ? engine.openForStartedModule() : engine.openForDetection()))
        return openFailure(engine);
    const bool onBefore = waits_.now().dsrOn;
    if (started)
        progress_.say("the module has just been switched on; waiting up to " +
                      std::to_string(line_.waitSeconds) + " s for it to start up");
    else
        progress_.say("waiting up to " + std::to_string(line_.waitSeconds) +
                      " s for the module: switch it on now");
    const Seen seen = awaitModule(engine, line_.waitSeconds, false, onBefore);
    // A signal is looked at before the find: even if the module was identified in the same wake,
    // the user's wish to stop wins, and nothing has been sent yet.
    if (seen.signal != 0)
        return interruptedBeforeSending();
    if (seen.found != Found::identified)
        return notFound(seen, line_.waitSeconds);
    return flashIdentified(engine, seen.type);
}

// Shared by the power-on search and ModuleFlash. The engine must be in the identified module's
// configuration mode, since the version is asked there before the loader is started.
int Flash::flashIdentified(engine::ModuleEngine& engine, engine::DeviceType type) {
    outcome_.typeName = engine::deviceTypeName(type);
    outcome_.before = engine.parameters().getInfo99();
    progress_.say("identified a " + outcome_.typeName + ", firmware " + printable(outcome_.before));
    // The last point at which stopping leaves the module untouched; after the upload begins, the
    // start command may have gone out.
    if (interruptedNow())
        return interruptedBeforeSending();
    firmware::ModuleLoader loader(engine);
    bool reached = false;
    const int code = upload(loader, Target::moduleLoader, reached);
    return code != 0 ? code : readBack(engine);
}

// Called once the image is complete, so none of its failures means a failed transfer: the messages
// say that the image was sent and that only the version is unknown. It returns 0 just when the
// module is identified again and tells its version.
int Flash::readBack(engine::ModuleEngine& engine) {
    if (engine.isPortOpen())
        engine.closePort();
    waits_.newSearch();
    // The user's wait can lengthen the 30 s but not shorten them: 10 gives 30, and 60 gives 60.
    const int seconds = std::max(restartWaitSeconds, line_.waitSeconds);
    auto unconfirmed = [&](const std::string& why) {
        progress_.say("the image was sent completely, but " + why +
                      ", so its new firmware version is not known. Switch the module off and "
                      "on, then run quentacfg-cli identify to see it.");
        outcome_.result = "not-back";
        return notBack;
    };
    if (!engine.openForDetection())
        return unconfirmed("the port could not be opened again");
    const bool onBefore = waits_.now().dsrOn;
    progress_.say("waiting up to " + std::to_string(seconds) +
                  " s for the module to start its new firmware");
    // With restarting true the advice to switch the module off and on is held back, because DSR
    // without a banner is normal here and a power cut could disturb the new start.
    const Seen seen = awaitModule(engine, seconds, true, onBefore);
    if (seen.signal != 0) {
        progress_.say("interrupted while the module restarted: the image had been sent "
                      "completely. Run quentacfg-cli identify to see its firmware version.");
        outcome_.result = "interrupted";
        return interrupted;
    }
    switch (seen.found) {
    case Found::identified:
        outcome_.after = engine.parameters().getInfo99();
        // An identified module may still fail to answer this one question, and an empty or partial
        // text must not be printed as its version.
        if (engine.lastExchangeEnd() != engine::ExchangeEnd::success)
            return unconfirmed("the module did not tell its version");
        // The earlier version is empty when the module was found waiting in its loader, and is
        // then left out.
        progress_.say("the module runs firmware " + printable(outcome_.after) +
                      (outcome_.before.empty() ? std::string()
                                               : " (it had " + printable(outcome_.before) + ")"));
        return 0;
    case Found::unsupported:
        return unconfirmed("the module now identifies itself as \"" +
                           printable(seen.identification) + "\"");
    case Found::startupFailed:
        // Drops the last character, the full stop of the sentence, because the message goes on
        // with a comma. A start-up text must therefore keep ending in one.
        return unconfirmed(startupText(seen.why).substr(0, startupText(seen.why).size() - 1));
    case Found::portLost:
        progress_.say(std::string(portLostText) +
                      " after the image had been sent completely. Reconnect it and run "
                      "quentacfg-cli identify to see its firmware version.");
        outcome_.result = "port-lost";
        return status(ExitCode::portLost);
    case Found::waiting:
        break;
    }
    return unconfirmed("the module did not start up again within " + std::to_string(seconds) +
                       " s");
}

// What can be promised depends on how far the upload came: before the loader asked for data no
// block has gone, but a module that got the start command may already have left normal operation;
// after that the image may be partly written.
std::string Flash::interruptedText(const firmware::UploadStatus& s, Target target) const {
    const std::string abort = s.abortSent ? "the receiver was told to stop (CAN CAN)"
                                          : "the stop signal (CAN CAN) could not be sent";
    const std::string again = " Run flash again; if it does not find the module, switch the "
                              "module off and on, then run flash again.";
    if (!s.loaderReady) {
        if (target == Target::moduleLoader)
            return "interrupted while the module's loader was starting: no block was sent, and " +
                   abort +
                   ". The module may be waiting in its loader or restarting with its "
                   "firmware." +
                   again;
        return "interrupted before the receiver asked for data: nothing was sent.";
    }
    const std::string where = "interrupted after " + std::to_string(s.blocksAcked) + " of " +
                              std::to_string(blockCount(s)) +
                              " blocks: the upload was stopped and " + abort + ".";
    if (target == Target::raw)
        return where + " The receiver holds an incomplete image; run flash again to send it whole.";
    return where + " It is not known whether the module's firmware is now incomplete or " +
           "unchanged; the module may stay in its loader until an upload succeeds." + again;
}

// Runs one upload from start command to outcome and says how it ended. reached tells the caller
// whether this was the right place: for a waiting loader it is true only once that asked for data,
// and for the other targets as soon as the start succeeded. With reached false and
// loaderNotStarted, flashModule goes on searching.
int Flash::upload(firmware::LoaderStart& loader, Target target, bool& reached) {
    reached = false;
    // Started afresh before the controller can report, since an earlier probe in this run may have
    // used the same progress.
    progress_.restart();
    firmware::UploadController controller(loader);
    controller.setListener(&progress_);
    // The port closes before the controller goes, so that no event reaches it afterwards.
    struct ClosePort {
        // Locals are destroyed in reverse order, so this guard has to stay declared after
        // controller; it closes the port on each return below.
        engine::SerialCommandEngine& line;
        ~ClosePort() {
            if (line.isPortOpen())
                line.closePort();
        }
    } closePort{loader.line()};

    if (!controller.begin(line_.file, accepted())) {
        // Taken over before returning, so that the JSON result names the controller's own failure.
        outcome_.upload = controller.status();
        progress_.say("could not start the loader: the start command was not sent. Nothing was "
                      "changed; check the connection and try again.");
        return loaderNotStarted;
    }
    if (target == Target::raw)
        progress_.say("waiting up to " + std::to_string(line_.waitSeconds) +
                      " s for the receiver to ask for data");
    else if (target == Target::moduleLoader)
        progress_.say("loader start sent, waiting up to 10 s for the module's loader");
    // The protocol's own waits (10 s for the loader, 5 s per answer) end it, or a signal does.
    Seen seen = waits_.wait(Clock::now() + 24h, [](const Seen& s) { return s.upload.finished(); });
    if (!seen.upload.finished()) {
        // Reached when a signal ended the wait. The cancel does not finish at once: the second
        // wait gives the abort up to 3 s to go out, and also ends if the upload had failed in
        // another way before the cancel took hold.
        controller.cancel();
        seen = waits_.wait(
            Clock::now() + abortWait,
            [](const Seen& s) {
                return s.upload.abortEnded ||
                       s.upload.failure != firmware::UploadFailure::cancelled;
            },
            true);
    }
    // Read from the controller after the waits, so that it includes how the abort ended, which
    // interruptedText reports.
    firmware::UploadStatus s = controller.status();
    outcome_.upload = s;
    outcome_.seconds = progress_.seconds();
    reached = s.loaderReady || target != Target::waitingLoader;
    const double seconds = outcome_.seconds;
    switch (s.failure) {
    case firmware::UploadFailure::none: {
        char rate[64];
        // An upload too short to measure gives a rate of 0 instead of a division by zero.
        std::snprintf(rate, sizeof rate, " in %.1f s (%s/s)", seconds,
                      bytesText(seconds > 0 ? s.ackedBytes / seconds : 0).c_str());
        progress_.say("firmware uploaded: " + std::to_string(s.ackedBytes) + " bytes in " +
                      std::to_string(s.blocksAcked) + " blocks" + rate +
                      (target == Target::raw ? "" : "; the module now starts its new firmware"));
        return 0;
    }
    case firmware::UploadFailure::cancelled:
        // A probe for a waiting loader sends no start command, so without a request from it the
        // module has received nothing.
        if (target == Target::waitingLoader && !s.loaderReady)
            return interruptedBeforeSending();
        progress_.say(interruptedText(s, target));
        outcome_.result = "interrupted";
        return interrupted;
    case firmware::UploadFailure::loaderSilent:
        // Returns without a message, since silence here is the usual case and the search goes on.
        if (target == Target::waitingLoader)
            return loaderNotStarted; // nobody waits there: look further
        progress_.say(
            target == Target::raw
                ? "the receiver did not ask for data within " + std::to_string(line_.waitSeconds) +
                      " s; nothing was sent. Start the receiver (it must ask with \"C\", "
                      "XMODEM with CRC) and try again."
                : "the module's loader did not answer within 10 s; nothing was sent, but the "
                  "module was told to start its loader and may wait in it. Switch the module "
                  "off and on, then run flash again.");
        return loaderNotStarted;
    // blocksAcked counts what the receiver confirmed, so the block in doubt is not included: a
    // full image of 524288 bytes has 512 blocks, and a failure on the last one reads "after 511 of
    // 512".
    case firmware::UploadFailure::transferFailed:
        progress_.say("the transfer failed after " + std::to_string(s.blocksAcked) + " of " +
                      std::to_string(blockCount(s)) +
                      " blocks: the receiver rejected a block 11 times or stopped answering "
                      "for 5 s. " +
                      (target == Target::raw
                           ? std::string("The receiver holds an incomplete image.")
                           : std::string("The module's firmware may be incomplete, and the "
                                         "module may stay in its loader: it is not usable "
                                         "until an upload succeeds.")) +
                      " Run flash again (a retry starts again at block 1); if it does not find "
                      "the module, switch the module off and on, then run flash again.");
        return transferFailed;
    case firmware::UploadFailure::portLost:
        // Without a request for data the receiver holds nothing of the image; afterwards a module
        // may be left with part of it, so the text differs.
        progress_.say(
            std::string(portLostText) + "; " +
            (!s.loaderReady ? std::string("no block was sent.")
             : target == Target::raw
                 ? "the receiver holds an incomplete image."
                 : "the upload stopped after " + std::to_string(s.blocksAcked) + " of " +
                       std::to_string(blockCount(s)) +
                       " blocks, so the module may stay in its loader and is not usable until "
                       "an upload succeeds.") +
            " Reconnect it and run flash again; a retry starts again at block 1.");
        return status(ExitCode::portLost);
    case firmware::UploadFailure::fileRefused:
    case firmware::UploadFailure::startNotSent:
        break;
    }
    return loaderNotStarted;
}

// Prints one JSON object for success and failure alike. Versions and type are left out when
// unknown, and reason and message appear on failure only. Port, file and texts pass through
// utf8Text because JSON strings must be UTF-8, which file names need not be.
void Flash::printJson() const {
    const firmware::UploadStatus& s = outcome_.upload;
    // A word set by the run goes before the upload's own: after a good upload with no restart the
    // upload says "done" but the run "not-back".
    const std::string result = outcome_.result.empty() ? resultWord(s) : outcome_.result;
    Json out{{"port", utf8Text(line_.port)}, {"file", utf8Text(line_.file)},
             {"ok", outcome_.code == 0},     {"result", result},
             {"bytes", s.totalBytes},        {"ackedBytes", s.ackedBytes},
             {"blocks", s.blocksAcked},      {"seconds", outcome_.seconds},
             {"rc", outcome_.code}};
    if (!outcome_.typeName.empty())
        out["typeName"] = utf8Text(outcome_.typeName);
    if (!outcome_.before.empty())
        out["firmwareBefore"] = utf8Text(outcome_.before);
    if (!outcome_.after.empty())
        out["firmware"] = utf8Text(outcome_.after);
    if (outcome_.code != 0) {
        out["reason"] = result;
        out["message"] =
            utf8Text(outcome_.message.empty() ? progress_.lastSaid() : outcome_.message);
    }
    outLine(jsonLine(out));
}

} // namespace

// The order matters: flash must exist before the handler that refers to it, and the handler before
// run, which blocks until the outcome. The trace is shut down once run has returned, so it covers
// the whole of it.
int runFlash(const FlashOptions& line) {
    Flash flash(line);
    // Before any other thread starts (the trace's too), so that the signals reach only its own.
    Interruption interruption([&](int signal, int count) {
        if (count > 1) {
            // Asked twice: the program ends now, whatever the line is in the middle of.
            const std::string text = line.port + ": stopped at once; the module may be left in "
                                                 "its loader. Switch it off and on, then run "
                                                 "flash again.\n";
            // A direct write and _exit skip buffered streams and destructors, which might wait for
            // the very thread that is stuck.
            [[maybe_unused]] const ssize_t n = ::write(2, text.data(), text.size());
            ::_exit(interrupted);
        }
        // Said before the waiting thread is woken, so that "stopping" stands ahead of the outcome
        // in the output.
        flash.progress().say(std::string("stopping (") + signalName(signal) + ")");
        flash.waits().interrupted(signal);
    });
    startTrace(line.traceFile);
    const int code = flash.run();
    trace::shutdown();
    return code;
}

struct ModuleFlash::Impl {
    Impl(FlashOptions o, Progress::Sink sink)
        : options(std::move(o)), flash(options, std::move(sink)) {}
    // Flash keeps a reference to these options, so they must be declared before it and must not
    // move; holding Impl by pointer keeps their address fixed.
    FlashOptions options;
    Flash flash;
};

ModuleFlash::ModuleFlash(FlashOptions options, std::function<void(const std::string&)> say)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(say))) {}

ModuleFlash::~ModuleFlash() = default;

// Borrows the caller's engine: its events go to this run's waits during the flash and back to
// owner afterwards, with inactivity reports switched off whatever they were before. The engine
// must already have identified the module as type.
int ModuleFlash::run(engine::ModuleEngine& engine, engine::EngineListener& owner,
                     engine::DeviceType type) {
    engine.setListener(&impl_->flash.waits());
    engine.setReportInactive(true);
    const int code = impl_->flash.flashIdentified(engine, type);
    engine.setReportInactive(false);
    engine.setListener(&owner);
    return code;
}

// Does what a first Ctrl-C does in the command, but without a message: the wait in run ends, and
// the upload is cancelled if one is under way.
void ModuleFlash::interrupt(int signal) {
    impl_->flash.waits().interrupted(signal);
}

// Empty while no version has been read.
std::string ModuleFlash::before() const {
    return impl_->flash.outcome().before;
}

std::string ModuleFlash::after() const {
    return impl_->flash.outcome().after;
}

// Chooses the word as printJson does, so both ways of running a flash report the same reasons.
std::string ModuleFlash::reason() const {
    const Outcome& o = impl_->flash.outcome();
    return o.result.empty() ? resultWord(o.upload) : o.result;
}

// Falls back to the last progress message, which on failure is the one that explains it.
std::string ModuleFlash::message() const {
    const Outcome& o = impl_->flash.outcome();
    return o.message.empty() ? impl_->flash.progress().lastSaid() : o.message;
}

const char* flashHelpText() {
    return flashHelp;
}

} // namespace cli
