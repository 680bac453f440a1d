// What happens when a wizard page is left or entered: the page list changes of the three
// modes, the port opening, and the button and busy changes of each page. Everything here runs
// on the user-interface thread; the current page is also read from other threads.
#pragma once

#include "app/EngineNotices.h"
#include "app/WindowTitle.h"
#include "wizard/PageRole.h"
#include "wizard/PortWorker.h"
#include "wizard/WrittenSetup.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

namespace app {
class ConfiguratorApp;
}

namespace ports {
struct OpenFailure;
}

namespace wizard {

class ConfigPage;
class ConfigSheet;
class PowerPage;
class WizardPage;

// Also hears the engine's notices, on the user-interface thread, while the wizard runs.
class WizardNavigation final : public app::EngineNotices {
public:
    static constexpr int closingTemplate = 107;

    // libraryFolder: where the port page finds libserwire.so for its port list.
    WizardNavigation(app::ConfiguratorApp& application, ConfigSheet& sheet,
                     std::filesystem::path libraryFolder);
    ~WizardNavigation();
    WizardNavigation(const WizardNavigation&) = delete;
    WizardNavigation& operator=(const WizardNavigation&) = delete;

    // A new page in this role, known to the navigation until it is discarded.
    std::unique_ptr<WizardPage> createPage(PageRole role, int templateId);
    WizardPage* page(PageRole role) const { return pages_[static_cast<size_t>(role)]; }
    std::optional<PageRole> roleOf(const ConfigPage* page) const;
    // Null while a page change is under way.
    WizardPage* currentPage() const { return current_.load(); }

    bool pageLeavingForward(WizardPage* page);
    bool pageLeavingBackward(WizardPage* page);
    void pageEnteredForward(WizardPage* page);
    void pageEnteredBackward(WizardPage* page);

    void onModuleActive() override;
    void onModuleInactive() override;
    // The module on the open port has shown power, though perhaps before a power page was
    // there to hear it.
    bool isModuleActive() const { return moduleActive_; }
    void onModuleIdentified() override;
    void onUnsupportedModule(const std::string& identification) override;
    void onLinkConnected() override;
    void onStartupFailed(engine::StartupFailure why) override;
    void onPortLost() override;

    // Message 128: the chosen port could not be opened, and why when that is known.
    void reportPortFailure(const std::optional<ports::OpenFailure>& failure);
    // On a worker: why the engine's last open of `port` failed; none when the library gave
    // no answer of its own (it is missing, or the port opened but could not be set up).
    static std::optional<ports::OpenFailure> lastOpenFailure(const app::ConfiguratorApp& app,
                                                             const std::string& port);

    // Every port opening and closing of the wizard runs here, in the order asked for.
    PortWorker& ports() { return ports_; }

    // The WpBaudRate page has written its values into the module.
    bool applied() const { return applied_.load(); }
    void setApplied(bool applied) { applied_ = applied; }
    // Written by the baud-rate page's worker, read by the test page's later one.
    WrittenSetup& written() { return written_; }

private:
    void insertModePages();
    void restoreInitialPages();
    void appendPage(PageRole role, int templateId);
    void discardPage(int index);
    // True when the port is open and the page may be left; otherwise the open starts (or is
    // still under way) and the page stays. thenReportInactive: switch the engine's inactive
    // notices on once the open is done.
    // port: read when the open runs, after the port work queued before it (the port list).
    bool portOpenedForLeaving(bool thenReportInactive,
                              std::shared_ptr<const std::string> port = nullptr);
    void closePortLater();
    void portOpened(unsigned attempt, const std::string& port);
    // What the wizard's title, and the windows after it, name from now on.
    void nameInTitle(app::TitleSubject subject);
    void portOpenFailed(unsigned attempt, const std::optional<ports::OpenFailure>& failure);
    // After a lost port: every page on the way back passes the Back on, to the port page.
    void passBackToPortPage(PageRole entered);
    void setCurrent(WizardPage* page) { current_ = page; }
    bool currentIs(std::initializer_list<PageRole> roles) const;
    // Null unless a WpPower page is the current page.
    PowerPage* currentPowerPage() const;

    app::ConfiguratorApp& app_;
    ConfigSheet& sheet_;
    const std::filesystem::path libraryFolder_;
    std::array<WizardPage*, pageRoleCount> pages_{};
    std::atomic<WizardPage*> current_{nullptr};
    std::atomic<bool> applied_{false};
    WrittenSetup written_;
    // Counts the port openings asked for; a failure that is no longer the latest news (the
    // user went back, or the port was lost meanwhile) is not reported.
    unsigned openAttempt_ = 0;
    bool moduleActive_ = false;
    // The page that asked for the open stays until it is done, so that no power page asks
    // for a module to be switched on while its banner could still be missed.
    enum class Opening { none, underWay, done };
    Opening opening_ = Opening::none;
    bool returningToPortPage_ = false;
    PortWorker ports_; // last: stopped before anything it reports to goes
};

} // namespace wizard
