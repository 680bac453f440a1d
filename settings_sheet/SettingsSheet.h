// The tabbed sheet in which the user edits every parameter of an identified module. It owns
// the one queue on which all of its pages' module exchanges run, the write of the whole set
// after OK among them, and follows the module going and coming back while it is open.
#pragma once

#include "app/EngineNotices.h"
#include "wizard/ConfigSheet.h"
#include "wizard/PortWorker.h"

#include <QString>
#include <functional>
#include <memory>

class QPushButton;

namespace app {
class ConfiguratorApp;
}

namespace settings_sheet {

class SettingsPage;

class SettingsSheet final : public wizard::ConfigSheet, public app::EngineNotices {
    Q_OBJECT
public:
    static constexpr int titleId = 127;
    static constexpr int iconId = 130;

    explicit SettingsSheet(app::ConfiguratorApp& application);
    ~SettingsSheet() override;

    // Null when the sheet cannot be built (its pages have no layouts).
    static std::unique_ptr<SettingsSheet> build(app::ConfiguratorApp& application);

    wizard::PortWorker& moduleWork() { return moduleWork_; }

    // User-interface thread: every page in turn, so that every page window exists, then the
    // first one again.
    void activateEveryPage();
    // On the module queue: every page reads its values again; the report shows them.
    wizard::PortWorker::Report reloadEveryPage();

    bool isModulePresent() const { return modulePresent_; }

    // User-interface thread: the pages' values into a settings file the user chooses, and a
    // file's values onto the pages for the user to check and OK. Nothing goes to the module.
    void saveSettings();
    void loadSettings();

    // While a firmware upload has the port, the module going away only disables the controls:
    // the port work that would follow waits until the port is given back, and a lost port is
    // the upload's to report. Give it back only when the sheet stays open.
    void lendPort();
    void takePortBack();

    // app::EngineNotices
    void onModuleInactive() override;
    void onModuleIdentified() override;
    void onPortLost() override;

protected:
    bool beforeOk() override;
    // The set goes into the module on the queue, behind what the pages stored; the sheet
    // ends when it is written or has failed.
    bool endsWhenConfirmed() override;
    // Asks before edits that OK would write are thrown away.
    bool mayCancel() override;
    void pageWindowCreated(wizard::ConfigPage& page) override;

private:
    SettingsPage* settingsPage(int index) const;
    void addPages();
    void setModulePresent(bool present);
    void awaitModuleOnPort();
    // Every page's window made, and the queued reads of the module shown, then `then`.
    void afterPagesShown(std::function<void()> then);
    void showLoaded(const QString& file);

    app::ConfiguratorApp& app_;
    bool modulePresent_ = true;
    bool portLost_ = false;
    bool portLent_ = false;
    bool portWorkOwed_ = false;
    bool portLossUntold_ = false;
    bool writing_ = false; // after OK, until the set is written and the sheet ends
    QPushButton* saveButton_ = nullptr;
    QPushButton* loadButton_ = nullptr;
    bool edited_ = false; // the user has changed a value on a page
    // Stopped in the destructor before the pages go: no report reaches a page that is gone.
    wizard::PortWorker moduleWork_{*this};
};

} // namespace settings_sheet
