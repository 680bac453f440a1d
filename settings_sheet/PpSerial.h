// The Serial page: the module's line settings and the behaviour of its four modem lines, as
// nine lists whose items depend on the device type. It only fills the cached record at OK;
// the whole-set write after the sheet sends it.
#pragma once

#include "settings_sheet/SettingsPage.h"

#include "profiles/Assignments.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QComboBox;

namespace settings_sheet {

class PpSerial final : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int templateId = 127;
    static constexpr int tabIconId = 147;
    // The lists in the order of the serial record.
    static constexpr std::array<int, 9> lists{1009, 1049, 1050, 1051, 1052, 1044, 1046, 1047, 1048};
    // Between the line settings and the modem lines: what tells flow control and a line used
    // for it apart.
    static constexpr const char* linesNoteName = "linesNote";
    static constexpr int linesNoteText = 401;

    PpSerial(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
             wizard::PortWorker& moduleWork);

    void OnInitPage() override;
    void OnStore() override;
    void OnHelp() override;
    wizard::PortWorker::Report ReloadFromModule() override;

    // What the lists show now as "word=value"; a list without a choice is left out, as is the
    // baud rate that follows the cable (the words have no code for it).
    std::vector<std::string> shownWords() const;
    // Selects the values in their lists, as the user would; the other lists stay as they are.
    void showWords(const std::vector<profiles::SerialAssignment>& words);

private:
    using Values = std::array<int32_t, lists.size()>;
    void fillLists();
    void select(const Values& values);

    bool filled_ = false;
};

} // namespace settings_sheet
