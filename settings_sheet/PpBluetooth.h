// The Bluetooth page: the module's own and remote address, its name, power saving, the
// restriction flag and the PIN change. Unlike the other pages it reads and writes the module
// directly, one setting at a time, and checks the old PIN with the module as it is typed.
// Every exchange runs on the sheet's module queue; what it finds reaches the page as a report.
#pragma once

#include "engine/DeviceType.h"
#include "profiles/Assignments.h"
#include "settings_sheet/SettingsPage.h"

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace controls {
class LedIndicator;
class PinEdit;
} // namespace controls

namespace settings_sheet {

class PpBluetooth final : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int templateId = 128;
    static constexpr int tabIconId = 149;
    static constexpr int ownAddressLabel = 1036;
    static constexpr int remoteAddressEdit = 1035;
    static constexpr int nameEdit = 1043;
    static constexpr int oldPinEdit = 1037;
    static constexpr int newPinEdit = 1038;
    static constexpr int repeatPinEdit = 1039;
    static constexpr int oldPinLed = 1040;
    static constexpr int newPinLed = 1041;
    static constexpr int repeatPinLed = 1042;
    static constexpr int powerSaveList = 1046;
    static constexpr int restrictionBox = 1045;
    static constexpr int pinRefusedText = 123;
    static constexpr int defaultPowerSave = 3;

    PpBluetooth(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
                wizard::PortWorker& moduleWork);

    void OnInitPage() override;
    // Queues the writes on the module queue: the sheet lets the queue finish them before the
    // parameter set is written, so the Bluetooth failures are recorded first.
    void OnStore() override;
    void OnHelp() override;
    bool ExchangeData(bool save, int controlId) override;
    void DisableControls() override;
    void EnableControls() override;
    wizard::PortWorker::Report ReloadFromModule() override;

    // What OK would write from the controls now as "word=value", the PIN left out; nothing
    // before the module's values have arrived.
    std::vector<std::string> shownWords();
    // Puts the values into the controls as the user would type them, once the module's own
    // values have arrived: a read still on its way does not overwrite them.
    void showWords(const std::vector<profiles::BluetoothAssignment>& words);

    // The PIN change is complete: OK writes the new PIN.
    bool isPinChangeArmed() const { return armed_; }
    // The module's values have reached the controls.
    bool isLoaded() const { return loaded_; }
    // The old PIN is being checked with the module.
    bool isCheckingPin() const { return checkingPin_; }

    // What the module answered, read on the module queue.
    struct ModuleValues {
        std::optional<std::string> ownAddress; // read once, when the page opens
        std::string remoteAddress;
        std::string name;
        std::optional<int32_t> powerSave;
        int32_t restriction = -1;
    };

private:
    void setUp();
    void readIntoControls(bool ownAddress, bool powerSaveForEveryType);
    void applyValues(const ModuleValues& values);
    void selectPowerSave(int32_t code);
    void onCompleteness(bool complete, int controlId);
    void onPinReplaced(int controlId);
    void onPinField(int controlId, bool complete);
    void checkOldPin(const QString& pin);
    void afterPinCheck(unsigned run, bool accepted);
    void setLed(int ledId, bool green);
    void beginBusy();
    void endBusy();
    controls::PinEdit* pin(int id) const;

    engine::DeviceType type_ = engine::DeviceType::unsupported;
    QString name_;
    int restriction_ = 0;
    bool armed_ = false;
    bool setUp_ = false;
    bool loaded_ = false;
    bool checkingPin_ = false;
    // Counts old-PIN checks, so that the answer to one the user has typed over changes nothing.
    unsigned pinCheckRun_ = 0;
    int busy_ = 0;
    // Each complete PIN field's text as its completion was handled.
    std::map<int, QString> handledPins_;
};

} // namespace settings_sheet
