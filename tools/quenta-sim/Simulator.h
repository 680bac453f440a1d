#pragma once

#include "EventLoop.h"
#include "Module.h"
#include "Port.h"
#include "StateFile.h"
#include "Transcript.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qsim {

class ControlChannel;
class Script;

struct PortDescription {
    Port::Kind kind = Port::Kind::pty;
    std::string where; // symlink path or HOST:PORT
};

struct Config {
    std::vector<PortDescription> ports;
    std::vector<ModuleDescription> modules;
    std::vector<std::pair<std::string, std::string>> attach; // port -> module or "none"
    int comBase = 5;
    std::string portMapFile;
    std::string controlSocket;
    bool controlStdin = false;
    std::string scriptFile;
    bool autoPower = false;
    bool pace = false;
    std::string transcriptFile;
    std::string stateFile;
    std::string imageDir = "/tmp";
    std::chrono::milliseconds window{3000};
};

// Where each --attach puts what: port index (from 0) and module index (from 0, -1 for none).
struct Attachment {
    std::size_t port;
    int module;
};
// Resolves the attachments and refuses, with a message for the user, a configuration that
// cannot be what was meant: COM names beyond COM255, a TCP port out of range, two ports on
// one address, a missing image folder or folder for a file it makes, a name that matches no
// port or module, two modules for one port or one module for two ports. Nothing is opened or
// created.
std::vector<Attachment> checkConfig(const Config& config);

// The control commands, one per line, as `help` and `--help` show them.
std::string controlCommandHelp();

// Owns the event loop, the ports, the modules and the control inputs; everything runs on the
// thread that calls run().
class Simulator final : public ModuleHost, public PortHost {
public:
    explicit Simulator(Config config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    void run();
    // Thread-safe and async-signal-safe.
    void stop() { loop_.stop(); }
    // Runs one control command on the loop's thread; the loop must be running or about to.
    std::string call(const std::string& command);
    // Loop thread only. `watching` is the asking input's subscription to change lines (none
    // for a script or call()).
    std::string execute(const std::string& command, bool* watching = nullptr);

    std::vector<std::string> portMapLines() const;
    EventLoop& loop() { return loop_; }

private:
    // ModuleHost
    void log(const std::string& who, char kind, const std::string& text) override;
    void moduleChanged(Module& module) override;
    void savedChanged(Module& module) override;
    std::string imagePathFor(const Module& module) override;
    std::chrono::milliseconds bannerWindow() const override { return config_.window; }
    // PortHost
    void onPortHostConnected(Port& port, bool connected) override;
    void onPortEvent(Port& port, const std::string& text) override;

    void attach(Port* port, Module* module);
    void evaluateLinks();
    void confirmLink(Module* from, Module* to);
    void refreshLines();
    void writeState();

    Module* findModule(const std::string& ref) const;
    Port* findPort(const std::string& ref) const;
    Module* defaultModule() const;
    std::string statusText(Module* only) const;
    static std::string portName(const Module* m);
    // The machine-readable state: one "port ..." line per port, one "module ..." per module.
    std::vector<std::string> stateLines() const;
    // Pushes the state lines that changed since the last push to the watching inputs; many
    // changes in one turn of the loop go out as one check.
    void stateMayHaveChanged();
    void publishChanges();
    std::string helpText() const;
    class Commands; // the handlers of the control commands

    Config config_;
    EventLoop loop_;
    Transcript transcript_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::vector<std::unique_ptr<Module>> modules_;

    struct Link {
        Module* from;
        Module* to;
        bool up;
        EventLoop::TimerId timer;
    };
    std::vector<Link> links_;
    const Link* linkOf(const Module* m) const; // the last one that names it
    std::map<Port*, EventLoop::TimerId> powerTimers_;
    std::map<std::string, SavedState> state_;

    std::unique_ptr<ControlChannel> control_;
    std::vector<std::string> published_;
    bool publishPending_ = false;
    EventLoop::TimerId publishTimer_ = 0;
    std::unique_ptr<Script> script_;
};

} // namespace qsim
