// The control commands: one line in, an answer out whose last line is "ok" or "error: ...".
#include "Simulator.h"

#include "PtyTransport.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace qsim {

namespace {

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) {
        out.push_back(t);
    }
    return out;
}

bool isNumber(const std::string& s) {
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

std::optional<bool> onOff(const std::string& s) {
    if (s == "on" || s == "1" || s == "yes") {
        return true;
    }
    if (s == "off" || s == "0" || s == "no") {
        return false;
    }
    return std::nullopt;
}

std::string error(const std::string& why) {
    return "error: " + why;
}

} // namespace

std::string controlCommandHelp() {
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
        if (only && m != only) {
            continue;
        }
        const Link* l = linkOf(m);
        const std::string link =
            l ? (l->from == m ? l->to : l->from)->name() + (l->up ? "" : "(pending)") : "none";
        s += "module " + std::to_string(i + 1) + " " + m->name() + " port=" + portName(m) +
             " link=" + link + " " + m->status() + "\n";
    }
    return s + "ok";
}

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

std::string Simulator::faultCommand(Module& m, const std::vector<std::string>& a) {
    Faults& f = m.faults();
    if (a.empty()) {
        return error("fault what? (see help)");
    }
    const std::string& what = a[0];
    auto number = [&](int& out, int scale) -> std::string {
        if (a.size() != 2 || !isNumber(a[1])) {
            return error("fault " + what + " wants a number");
        }
        out = std::stoi(a[1]) * scale;
        return "ok";
    };
    std::string result;
    if (what == "none" && a.size() == 1) {
        f = Faults{};
        result = "ok";
    } else if ((what == "no-banner" || what == "no-prompt") && a.size() == 2 && onOff(a[1])) {
        (what == "no-banner" ? f.noBanner : f.noPrompt) = *onOff(a[1]);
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
        int& n = what == "upload-silence" ? f.silentAfter
                 : what == "cut-after"    ? f.cutAfter
                                          : f.dropAfter;
        if (a.size() == 2 && a[1] == "off") {
            n = -1;
            result = "ok";
        } else {
            result = number(n, 1);
        }
    } else if (what == "cut-at" && a.size() == 2) {
        f.cutAt = a[1] == "off" ? std::string() : a[1];
        result = "ok";
    } else if (what == "error" && a.size() >= 2) {
        if (a.size() == 2 && a[1] == "none") {
            f.errorWords.clear();
        } else {
            f.errorWords.insert(a.begin() + 1, a.end());
        }
        result = "ok";
    } else {
        return error("unknown fault: " + what);
    }
    if (result == "ok") {
        transcript_.add(m.name(), '*', "faults " + f.text());
    }
    return result;
}

std::string Simulator::execute(const std::string& line, bool* watching) {
    auto args = tokens(line);
    if (args.empty() || args[0][0] == '#') {
        return "ok";
    }
    const std::string cmd = args[0];
    args.erase(args.begin());
    // An optional module reference right after the command word.
    auto takeModule = [&]() -> Module* {
        if (!args.empty()) {
            if (Module* m = findModule(args[0])) {
                args.erase(args.begin());
                return m;
            }
        }
        return defaultModule();
    };

    if (cmd == "help") {
        return helpText();
    }
    if (cmd == "status") {
        Module* only = nullptr;
        if (!args.empty()) {
            only = findModule(args[0]);
            if (!only) {
                return error("no module " + args[0]);
            }
        }
        return statusText(only);
    }
    if (cmd == "state" || cmd == "watch") {
        if (cmd == "watch") {
            if (args.size() != 1 || !onOff(args[0])) {
                return error("watch on|off");
            }
            if (!watching) {
                return error("watch needs the control socket or standard input");
            }
            if (!*onOff(args[0])) {
                *watching = false;
                return "ok";
            }
            // Those who watch already get what changed up to now, so the state this answer
            // shows is the one the next change lines build on.
            publishChanges();
            *watching = true;
        } else if (!args.empty()) {
            return error("state takes no arguments");
        }
        std::string s;
        for (const auto& l : stateLines()) {
            s += l + "\n";
        }
        return s + "ok";
    }
    if (cmd == "ports") {
        std::string s;
        for (const auto& l : portMapLines()) {
            s += l + "\n";
        }
        return s + "ok";
    }
    if (cmd == "power") {
        std::optional<bool> on;
        Module* m = nullptr;
        for (const auto& a : args) {
            if ((a == "on" || a == "off") && !on) {
                on = a == "on";
            } else if (Module* found = m ? nullptr : findModule(a)) {
                m = found;
            } else {
                return error("power on|off [MODULE]");
            }
        }
        if (!on) {
            return error("power on|off [MODULE]");
        }
        if (!m) {
            m = defaultModule();
        }
        *on ? m->powerOn() : m->powerOff();
        return "ok";
    }
    if (cmd == "attach") {
        if (args.size() != 2) {
            return error("attach PORT MODULE|none");
        }
        Port* p = findPort(args[0]);
        if (!p) {
            return error("no port " + args[0]);
        }
        Module* m = args[1] == "none" ? nullptr : findModule(args[1]);
        if (!m && args[1] != "none") {
            return error("no module " + args[1]);
        }
        attach(p, m);
        return "ok";
    }
    if (cmd == "drop") {
        Port* p =
            args.empty() ? (ports_.empty() ? nullptr : ports_.front().get()) : findPort(args[0]);
        if (!p) {
            return error("no such port");
        }
        transcript_.add(p->name(), '*', "connection dropped");
        p->transport().drop();
        return "ok";
    }
    if (cmd == "garbage") {
        Module* m = args.size() == 2 ? findModule(args[0]) : defaultModule();
        if (!m || args.empty() || !isNumber(args.back())) {
            return error("garbage [MODULE] COUNT");
        }
        m->sendGarbage(std::min(std::stoi(args.back()), 65536));
        return "ok";
    }
    if (cmd == "banner" || cmd == "eot") {
        Module* m = takeModule();
        const char* a = cmd == "banner" ? "split" : "ack";
        const char* b = cmd == "banner" ? "whole" : "nak";
        if (args.size() != 1 || (args[0] != a && args[0] != b)) {
            return error(cmd + " [MODULE] " + b + "|" + a);
        }
        (cmd == "banner" ? m->description().splitBanner : m->description().eotAckFirst) =
            args[0] == a;
        return "ok";
    }
    if (cmd == "set") {
        Module* m = takeModule();
        if (args.size() != 3 && !(args.size() == 2 && (args[1] == "brad" || args[1] == "bname"))) {
            return error("set [MODULE] saved|working WORD VALUE");
        }
        const std::string value = args.size() == 3 ? args[2] : "";
        bool ok = false;
        if (args[0] == "saved") {
            ok = forceWord(m->savedForControl(), args[1], value);
            if (ok) {
                savedChanged(*m);
            }
        } else if (args[0] == "working") {
            ok = forceWord(m->workingForControl(), args[1], value);
        } else {
            return error("set [MODULE] saved|working WORD VALUE");
        }
        if (!ok) {
            return error("cannot set " + args[1] + " to " + value);
        }
        moduleChanged(*m);
        return "ok";
    }
    if (cmd == "fault") {
        Module* m = takeModule();
        return faultCommand(*m, args);
    }
    if (cmd == "transcript") {
        if (!args.empty() && args[0] == "clear") {
            transcript_.clear();
            return "ok";
        }
        std::string s;
        for (const auto& l : transcript_.lines()) {
            s += l + "\n";
        }
        return s + "ok";
    }
    if (cmd == "quit" || cmd == "exit") {
        loop_.stop();
        return "ok";
    }
    return error("unknown command " + cmd + " (try help)");
}

} // namespace qsim
