// The control commands: one line in, an answer out whose last line is "ok" or "error: ...".
#include "Simulator.h"

#include "PtyTransport.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace qsim {

namespace {

// Splits at white space, and a run of it counts as one gap. There is no quoting, so a single
// argument cannot contain a space.
std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) {
        out.push_back(t);
    }
    return out;
}

bool isNumber(const std::string& s) {
    // Nine digits at most, so std::stoi cannot throw on what passes here: 999999999 still fits a
    // 32-bit int. A sign is no digit, which keeps `-1` out.
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) {
        // isdigit() is undefined for negative values, which a plain char above 127 may be.
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// Nothing means the word was neither, which callers must tell apart from a plain `off`: they test
// for a value first and read it afterwards.
std::optional<bool> onOff(const std::string& s) {
    if (s == "on" || s == "1" || s == "yes") {
        return true;
    }
    if (s == "off" || s == "0" || s == "no") {
        return false;
    }
    return std::nullopt;
}

// SimConnection takes a line starting with `error` as the end of an answer, so no earlier line of
// an answer may start that way.
std::string error(const std::string& why) {
    return "error: " + why;
}

} // namespace

std::string controlCommandHelp() {
    // The text ends with a line break, so the `ok` that helpText() appends stands on a line of its
    // own, as the end of an answer must. A new command word needs an entry here as well as in the
    // table of Commands::run().
    return R"(control commands (MODULE is a number from 1 or a name; PORT a number from 1,
a COM name or an address; without MODULE a command acts on the module in the first port):
  help                              this text
  status [MODULE]                   ports, modules, lines, settings, faults, links
  state                             one line per port and module, as key=value words:
                                    port N NAME address= host=open|closed module=
                                    module N NAME type= boad= power= mode= port= dsr= dcd=
                                    link=none|pending|up peer=
  watch on|off                      (socket, stdin) answer as state, then push lines
                                    "event port ...", "event module ..." (as in state) when
                                    one changes and "event transcript LINE" for each new
                                    transcript line, until watch off
  ports                             the port-map lines
  power on|off [MODULE]             switch a module on or off (DSR follows power)
  attach PORT MODULE|none           plug a module into a port (unplugs it elsewhere)
  drop [PORT]                       cut the host off (TCP closed, pty hung up and made anew)
  garbage [MODULE] COUNT            the module sends COUNT noise bytes now
  banner [MODULE] whole|split       banner in one write or in two
  eot [MODULE] nak|ack              loader answers the first EOT with NAK (default) or ACK
  set [MODULE] saved|working WORD VALUE   change a setting directly (br, pin as bpin, ...)
  fault [MODULE] none               clear every fault switch of the module
  fault [MODULE] no-banner on|off   power on without the banner
  fault [MODULE] no-prompt on|off   banner, but the escape sequence opens no prompt
  fault [MODULE] slow MS            answer every command MS ms late (0: at once)
  fault [MODULE] error WORD...|none answer WORD with ERROR (br, bpin, save, conf, at, ...)
  fault [MODULE] garbage COUNT      COUNT noise bytes before every answer (0: none)
  fault [MODULE] nak N              loader NAKs every Nth block that arrives (1: all; 0: off)
  fault [MODULE] upload-silence N|off  loader falls silent after N blocks
  fault [MODULE] loader-delay SECONDS  loader sends its first "C" only after SECONDS
  fault [MODULE] no-restart on|off  after an upload the new firmware does not start: the
                                    module stays on, silent, until switched off and on
  fault [MODULE] cut-after N|off    the power fails as the Nth command line from now arrives
  fault [MODULE] cut-at WORD|off    the power fails as the next WORD command arrives
                                    (words as for error: bpin, save, conf, ...)
  fault [MODULE] drop-after N|off   the cable is pulled as the Nth command line arrives
                                    (the port drops its host as `drop` does)
  transcript [clear]                the transcript kept in memory
  quit                              end the simulator
)";
}

std::string Simulator::helpText() const {
    return controlCommandHelp() + "ok";
}

// Null for `only` lists the ports and then every module; otherwise the ports are left out and one
// module line remains.
std::string Simulator::statusText(Module* only) const {
    std::string s;
    if (!only) {
        for (const auto& p : ports_) {
            s += "port " + p->name() + " " + p->transport().address() +
                 " module=" + (p->module() ? p->module()->name() : std::string("none")) + " " +
                 p->transport().describeHost() + "\n";
        }
    }
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        Module* m = modules_[i].get();
        // Skipped inside the loop, so that the number printed stays the module's place in the
        // whole list: the second module alone still shows as `module 2`.
        if (only && m != only) {
            continue;
        }
        const Link* l = linkOf(m);
        // Names the other end, whichever side this module is on. A link not yet up carries the
        // mark in the same word, as in `link=NAME(pending)`; stateLines() gives name and condition
        // as separate words instead.
        const std::string link =
            l ? (l->from == m ? l->to : l->from)->name() + (l->up ? "" : "(pending)") : "none";
        s += "module " + std::to_string(i + 1) + " " + m->name() + " port=" + portName(m) +
             " link=" + link + " " + m->status() + "\n";
    }
    return s + "ok";
}

// Finds a link with the module on either side, or null. The search runs to the end, so if several
// links name the module, the last in links_ counts.
const Simulator::Link* Simulator::linkOf(const Module* m) const {
    const Link* found = nullptr;
    for (const auto& l : links_) {
        if (l.from == m || l.to == m) {
            found = &l;
        }
    }
    return found;
}

std::string Simulator::portName(const Module* m) {
    return m->port() ? m->port()->name() : std::string("none");
}

// The bench window parses these lines in SimState.cpp: it drops a line that lacks one of the keys
// it expects, and it splits at spaces, so a name or value with a space in it would be cut there.
// Keys may be added, but renaming one must be done on both sides.
std::vector<std::string> Simulator::stateLines() const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const Port& p = *ports_[i];
        lines.push_back("port " + std::to_string(i + 1) + " " + p.name() +
                        " address=" + p.transport().address() +
                        " host=" + (p.transport().hostConnected() ? "open" : "closed") +
                        " module=" + (p.module() ? p.module()->name() : std::string("none")));
    }
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        const Module* m = modules_[i].get();
        const Link* l = linkOf(m);
        // Read once for both power= and dsr=, so the two cannot disagree within a line.
        const bool on = m->powered();
        lines.push_back("module " + std::to_string(i + 1) + " " + m->name() +
                        " type=" + m->profile().keyword + " boad=" + m->boad() +
                        " power=" + (on ? "on" : "off") + " mode=" + modeName(m->mode()) +
                        " port=" + portName(m) + " dsr=" + (on ? "on" : "off") +
                        " dcd=" + (m->linked() ? "on" : "off") + " link=" +
                        (!l      ? "none"
                         : l->up ? "up"
                                 : "pending") +
                        " peer=" + (l ? (l->from == m ? l->to : l->from)->name() : "none"));
    }
    return lines;
}

// One control command line, split into its command word and the words after it, with the
// handlers of the command words.
class Simulator::Commands {
public:
    // `watching` belongs to the caller and is null where there is nobody to push events to;
    // watch() then refuses.
    Commands(Simulator& sim, std::vector<std::string> args, bool* watching)
        : sim_(sim), args_(std::move(args)), watching_(watching) {}

    std::string run(const std::string& word) {
        using Handler = std::string (Commands::*)();
        // Member function pointers, looked up by comparing the words in turn. The match is exact,
        // so neither capitals nor shortened words are accepted. `exit` shares the handler of
        // `quit`.
        static constexpr std::pair<std::string_view, Handler> table[] = {
            {"help", &Commands::help},       {"status", &Commands::status},
            {"state", &Commands::state},     {"watch", &Commands::watch},
            {"ports", &Commands::ports},     {"power", &Commands::power},
            {"attach", &Commands::attach},   {"drop", &Commands::drop},
            {"garbage", &Commands::garbage}, {"banner", &Commands::banner},
            {"eot", &Commands::eot},         {"set", &Commands::set},
            {"fault", &Commands::fault},     {"transcript", &Commands::transcript},
            {"quit", &Commands::quit},       {"exit", &Commands::quit},
        };
        for (const auto& [name, handler] : table) {
            if (name == word) {
                return (this->*handler)();
            }
        }
        return error("unknown command " + word + " (try help)");
    }

private:
    // An optional module reference right after the command word.
    Module* takeModule() {
        // The word is removed only if it names a module, so the handlers find their own words at
        // fixed places: `banner 2 split` and `banner split` both leave just `split`. An unknown
        // name stays in front and makes the handler's own check of its words fail.
        if (!args_.empty()) {
            if (Module* m = sim_.findModule(args_[0])) {
                args_.erase(args_.begin());
                return m;
            }
        }
        return sim_.defaultModule();
    }

    // Takes whatever list of strings the simulator hands out. An empty list gives a bare `ok`,
    // which is still a complete answer.
    template <typename Lines> static std::string linesThenOk(const Lines& lines) {
        std::string s;
        for (const auto& l : lines) {
            s += l + "\n";
        }
        return s + "ok";
    }

    std::string help() { return sim_.helpText(); }

    std::string status() {
        Module* only = nullptr;
        if (!args_.empty()) {
            // Not takeModule(): here a missing name means all modules rather than the default one,
            // and an unknown name is an error.
            only = sim_.findModule(args_[0]);
            if (!only) {
                return error("no module " + args_[0]);
            }
        }
        return sim_.statusText(only);
    }

    std::string state() {
        if (!args_.empty()) {
            return error("state takes no arguments");
        }
        return linesThenOk(sim_.stateLines());
    }

    std::string watch() {
        // The `!` asks whether onOff() recognised the word, not which way it points, so `watch
        // off` gets past this test.
        if (args_.size() != 1 || !onOff(args_[0])) {
            return error("watch on|off");
        }
        if (!watching_) {
            return error("watch needs the control socket or standard input");
        }
        if (!*onOff(args_[0])) {
            *watching_ = false;
            return "ok";
        }
        // Those who watch already get what changed up to now, so the state this answer
        // shows is the one the next change lines build on.
        sim_.publishChanges();
        *watching_ = true;
        // The whole state travels inside the answer, without the `event` prefix. SimConnection
        // collects it until the `ok` and only then passes it on as state lines.
        return linesThenOk(sim_.stateLines());
    }

    std::string ports() { return linesThenOk(sim_.portMapLines()); }

    std::string power() {
        std::optional<bool> on;
        Module* m = nullptr;
        // The words may come in either order: `power on 2` and `power 2 on` do the same.
        for (const auto& a : args_) {
            // Only the literal words count here, not all that onOff() accepts: in `power 1 on` the
            // `1` has to remain a module number.
            if ((a == "on" || a == "off") && !on) {
                on = a == "on";
            } else if (Module* found = m ? nullptr : sim_.findModule(a)) {
                // Once a module is found, the lookup above is skipped, so a second module name
                // ends in the usage error.
                m = found;
            } else {
                return error("power on|off [MODULE]");
            }
        }
        if (!on) {
            return error("power on|off [MODULE]");
        }
        if (!m) {
            m = sim_.defaultModule();
        }
        *on ? m->powerOn() : m->powerOff();
        return "ok";
    }

    std::string attach() {
        if (args_.size() != 2) {
            return error("attach PORT MODULE|none");
        }
        Port* p = sim_.findPort(args_[0]);
        if (!p) {
            return error("no port " + args_[0]);
        }
        // Null stands both for `none` and for a name not found. The next test separates them, so a
        // mistyped name is reported and does not unplug what is in the port.
        Module* m = args_[1] == "none" ? nullptr : sim_.findModule(args_[1]);
        if (!m && args_[1] != "none") {
            return error("no module " + args_[1]);
        }
        sim_.attach(p, m);
        return "ok";
    }

    std::string drop() {
        // Without an argument the first port is meant; a simulator with no ports gets the error
        // below.
        Port* p = args_.empty() ? (sim_.ports_.empty() ? nullptr : sim_.ports_.front().get())
                                : sim_.findPort(args_[0]);
        if (!p) {
            return error("no such port");
        }
        // Written before the host is cut off, so it precedes any transcript lines the drop itself
        // may cause.
        sim_.transcript_.add(p->name(), '*', "connection dropped");
        p->transport().drop();
        return "ok";
    }

    std::string garbage() {
        // The number of words decides, not takeModule(), which would read the count in `garbage 2`
        // as module 2. With one word it is the count and the default module sends it.
        Module* m = args_.size() == 2 ? sim_.findModule(args_[0]) : sim_.defaultModule();
        if (!m || args_.empty() || !isNumber(args_.back())) {
            return error("garbage [MODULE] COUNT");
        }
        // Larger counts are cut down, not refused: 100000 becomes 65536.
        m->sendGarbage(std::min(std::stoi(args_.back()), 65536));
        return "ok";
    }

    std::string banner() {
        Module* m = takeModule();
        // The order of the two words matters: `split`, the second, sets the flag and `whole`
        // clears it.
        return choice("banner", "whole", "split", m->description().splitBanner);
    }

    std::string eot() {
        Module* m = takeModule();
        // `ack` sets the flag, `nak` clears it.
        return choice("eot", "nak", "ack", m->description().eotAckFirst);
    }

    // One word of two: `second` sets the switch, `first` clears it.
    std::string choice(const std::string& word, const char* first, const char* second, bool& on) {
        // Exactly one word may be left once a module reference has been taken off. `word` serves
        // the usage text only; the switch is changed after the check, so a bad word leaves it as
        // it was.
        if (args_.size() != 1 || (args_[0] != second && args_[0] != first)) {
            return error(word + " [MODULE] " + first + "|" + second);
        }
        on = args_[0] == second;
        return "ok";
    }

    std::string set() {
        Module* m = takeModule();
        // `brad` and `bname` may come without a value, which then counts as empty: `set 1 saved
        // bname` passes, while other words need all three parts.
        if (args_.size() != 3 &&
            !(args_.size() == 2 && (args_[1] == "brad" || args_[1] == "bname"))) {
            return error("set [MODULE] saved|working WORD VALUE");
        }
        const std::string value = args_.size() == 3 ? args_[2] : "";
        bool ok = false;
        if (args_[0] == "saved") {
            // forceWord() decides whether the word and its value are acceptable; a refusal skips
            // the notice to the simulator and becomes an error below.
            ok = forceWord(m->savedForControl(), args_[1], value);
            if (ok) {
                // Only a change to the saved settings is reported this way; one to the working
                // settings goes straight to moduleChanged().
                sim_.savedChanged(*m);
            }
        } else if (args_[0] == "working") {
            ok = forceWord(m->workingForControl(), args_[1], value);
        } else {
            return error("set [MODULE] saved|working WORD VALUE");
        }
        if (!ok) {
            return error("cannot set " + args_[1] + " to " + value);
        }
        // Reached only when the setting was accepted, for saved and working alike.
        sim_.moduleChanged(*m);
        return "ok";
    }

    std::string fault() {
        Module& m = *takeModule();
        // With a module reference already taken off, a[0] names the fault and a[1] is its first
        // argument.
        const auto& a = args_;
        Faults& f = m.faults();
        if (a.empty()) {
            return error("fault what? (see help)");
        }
        const std::string& what = a[0];
        // Shared by the faults that take a count or a time. `out` is written only after the check,
        // so a bad number leaves the fault as it was. `scale` converts units: `loader-delay 3`
        // stores 3000 milliseconds.
        auto number = [&](int& out, int scale) -> std::string {
            if (a.size() != 2 || !isNumber(a[1])) {
                return error("fault " + what + " wants a number");
            }
            out = std::stoi(a[1]) * scale;
            return "ok";
        };
        std::string result;
        if (what == "none" && a.size() == 1) {
            // A fresh object puts every switch back to its default at once, including any added to
            // Faults later.
            f = Faults{};
            result = "ok";
        } else if ((what == "no-banner" || what == "no-prompt" || what == "no-restart") &&
                   a.size() == 2 && onOff(a[1])) {
            (what == "no-banner"   ? f.noBanner
             : what == "no-prompt" ? f.noPrompt
                                   : f.noRestart) = *onOff(a[1]);
            result = "ok";
        } else if (what == "slow") {
            result = number(f.slowMs, 1);
        } else if (what == "garbage") {
            result = number(f.garbage, 1);
        } else if (what == "nak") {
            result = number(f.nakEvery, 1);
        } else if (what == "loader-delay") {
            result = number(f.loaderDelayMs, 1000);
        } else if (what == "upload-silence" || what == "cut-after" || what == "drop-after") {
            // A reference to the chosen field, so `off` and the number are handled once for all
            // three.
            int& n = what == "upload-silence" ? f.silentAfter
                     : what == "cut-after"    ? f.cutAfter
                                              : f.dropAfter;
            if (a.size() == 2 && a[1] == "off") {
                // -1 marks the fault as off. number() cannot produce it, since a sign is refused,
                // and 0 remains a value of its own.
                n = -1;
                result = "ok";
            } else {
                result = number(n, 1);
            }
        } else if (what == "cut-at" && a.size() == 2) {
            // The word is stored as given, without a check that such a command exists.
            f.cutAt = a[1] == "off" ? std::string() : a[1];
            result = "ok";
        } else if (what == "error" && a.size() >= 2) {
            if (a.size() == 2 && a[1] == "none") {
                // `none` clears the list only when it is the sole word after `error`.
                f.errorWords.clear();
            } else {
                // Adds to the words set before: `fault error br` followed by `fault error save`
                // leaves both in force.
                f.errorWords.insert(a.begin() + 1, a.end());
            }
            result = "ok";
        } else {
            // Also reached by a known fault with unsuitable words, such as `no-banner maybe`,
            // because those branches test their arguments in the condition itself.
            return error("unknown fault: " + what);
        }
        if (result == "ok") {
            // Logs the module's faults as they stand after the change, not just the one touched.
            // Refused commands leave no line.
            sim_.transcript_.add(m.name(), '*', "faults " + f.text());
        }
        return result;
    }

    std::string transcript() {
        if (!args_.empty() && args_[0] == "clear") {
            sim_.transcript_.clear();
            return "ok";
        }
        // SimConnection asks for this before it sends `watch on`, to have the history that
        // precedes the pushed lines.
        return linesThenOk(sim_.transcript_.lines());
    }

    std::string quit() {
        // Asks the loop to stop; the answer is still returned to the caller.
        sim_.loop_.stop();
        return "ok";
    }

    // Lives longer than this object, which execute() makes for a single command.
    Simulator& sim_;
    std::vector<std::string> args_; // after the command word
    // May be null; only watch() uses it.
    bool* watching_;
};

std::string Simulator::execute(const std::string& line, bool* watching) {
    auto args = tokens(line);
    // Blank lines and `#` comments are answered too, so a sender can count on one answer for each
    // line.
    if (args.empty() || args[0][0] == '#') {
        return "ok";
    }
    // A copy, not a reference: the erase below moves the next word into args[0].
    const std::string word = args[0];
    args.erase(args.begin());
    return Commands(*this, std::move(args), watching).run(word);
}

} // namespace qsim
