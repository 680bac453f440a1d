// What happens when a wizard page is left or entered: the page list changes of the three
// modes, the port opening, and the button and busy changes of each page. Everything here runs
// on the user-interface thread; the current page is also read from other threads.
#pragma once

#include "app/EngineNotices.h"
#include "wizard/PageRole.h"
#include "wizard/WrittenSetup.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

namespace app {
class ConfiguratorApp;
}

namespace wizard {

class ConfigPage;
class ConfigSheet;
class PowerPage;
class WizardPage;

// Also hears the engine's notices, on the user-interface thread, while the wizard runs.
class WizardNavigation : public app::EngineNotices {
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
    void onModuleIdentified() override;
    void onUnsupportedModule(const std::string& identification) override;
    void onLinkConnected() override;

    // Message 128: the chosen port could not be opened.
    void reportPortFailure();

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
    void openChosenPort();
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
};

} // namespace wizard
