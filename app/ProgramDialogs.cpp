#include "app/ProgramDialogs.h"

#include "app/ConfiguratorApp.h"
#include "firmware/FirmwareUploadDialog.h"

namespace app {

int ProgramDialogs::runFirmwareUpload(ConfiguratorApp& app, const std::string& path,
                                      QWidget* owner) {
    firmware::FirmwareUploadDialog dialog(app.engine, app.settings, path, owner);
    return dialog.run();
}

} // namespace app
