/*
 * Runs a whole batch: it checks what can be checked beforehand, starts one worker per port, waits
 * for them all and gives the totals. In runBatch the recipe, image, ports, report and log folder
 * come first, and a problem with any of them ends the run as a UsageError before a worker starts.
 * The workers share one BatchRun with its counters and stopping level. Signals raise that level
 * and are passed on to each worker, while toldHook carries the end of each --on-module command to
 * the output and the log.
 */
#include "BatchCommand.h"

#include "ActivityLog.h"
#include "BatchOutput.h"
#include "BatchPorts.h"
#include "BatchReport.h"
#include "BatchWorker.h"
#include "CommandLine.h"
#include "ExitCode.h"
#include "Interruption.h"
#include "Json.h"
#include "ModuleHook.h"
#include "Output.h"
#include "Printable.h"
#include "Recipe.h"
#include "StationLogs.h"
#include "engine/ProgramFolder.h"
#include "engine/SerialLibBinding.h"
#include "firmware/FirmwareFile.h"
#include "trace/Trace.h"

#include <cstring>
#include <memory>
#include <unistd.h>

namespace cli {

namespace {

// A raw string: line breaks and indentation reach the user as they stand, and quotes and
// backslashes need no escape. A closing parenthesis directly followed by a double quote would end
// it. The exit statuses listed at its end have to stay in step with what runBatch returns.
constexpr const char* batchHelp = R"(
Sets up every module on the given ports the same way, one worker per port, all at once: each
worker waits for its module to be switched on, identifies it, uploads the recipe's firmware
when the module answers an older version, writes the recipe's settings, reads every written
value back and appends the module's record to the report. With --loop the worker then waits
for the next module on its port (the operator swaps them) as long as each one takes, until
Ctrl-C (the recipe's wait is for runs without --loop).

PORT,... are COM names (COM5), device paths (/dev/ttyUSB0) or network ports
(rfc2217://host:port, such as ser2net serves), separated by commas; without --ports the
environment variable QUENTACFG_PORT names them the same way. A port that is not there is
refused before any port opens, and so is one device named twice (COM5 and the device path
the port map gives it, or two links to one device).

With --loop a station lives for the shift: when its port goes away (an adapter pulled, a
port server restarted) or is not there yet at the start, the worker says so once, tries to
open it again every 0.2 s at first and every 2 s later, and when it is back waits for the
next module as before. Without --loop a lost port fails its module alone.

The recipe (TOML):

  # Line 4: QuentaX modules, firmware 4.30, 115200 baud with hardware flow control
  [firmware]            # optional: without it no module is flashed
  image = "qx-430.bin"  # relative to this file's folder; see "A firmware image" below
  version = "4.30"      # as the module's i99 answers; a module already on it is not flashed
  types = ["QuentaX"]   # the module types the image is for (QuentaX, QuentaM, QuentaK2, Quenta)
  downgrade = false     # true: a module on a newer version is flashed too

  [serial]              # any of set's serial words; values as set takes them
  br = 115200           # integers or strings, br as code (8) or rate (115200)
  flc = 3

  [bluetooth]
  name = "Line4-{n}"    # {n} the module's number, {address} the last 6 hex digits of its address
  bpsm = 1              # also brad, brestr

  [pin]                 # optional: without it the PIN is left as it is
  old = "7294"          # the PIN the modules come with (the factory's)
  new = "random"        # or four digits; random draws one per module from the system
  record = true         # write the new PIN into the report (default false; random needs
                        # it: record = false keeps random PINs out on purpose, with a warning)

  [module]
  wait = 60             # seconds a worker waits for each module to be switched on

A module of a type the image is not for fails at identify (wrong-type), and one on a newer
version than the image's at flash (newer-firmware), unless downgrade = true; either is left
as it came, nothing sent to it. Versions compare by their numbers, part by part: 4.10 is
newer than 4.9, 5.02 newer than 4.30.

A module's number {n} is handed out once it is identified, one above the highest number the
report holds (its journal lines too): the first module of a run into a report numbered up to
40 is number 41, whatever failed without a module. --first-number N starts a new report (or
one without numbers) at N; it is refused for a report that numbered modules already. The
words are checked as set checks them, before any port opens. The PIN can be written but never
read back: the record says the module took it. A PIN is never printed, and goes into the
report only with record = true; the one exception is a module a stopped run left
unfinished, whose PIN the report's journal line holds (see below).

A module whose address the report holds as done (put back on the jig, or on another station)
is not written again: its words and firmware are read back against its record and it is
recorded as "already done" under its number (or failed at verify, reason
"differs-from-record", when it reads back otherwise). --redo writes it again, under its
number, its recorded PIN taken as its old one.

A run:

  $ quentacfg-cli batch --recipe line4.toml --ports COM5,COM6,rfc2217://st2:4001 \
        --report line4.jsonl
  COM5: waiting up to 60 s for the module: switch it on now
  ...
  COM5: module 41: address 0012F3C0DE01, firmware 4.21
  COM5: the loader is ready; sending 524288 bytes in 512 blocks
  ...
  COM5: writing bname=Line4-41 bpsm=1 pin=**** br=8 flc=3
  COM5: done: module 41 written and verified
  ...
  3 done, 0 failed, 0 interrupted

Every event is a line with its port first. On a terminal the station view stays below
them, redrawn in place: a line of totals, then a line per station with its port (network
ports as host:port, long names by their end), its step ("waiting", "flash", "write",
"verify", "no port", "ended"), the module on it (#number, the last 6 hex digits of its
address, its name) and how the last module ended: PASS or FAIL (STOP when interrupted) with
its number, name, step and reason; a failure stays there until the station's next module
ends. The view fits the terminal's width (80 columns for 8 stations) and is in colour unless
NO_COLOR is set or TERM is dumb (a dumb terminal gets the event lines alone); --bell rings
the terminal's bell when a module fails. --json gives every event as a JSON object on
standard output as well: "event" is "start", "say" (port, text), "step" (port, step),
"module" (the module's record, without the PIN), "onModule" (port, number, ok, status,
timedOut: how an --on-module command ended) or "totals" (done, alreadyDone, failed, interrupted, rc).

--log-dir DIR keeps a file per station in DIR (made when missing), named after its port with
everything but letters, digits, '-' and single dots made '_' (COM5.log,
rfc2217_st2_4001.log, dev_ttyUSB0.log); each of the station's events is a line with the UTC
time, the port and the module it is about ("module 41 Line4-41"), appended. New files are
0600; no PIN is ever written there.

--on-module CMD runs CMD by /bin/sh -c, as typed, after each module's record is in the
report, with that record (the same JSON line, the PIN only with record = true) on its
standard input; the record never goes into the command line. Each run has its own thread and
process group, so the stations go on meanwhile; one that takes longer than
--on-module-limit seconds (default 30) is killed. A failure (exit status, signal, time-out)
is said with the last line it printed, and every run goes into the station's log and --log.
The run's end waits for the commands still running.

The report (JSON lines), created for its owner alone (mode 0600: it holds PINs; an existing
one that others may read is warned about): one record per module, appended and synced to
disk as the module ends, so that a run that is killed loses none; an existing report is
appended to, never rewritten. A record's fields: time (UTC, when the module arrived: its
power-on, else its identification; without a module, when the wait began), port, number,
type, typeName, address, name (the name written, else the module's own), firmwareBefore,
firmwareAfter (what the module runs at the end: the version read back after an upload, the
one it had when it was not flashed, null when an upload failed), flashed, written ({word:
value}: only what the module acknowledged) and readBack ({word: value}), refused (words the
module answered with an error), unknown (words sent without an answer: it may have them or
not), notSent (words that never left), saved (true once the module acknowledged "save",
null when "save" got no answer), pinChanged (true only when the module took the new PIN and
saved it, false when it keeps its PIN, null when the exchange cannot tell), pin (the
module's new PIN, only with record = true and pinChanged true; when pinChanged is null,
possiblePin is the PIN it may have instead of its old one), journaled (true once the run
wrote the module's journal line, below), result ("done", "already done", "failed" or
"interrupted"), seconds (the module's own work, from its arrival), waited (how long the
station waited for it), and for a module that is not done failedStep ("open", "identify",
"flash", "write", "verify" or "record"), reason and message.

Before a module is sent its name and PIN, a journal line is appended and synced:
  {"event":"begun","time":...,"port":...,"number":41,"address":...,"name":...,
   "pinChange":true,"pin":"1234"}
(pin only with record = true); it has no "result", and the module's record, with the same
number and "journaled":true, completes it; a record with "journaled":false (the module ended
before its journal line) completes none. A journal line that cannot be written fails the
module at write, with nothing sent. A record that cannot be written (a full disk) fails the
module at "record", never "done": its PIN is then in its journal line. A journal line
without its record (a run killed, a power cut) is told by the next run as it starts and by
--check-report: "unfinished: the module may have PIN 1234 or its old one". A run holds the
report under an exclusive lock: a second run on it is refused, naming the process. A line
that is no JSON (a power cut in the middle of a write) stops the run before any port opens,
since its number could be handed out again: mend or remove it.

batch --check-report FILE reads a report and changes nothing: a summary (records by result,
unfinished modules, bad lines, the highest number), then each unfinished module and bad line.
Its exit status is 0 when all is well, 1 when a module is unfinished or a line is bad, 2 when
the file cannot be read.

Ctrl-C (or SIGTERM): no worker takes a new module; the steps under way finish (an upload runs
to its end) and their records are written. A second Ctrl-C stops the uploads after the block
on the line, telling the module's loader so (CAN CAN); their records say "interrupted".
Then the totals are printed.

A firmware image is a file of 1 to 524288 bytes that holds the four bytes NwF@ (hex 4E 77
46 40) somewhere; it is sent as it is. The version the module runs after the upload is the
text right after the marker ("NwF@4.30 ..."), which the recipe's version must match: check an
image before a shift with  grep -ao 'NwF@[0-9A-Za-z._-]*' qx-430.bin

exit status:
  0  every module was done (or already done)
  1  some module failed or was interrupted (the totals say how many)
  2  bad command line, a recipe or firmware image that cannot be used, a report that
     cannot be written, is in use or holds a line that is no JSON, a log folder that cannot
     be written, a port that is not there (without --loop) or one named twice (nothing was
     opened)
  3  libserwire.so missing or incomplete beside the program (nothing was opened)
)";

// What became of an --on-module run: a failure is said, every run is logged.
void toldHook(BatchOutput& output, const BatchOptions& options, ActivityLog& log,
              const HookOutcome& o) {
    // Number 0 stands for a record without a module number; the text then speaks of "the module"
    // and the event below carries null.
    const std::string module =
        o.number != 0 ? "module " + std::to_string(o.number) : std::string("the module");
    // The order of the tests matters. A command that never started has no status to speak of, and
    // one that ran out of time is killed, so the time-out has to be tested before the signal or it
    // would be told as one.
    std::string text;
    if (!o.error.empty())
        text = "the --on-module command for " + module + " could not be started: " + o.error;
    else if (o.timedOut)
        text = "the --on-module command for " + module + " took longer than " +
               std::to_string(options.onModuleLimit) + " s and was stopped";
    else if (o.signal != 0)
        text = "the --on-module command for " + module + " was ended by signal " +
               std::to_string(o.signal);
    else if (o.status != 0)
        text = "the --on-module command for " + module + " failed with exit status " +
               std::to_string(o.status);
    else
        text = "the --on-module command for " + module + " ended well";
    // The command's own output explains a failure and is left out after a success. It is text from
    // outside, so it is escaped.
    if (!o.ok() && !o.output.empty())
        text += ": " + printable(o.output);
    // A success would only crowd the screen, so it goes to the station's log alone; a failure is
    // said.
    if (o.ok())
        output.logOnly(o.station, text);
    else
        output.say(o.station, text);
    // station is an index into options.ports, so the order of the ports must not change during a
    // run.
    log.record(options.ports[o.station], "batch", text);
    // Sent for successes and failures alike. A negative status means that there was no exit
    // status, and becomes null rather than a number that a script could take for one.
    output.portEvent(o.station, Json{{"event", "onModule"},
                                     {"number", o.number != 0 ? Json(o.number) : Json(nullptr)},
                                     {"ok", o.ok()},
                                     {"status", o.status >= 0 ? Json(o.status) : Json(nullptr)},
                                     {"timedOut", o.timedOut}});
}

} // namespace

const char* batchHelpText() {
    return batchHelp;
}

int runBatch(const BatchOptions& options, ActivityLog& log) {
    // Comes before everything else, so that checking a report needs neither a recipe nor ports and
    // starts no worker.
    if (!options.checkReport.empty())
        return checkReport(options.checkReport);
    Recipe recipe;
    // A recipe that cannot be used is reported in the same way as a bad command line, so the
    // caller has one kind of error to handle.
    try {
        recipe = readRecipe(options.recipe);
    } catch (const RecipeError& e) {
        throw UsageError(e.what());
    }
    if (recipe.firmware) {
        // Refused once here rather than on every module. The recipe has put the image beside
        // itself already.
        const std::filesystem::path& image = recipe.firmware->image;
        // Loaded only to see whether it can be used; this copy is dropped at the end of the block.
        firmware::FirmwareFile file;
        if (!file.load(image)) {
            std::string why = firmware::describe(file.problem());
            // The system's error text is added only when the file could not be read and an error
            // number is known. The other problems lie in the file's content or size, where errno
            // has nothing to tell.
            if (file.problem() == firmware::FileProblem::unreadable && file.error() != 0)
                why += std::string(" (") + std::strerror(file.error()) + ")";
            throw UsageError("the recipe's firmware image " + image.string() +
                             " is refused: " + why);
        }
    }
    // The check needs to know about --loop because a port that is not there yet is accepted only
    // then, as the help text says.
    checkBatchPorts(options.ports, options.loop);
    // A random PIN is known to nobody beforehand and cannot be read back from a module, so a
    // recipe that wants it recorded must have a place for it. With record = false the recipe has
    // chosen to go without, and the run goes on.
    if (recipe.pin.kind == Recipe::Pin::Kind::random && recipe.pin.record && options.report.empty())
        throw UsageError("the recipe records its random PINs (record = true), but no --report "
                         "is given to hold them");
    // Made before any worker, since a report that cannot be used must stop the run while no module
    // has been touched. It also decides the first module number, which the start event gives.
    BatchReport report(options.report, options.firstNumber);
    if (!report.problem().empty())
        throw UsageError(report.problem());
    // Printed with errLine because the batch's own output does not exist yet. Coming after the
    // checks above, the warnings do not hide the reason of a run refused there.
    for (const auto& warning : recipe.warnings)
        errLine("batch: warning: " + warning);
    for (const auto& notice : report.notices())
        errLine("batch: " + notice);

    // Declared before output, which is given its address, so that it is destroyed after output.
    // The same holds down the function: each object is declared after those it uses.
    StationLogs stationLogs(options.logDir, options.ports);
    if (!stationLogs.problem().empty())
        throw UsageError(stationLogs.problem());

    BatchOutput output(options.ports,
                       {.json = options.json, .bell = options.bell, .logs = &stationLogs});
    // Stays null without --on-module. The callback holds references to output, options and log, so
    // the hook must be gone before output is; it is declared after it and also released by hand
    // further down.
    std::unique_ptr<ModuleHook> onModule;
    if (!options.onModule.empty())
        onModule = std::make_unique<ModuleHook>(
            options.onModule, std::chrono::seconds(options.onModuleLimit),
            [&output, &options, &log](const HookOutcome& o) { toldHook(output, options, log, o); });
    // Shared by all the workers. It gets only a plain pointer to the hook, which onModule goes on
    // owning, so the hook may not be released while a worker runs.
    BatchRun run{.recipe = recipe,
                 .output = output,
                 .report = report,
                 .log = log,
                 .loop = options.loop,
                 .redo = options.redo,
                 .onModule = onModule.get()};
    // All workers are made here but not started yet. The signal callback below walks through this
    // vector, so it must be complete before the callback can run and must not grow afterwards.
    std::vector<std::unique_ptr<BatchWorker>> workers;
    // The index i is the station's number, the same one that leads back to its port in
    // options.ports.
    for (std::size_t i = 0; i < options.ports.size(); ++i)
        workers.push_back(std::make_unique<BatchWorker>(run, i, options.ports[i]));

    // Before any other thread starts, so that the signals reach only its own.
    Interruption interruption([&](int signal, int count) {
        // count tells how many signals have come so far: the first lets the current steps finish,
        // the second stops the uploads too, and a third ends the process.
        if (count == 1) {
            run.stopping = 1;
            output.note(std::string("batch: ") + signalName(signal) +
                        ": finishing the current steps; Ctrl-C again stops at once");
        } else if (count == 2) {
            run.stopping = 2;
            output.note("batch: stopping now: uploads stop after the block on the line");
        } else {
            const std::string text = "batch: stopped at once; a module in its loader must be "
                                     "switched off and on, then flashed again.\n";
            // Writes directly and leaves by _exit, which runs no destructors and no exit handlers.
            // The ordinary way out could wait for a lock or a worker that is still busy, and this
            // signal asks not to wait.
            [[maybe_unused]] const ssize_t n = ::write(2, text.data(), text.size());
            ::_exit(1);
        }
        // Reached after the first and the second signal only. The level was stored before this
        // loop, so each worker is told the new one.
        for (auto& w : workers)
            w->stop(run.stopping.load(), signal);
    });
    // Each way out from here on has to call trace::shutdown, as both returns below do.
    startTrace(options.traceFile);
    // Loaded here once, before the workers each bind it: its start-up runs on one thread, and
    // a missing library is said once rather than per port.
    engine::SerialLibBinding library(engine::programFolder());
    if (!library.loadFromFolder()) {
        errLine("The serial library " + library.folder().string() + '/' +
                engine::SerialLibBinding::fileName +
                " is missing or incomplete; reinstall quentacfg-cli with it.");
        trace::shutdown();
        // No worker has been started at this point, so there is nothing to stop or join.
        return status(ExitCode::noLibrary);
    }

    // Listed in command line order. The names are converted because JSON text has to be UTF-8,
    // which a path need not be.
    Json ports = Json::array();
    for (const auto& p : options.ports)
        ports.push_back(utf8Text(p));
    // Sent before the workers start, so that none of their events can come ahead of it.
    // firstNumber is the number the report will hand out next, not the option's value: with a
    // report numbered up to 40 it is 41.
    output.event(Json{{"event", "start"},
                      {"recipe", utf8Text(recipe.file.string())},
                      {"ports", ports},
                      {"loop", options.loop},
                      {"firstNumber", report.nextNumber()}});
    // All are started before the first is joined; joining in the same loop would make the ports
    // take turns.
    for (auto& w : workers)
        w->start();
    // The order of joining does not matter, since the run goes on only when the last worker has
    // ended. With --loop that takes a signal, because a worker otherwise goes on to its next
    // module.
    for (auto& w : workers)
        w->join();

    // With the workers joined, no module can add another command, so the number still running can
    // only fall.
    if (onModule) {
        // The count is taken for the message alone. Without it the program would seem to hang, for
        // up to the limit given in the text.
        if (const std::size_t running = onModule->running(); running != 0)
            output.note("batch: waiting for " + std::to_string(running) +
                        " --on-module command(s) to end (each at most " +
                        std::to_string(options.onModuleLimit) + " s)");
        // Releasing the hook here, rather than at the end of the function, lets the last commands
        // report through toldHook before the totals are printed. run.onModule may not be used
        // after this, and no worker is left to do so.
        onModule.reset();
    }

    // Read only after the joins, so the four numbers are final and belong together.
    const int done = run.done.load();
    const int alreadyDone = run.alreadyDone.load();
    const int failed = run.failed.load();
    const int interrupted = run.interrupted.load();
    // Modules that were already done do not count against the run: 3 done, 2 already done and 0
    // failed give 0, while a single interrupted one gives 1.
    const int code = failed + interrupted == 0 ? 0 : 1;
    // The "already done" part shows only when there are any: "3 done, 0 failed, 0 interrupted",
    // but "3 done, 2 already done, 0 failed, 0 interrupted". The event below always carries the
    // number, 0 included.
    output.note(std::to_string(done) + " done, " +
                (alreadyDone == 0 ? "" : std::to_string(alreadyDone) + " already done, ") +
                std::to_string(failed) + " failed, " + std::to_string(interrupted) +
                " interrupted");
    output.event(Json{{"event", "totals"},
                      {"done", done},
                      {"alreadyDone", alreadyDone},
                      {"failed", failed},
                      {"interrupted", interrupted},
                      {"rc", code}});
    // Ended last, after the workers, the commands and the totals.
    trace::shutdown();
    return code;
}

} // namespace cli
