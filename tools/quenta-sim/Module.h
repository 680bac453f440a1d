#pragma once

#include "EventLoop.h"
#include "LineSpeed.h"
#include "ModuleSettings.h"
#include "XmodemReceiver.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qsim {

class Port;
class Module;

class ModuleHost {
public:
    virtual void log(const std::string& who, char kind, const std::string& text) = 0;
    // Power, mode or settings changed: lines and links may follow.
    virtual void moduleChanged(Module& module) = 0;
    // The layer kept across power cycles changed.
    virtual void savedChanged(Module& module) = 0;
    virtual std::string imagePathFor(const Module& module) = 0;
    virtual std::chrono::milliseconds bannerWindow() const = 0;

protected:
    ~ModuleHost() = default;
};

struct ModuleDescription {
    DeviceKind kind = DeviceKind::x;
    std::string name;
    std::string boad;
    std::string info; // replaces the type's identification text when not empty
    bool splitBanner = false;
    bool eotAckFirst = false;
};

// The name of module `index` (from 1) that was given none.
std::string defaultModuleName(int index);

struct Faults {
    bool noBanner = false;
    bool noPrompt = false; // banner, but the escape opens nothing
    int slowMs = 0;
    std::set<std::string> errorWords;
    int garbage = 0; // bytes of noise before every answer
    int nakEvery = 0;
    int silentAfter = -1;
    int loaderDelayMs = 0;
    // Counted down by every command line the module takes; at 0 the command that arrives is
    // lost to a power cut or to a pulled cable (-1: off).
    int cutAfter = -1;
    int dropAfter = -1;
    // The power fails as the next command line of this word arrives (as `error` names words;
    // empty: off).
    std::string cutAt;
    // After an upload the new firmware never starts: the module stays on, silent, until it is
    // switched off and on.
    bool noRestart = false;
    std::string text() const;
};

enum class Mode { off, booting, window, config, at, loader };
const char* modeName(Mode mode);

// One simulated module: its settings, its two text modes, the power-on banner and the
// firmware loader. It talks to the world only through its port and its host.
class Module {
public:
    Module(EventLoop& loop, ModuleHost& host, ModuleDescription description, int index);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& name() const { return description_.name; }
    const std::string& boad() const { return description_.boad; }
    int type() const { return profileOf(description_.kind).type; }
    const DeviceProfile& profile() const { return profileOf(description_.kind); }

    void powerOn();
    void powerOff();
    bool powered() const { return mode_ != Mode::off; }
    Mode mode() const { return mode_; }
    LineFrame lineFrame() const { return lineFrame_; }

    void setPort(Port* port) { port_ = port; }
    Port* port() const { return port_; }
    void onLineInput(std::span<const std::uint8_t> bytes);

    bool linked() const { return linked_; }
    void setLinked(bool linked) { linked_ = linked; }
    // A module runs its radio unless it is off, in configuration mode or in the loader.
    bool linkReady() const {
        return mode_ == Mode::booting || mode_ == Mode::window || mode_ == Mode::at;
    }

    const Settings& working() const { return working_; }
    const Settings& saved() const { return saved_; }
    Settings& workingForControl() { return working_; }
    Settings& savedForControl() { return saved_; }
    Faults& faults() { return faults_; }
    ModuleDescription& description() { return description_; }

    const std::string& firmware() const { return firmware_; }
    bool firmwareBroken() const { return broken_; }
    void restoreSaved(const Settings& saved, const std::string& firmware, bool broken);
    void sendGarbage(int count);
    std::string status() const;

private:
    using Lines = std::vector<std::string>;

    EventLoop::TimerId schedule(std::chrono::milliseconds delay, std::function<void()> fn);
    void cancelTimer(EventLoop::TimerId& id);
    void cancelAllTimers();

    void log(char kind, const std::string& text);
    void sendNow(std::string_view bytes); // immediately, ahead of nothing queued
    void flushOutput();
    void reply(Lines lines, bool prompt);
    std::string noise(int count);

    void boot(std::chrono::milliseconds delay);
    void sendBanner();
    void windowClosed();
    void enterConfig(std::string_view greeting);
    void leaveConfig();
    void editLine(std::uint8_t b);
    // False when a power cut or an unplug took the command that just arrived.
    bool takeCommand(const std::string& line, const std::string& word);
    void unplug();
    void finishUnplug();
    void atCommand(const std::string& line, bool overflow);
    void confCommand(const std::string& line, bool overflow);
    void readOrWrite(const std::string& cmd, bool prompt);
    Lines infoAnswer(const std::string& cmd) const;

    void startLoader();
    void loaderRequest();
    void loaderInput(std::span<const std::uint8_t> bytes);
    void uploadFinished();
    void uploadCancelled();

    EventLoop& loop_;
    ModuleHost& host_;
    ModuleDescription description_;
    Port* port_ = nullptr;

    Mode mode_ = Mode::off;
    LineFrame lineFrame_;
    Settings factory_;
    Settings saved_;
    Settings working_;
    Faults faults_;
    std::string firmware_;
    bool broken_ = false;
    bool linked_ = false;
    bool unplugged_ = false; // the cable is out until the port has dropped its host

    std::string line_;
    bool overflow_ = false;
    std::string escapeTail_;
    std::string out_;
    EventLoop::Clock::time_point lastAnswerDue_{};
    std::uint32_t noiseState_;

    std::vector<EventLoop::TimerId> timers_;
    EventLoop::TimerId windowTimer_ = 0;
    EventLoop::TimerId blockTimer_ = 0;
    XmodemReceiver receiver_;
};

} // namespace qsim
