// The Connect page: one of four connection behaviours (the module's `cmds`) as a group of
// radio buttons. It only fills the cached record at OK; the whole-set write sends it.
#pragma once

#include "settings_sheet/SettingsPage.h"

#include <QList>
#include <cstdint>

class QRadioButton;

namespace settings_sheet {

class PpConnect final : public SettingsPage {
    Q_OBJECT
public:
    static constexpr int templateId = 129;
    static constexpr int tabIconId = 148;
    static constexpr int firstButton = 1053;

    PpConnect(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
              wizard::PortWorker& moduleWork);

    void OnInitPage() override;
    void OnStore() override;
    void OnHelp() override;
    bool ExchangeData(bool save, int controlId) override;
    wizard::PortWorker::Report ReloadFromModule() override;

    // Unknown codes give the first button, unknown indexes (-1 too) the code 0.
    static int indexOfCode(int32_t cmds);
    static int32_t codeOfIndex(int index);

private:
    // The group from the first button to the next control that is not one of its buttons.
    QList<QRadioButton*> buttons() const;

    int selection_ = -1;
};

} // namespace settings_sheet
