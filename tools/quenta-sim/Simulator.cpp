/*
 * Builds modules, ports and control inputs from the configuration and ties them together on one
 * event loop. Changes reported by modules and ports lead to new links, line levels, power timers,
 * saved state and transcript entries. attach() keeps the two ends of a port and module pairing in
 * step, while links_ holds the radio connections between modules, each first pending on a timer
 * and then up. Those watching the control channel are sent the state lines that differ from the
 * last ones published.
 */
#include "Simulator.h"

#include "ControlChannel.h"
#include "Script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qsim {

namespace {

using namespace std::chrono_literals;

constexpr auto linkDelay = 500ms;     // paging and connecting take a moment
constexpr auto autoPowerOn = 500ms;   // after the host opened the port
constexpr auto autoPowerOff = 1000ms; // a close and quick reopen is no power cycle

// Ignores case; findPort() uses it for port names too. The sizes are compared first because this
// form of std::equal would read past the end of a shorter b.
bool sameAddress(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// A reference made of digits picks the list's entry by its number from 1: nullptr for a number
// past either end. Anything else is no number and left to the caller.
template <typename T>
std::optional<T*> byNumber(const std::string& ref, const std::vector<std::unique_ptr<T>>& list) {
    if (ref.empty() || !std::all_of(ref.begin(), ref.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    // Only the first six digits are read, so stoul cannot throw on a very long run of them.
    const std::size_t i = std::stoul(ref.substr(0, 6));
    // Out of range gives an optional that holds nullptr, not an empty one, so callers stop there
    // and try no names: of two modules "2" is the second and "3" is none.
    return i >= 1 && i <= list.size() ? list[i - 1].get() : nullptr;
}

} // namespace

// The order matters: saved state is restored before modules are plugged in, the port map is
// written once the ports are open, and control and script come last because their commands act on
// all the rest.
Simulator::Simulator(Config config)
    : config_(std::move(config)), transcript_(config_.transcriptFile) {
    // Keeps modules_ from being empty, which defaultModule() relies on.
    if (config_.modules.empty()) {
        config_.modules.push_back(ModuleDescription{});
    }
    const auto attachments = checkConfig(config_);
    int index = 1;
    for (auto& description : config_.modules) {
        modules_.push_back(std::make_unique<Module>(loop_, *this, description, index++));
    }
    // Names must be unique because they are the keys of the saved state and part of the image
    // path.
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (modules_[i]->name() == modules_[j]->name()) {
                throw std::runtime_error("two modules are named " + modules_[i]->name());
            }
        }
    }
    // With comBase 3, two ports become COM3 and COM4.
    index = config_.comBase;
    for (const auto& p : config_.ports) {
        auto port =
            std::make_unique<Port>(loop_, *this, "COM" + std::to_string(index++), config_.pace);
        port->open(p.kind, p.where);
        ports_.push_back(std::move(port));
    }
    // Entries for modules not configured now stay in state_ and go along with the next save.
    if (!config_.stateFile.empty()) {
        state_ = loadStateFile(config_.stateFile);
        for (auto& m : modules_) {
            auto it = state_.find(m->name());
            if (it != state_.end()) {
                m->restoreSaved(it->second.saved, it->second.firmware, it->second.loaderStuck);
            }
        }
    }
    // Module i sits in port i unless told otherwise.
    for (std::size_t i = 0; i < ports_.size() && i < modules_.size(); ++i) {
        attach(ports_[i].get(), modules_[i].get());
    }
    // These come after the default pairing and override it. With two of each, putting module 1 in
    // port 0 takes it out of port 1, which stays empty, and leaves module 0 without a port. A
    // negative module empties the port.
    for (const auto& a : attachments) {
        attach(ports_[a.port].get(),
               a.module < 0 ? nullptr : modules_[static_cast<std::size_t>(a.module)].get());
    }
    if (!config_.portMapFile.empty()) {
        // Written under another name and then renamed, so that whoever waits for the map does not
        // find it half done. The inner block closes the stream before the rename.
        std::string tmp = config_.portMapFile + ".tmp";
        {
            std::ofstream f(tmp, std::ios::trunc);
            for (const auto& l : portMapLines()) {
                f << l << "\n";
            }
            if (!f) {
                throw std::runtime_error("cannot write " + config_.portMapFile);
            }
        }
        if (std::rename(tmp.c_str(), config_.portMapFile.c_str()) != 0) {
            throw std::runtime_error("cannot write " + config_.portMapFile);
        }
    }
    if (config_.controlStdin || !config_.controlSocket.empty()) {
        control_ = std::make_unique<ControlChannel>(
            loop_, [this](const std::string& c, bool& watching) { return execute(c, &watching); },
            config_.controlStdin, config_.controlSocket);
        // Set only once control_ exists, as the listener uses it unchecked. A transcript line is
        // also taken as a hint that the state lines may differ.
        transcript_.setListener([this](const std::string& line) {
            if (control_->anyoneWatching()) {
                control_->broadcast("event transcript " + line);
                stateMayHaveChanged();
            }
        });
    }
    if (!config_.scriptFile.empty()) {
        script_ = std::make_unique<Script>(
            loop_, [this](const std::string& c) { return execute(c); },
            [this](const std::string& c, const std::string& answer) {
                // Without a newline rfind gives npos, and npos + 1 wraps to 0, so a one-line
                // answer is taken whole.
                auto last = answer.substr(answer.rfind('\n') + 1);
                transcript_.add("script", '*', c + " -> " + last);
                if (last != "ok") {
                    std::fprintf(stderr, "quenta-sim: script: %s: %s\n", c.c_str(), last.c_str());
                }
            },
            config_.scriptFile);
    }
}

// Stops callers before what they call: the listener uses control_, script and control run
// commands, and the timers hold this and bare pointers. Ports and modules are parted last, so that
// neither keeps a pointer to the other while the members are destroyed.
Simulator::~Simulator() {
    transcript_.setListener(nullptr);
    if (publishPending_) {
        loop_.cancel(publishTimer_);
    }
    script_.reset();
    control_.reset();
    for (auto& l : links_) {
        loop_.cancel(l.timer);
    }
    for (auto& [port, id] : powerTimers_) {
        loop_.cancel(id);
    }
    for (auto& p : ports_) {
        p->setModule(nullptr);
    }
    for (auto& m : modules_) {
        m->setPort(nullptr);
    }
}

void Simulator::run() {
    loop_.run();
}

// Posts the command to the loop and blocks until it has run there. It is meant for another thread:
// on the loop's own thread it would wait for work that cannot start until it returns.
std::string Simulator::call(const std::string& command) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    loop_.post([this, promise, command] { promise->set_value(execute(command)); });
    return future.get();
}

std::vector<std::string> Simulator::portMapLines() const {
    std::vector<std::string> lines;
    for (const auto& p : ports_) {
        lines.push_back(p->mapLine());
    }
    return lines;
}

void Simulator::log(const std::string& who, char kind, const std::string& text) {
    transcript_.add(who, kind, text);
}

// Links are settled first, so that updateLines() sees whether the module is still linked.
void Simulator::moduleChanged(Module& module) {
    evaluateLinks();
    if (module.port()) {
        module.port()->updateLines();
    }
    stateMayHaveChanged();
}

// Gathers a burst of changes into one publication: the first call sets a zero-delay timer and
// further calls do nothing until it fires, when the change under way is complete.
void Simulator::stateMayHaveChanged() {
    if (publishPending_ || !control_ || !control_->anyoneWatching()) {
        return;
    }
    publishPending_ = true;
    publishTimer_ = loop_.after(std::chrono::milliseconds(0), [this] {
        // Cleared before publishing, so that a change made meanwhile can schedule another round.
        publishPending_ = false;
        publishChanges();
    });
}

// Compares line by line by position, so only lines that differ or are new go out. control_ is
// there because the timer is set only with it and cancelled before it is destroyed.
void Simulator::publishChanges() {
    auto now = stateLines();
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (i >= published_.size() || published_[i] != now[i]) {
            control_->broadcast("event " + now[i]);
        }
    }
    published_ = std::move(now);
}

void Simulator::savedChanged(Module& module) {
    auto& s = state_[module.name()];
    s.saved = module.saved();
    s.firmware = module.firmware();
    s.loaderStuck = module.firmwareBroken();
    writeState();
}

// A failed save is reported and the simulation goes on with the state in memory.
void Simulator::writeState() {
    if (!config_.stateFile.empty() && !saveStateFile(config_.stateFile, state_)) {
        std::fprintf(stderr, "quenta-sim: cannot write %s\n", config_.stateFile.c_str());
    }
}

std::string Simulator::imagePathFor(const Module& module) {
    return config_.imageDir + "/quenta-sim-" + module.name() + ".img";
}

// With autoPower the module's power follows the host after a delay, with one timer per port. If
// the host closes at 0 ms and reopens at 300 ms, the power-off due at 1000 ms is cancelled, and at
// 800 ms powerOn() reaches a module that was not turned off.
void Simulator::onPortHostConnected(Port& port, bool connected) {
    stateMayHaveChanged();
    transcript_.add(port.name(), '*', connected ? "host opened the port" : "host closed the port");
    if (!config_.autoPower) {
        return;
    }
    if (auto it = powerTimers_.find(&port); it != powerTimers_.end()) {
        loop_.cancel(it->second);
        powerTimers_.erase(it);
    }
    Port* p = &port;
    auto id = loop_.after(connected ? autoPowerOn : autoPowerOff, [this, p, connected] {
        powerTimers_.erase(p);
        // The module is looked up now, not when the timer was set, as another may have been
        // plugged in during the delay.
        Module* m = p->module();
        if (!m || p->transport().hostConnected() != connected) {
            return;
        }
        transcript_.add(p->name(), '*', connected ? "auto power on" : "auto power off");
        if (connected) {
            m->powerOn();
        } else {
            m->powerOff();
        }
    });
    powerTimers_[p] = id;
}

void Simulator::onPortEvent(Port& port, const std::string& text) {
    transcript_.add(port.name(), '*', text);
}

// Either side may be null: no module empties the port, no port unplugs the module. Old partners
// are released first, so a module is never left in two ports.
void Simulator::attach(Port* port, Module* module) {
    if (port && port->module() == module) {
        return;
    }
    if (module && module->port()) {
        Port* old = module->port();
        old->setModule(nullptr);
        transcript_.add(old->name(), '*', module->name() + " unplugged");
    }
    if (port) {
        if (Module* previous = port->module()) {
            previous->setPort(nullptr);
            transcript_.add(port->name(), '*', previous->name() + " unplugged");
        }
        port->setModule(module);
    }
    if (module) {
        module->setPort(port);
        if (port) {
            transcript_.add(port->name(), '*', module->name() + " plugged in");
        }
    }
    stateMayHaveChanged();
}

// A module with cmds 8 whose remote address is another module's own address connects to it
// when the PINs match and both radios run.
void Simulator::evaluateLinks() {
    // The test has a direction, a calling b, so the search below tries each pair both ways round.
    auto wanted = [](const Module* a, const Module* b) {
        return a->linkReady() && b->linkReady() && a->working().cmds == 8 &&
               sameAddress(a->working().brad, b->boad()) && a->working().bpin == b->working().bpin;
    };
    bool changed = false;
    for (auto it = links_.begin(); it != links_.end();) {
        if (wanted(it->from, it->to)) {
            ++it;
            continue;
        }
        // A pending link that is no longer wanted goes silently, since it was never announced;
        // only one that was up is logged as lost.
        loop_.cancel(it->timer);
        if (it->up) {
            transcript_.add(it->from->name(), '*', "link to " + it->to->name() + " lost");
            changed = true;
        }
        it = links_.erase(it);
    }
    // A module takes part in one link at a time, at either end, and a pending one counts. If
    // modules 1 and 2 both want 3, the first in the list gets it.
    auto busy = [&](const Module* m) {
        return std::any_of(links_.begin(), links_.end(),
                           [m](const Link& l) { return l.from == m || l.to == m; });
    };
    for (auto& a : modules_) {
        if (busy(a.get())) {
            continue;
        }
        for (auto& b : modules_) {
            if (a == b || busy(b.get()) || !wanted(a.get(), b.get())) {
                continue;
            }
            Module* from = a.get();
            Module* to = b.get();
            auto id = loop_.after(linkDelay, [this, from, to] { confirmLink(from, to); });
            links_.push_back(Link{from, to, false, id});
            break;
        }
    }
    if (changed) {
        refreshLines();
    }
}

// Finds the link by its two ends, because entries of links_ may have moved or gone during the
// delay. A timer of 0 marks that nothing is left to cancel.
void Simulator::confirmLink(Module* from, Module* to) {
    for (auto& l : links_) {
        if (l.from == from && l.to == to && !l.up) {
            l.up = true;
            l.timer = 0;
            transcript_.add(from->name(), '*', "link to " + to->name() + " up");
            refreshLines();
            return;
        }
    }
}

// Works out each module's linked state from links_ and touches only those where it changed.
void Simulator::refreshLines() {
    for (auto& m : modules_) {
        bool up = std::any_of(links_.begin(), links_.end(), [&](const Link& l) {
            return l.up && (l.from == m.get() || l.to == m.get());
        });
        if (up != m->linked()) {
            m->setLinked(up);
            if (m->port()) {
                m->port()->updateLines();
            }
        }
    }
    stateMayHaveChanged();
}

// Digits are taken as a position first, so a module whose name is all digits cannot be found by
// that name.
Module* Simulator::findModule(const std::string& ref) const {
    if (const auto numbered = byNumber(ref, modules_))
        return *numbered;
    for (const auto& m : modules_) {
        if (m->name() == ref) {
            return m.get();
        }
    }
    return nullptr;
}

// A number is the place in the list, not the COM number: with comBase 3, "1" is COM3. Names match
// in any case, but addresses must match exactly, as they can be file paths.
Port* Simulator::findPort(const std::string& ref) const {
    if (const auto numbered = byNumber(ref, ports_))
        return *numbered;
    for (const auto& p : ports_) {
        if (sameAddress(p->name(), ref) || p->transport().address() == ref) {
            return p.get();
        }
    }
    return nullptr;
}

// Prefers whatever is plugged into the first port, so the default changes when modules are moved.
Module* Simulator::defaultModule() const {
    if (!ports_.empty() && ports_.front()->module()) {
        return ports_.front()->module();
    }
    return modules_.front().get();
}

} // namespace qsim
