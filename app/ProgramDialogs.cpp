/*
 * Owns the settings sheet from build to destruction and runs the firmware upload dialog. A sheet
 * is built, run and destroyed in that order, and between build and destruction it is registered
 * with the app as its notice target.
 */
#include "app/ProgramDialogs.h"

#include "app/ConfiguratorApp.h"
#include "firmware/FirmwareUploadDialog.h"
#include "settings_sheet/SettingsSheet.h"

#include <QApplication>

namespace app {

// Defined here because the header only declares SettingsSheet, and the unique_ptr needs the full
// type to delete it.
ProgramDialogs::ProgramDialogs() = default;

ProgramDialogs::~ProgramDialogs() {
    destroySheet();
}

bool ProgramDialogs::buildSheet(ConfiguratorApp& app) {
    app_ = &app;
    sheet_ = settings_sheet::SettingsSheet::build(app);
    if (!sheet_)
        return false;
    app.registerNoticeTarget(sheet_.get(), static_cast<EngineNotices*>(sheet_.get()));
    return true;
}

int ProgramDialogs::runSheet() {
    if (!sheet_)
        return 0;
    return sheet_->run(QApplication::activeWindow());
}

void ProgramDialogs::destroySheet() {
    if (!sheet_)
        return;
    // Deregistered before the sheet is deleted, so the app is not left with a pointer to a dead
    // window.
    if (app_)
        app_->registerNoticeTarget(nullptr, nullptr);
    sheet_.reset();
}

QWidget* ProgramDialogs::sheetWindow() const {
    return sheet_.get();
}

int ProgramDialogs::runFirmwareUpload(ConfiguratorApp& app, const std::string& path,
                                      QWidget* owner) {
    firmware::FirmwareUploadDialog dialog(app.engine, app.settings, path, owner);
    dialog.setWindowTitle(titled(dialog.windowTitle(), app.titleSubject));
    const int result = dialog.run();
    // Copied out while the dialog still exists; it is destroyed on return.
    app.firmwareRunning = dialog.firmwareRunning();
    return result;
}

} // namespace app
