// The serial-port page: the ports of this computer, each with what it is; the choice is the
// ComPort setting at once.
#pragma once

#include "wizard/WizardPage.h"

#include <filesystem>

class QComboBox;

namespace wizard {

class ComPortPage final : public WizardPage {
    Q_OBJECT
public:
    static constexpr int firstModuleTemplateId = 110; // mode 0
    static constexpr int templateId = 108;            // modes 1 and 2
    static constexpr int listControl = 1005;

    // libraryFolder: where libserwire.so lies, whose enumeration gives the ports.
    ComPortPage(app::ConfiguratorApp& application, WizardNavigation& navigation, int layoutId,
                std::filesystem::path libraryFolder);

    void OnInitPage() override;
    void OnHelp() override;

    // The ports as they are now; the stored choice is kept when it is still there.
    void refreshList();

private:
    const std::filesystem::path libraryFolder_;
};

} // namespace wizard
