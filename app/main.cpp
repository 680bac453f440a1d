// QuentaCfg: the configurator program. No main window: the wizard and the settings sheet are
// modal dialogs that the main sequence shows one after the other.
#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/ProgramDialogs.h"
#include "app/Resources.h"
#include "controls/StringLookup.h"
#include "engine/ProgramFolder.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Between the dialogs of a pass no window is open; that must not end the program.
    application.setQuitOnLastWindowClosed(false);

    app::ResourceLibrary resources;
    if (!resources.load(engine::programFolder())) {
        app::showMessage(app::startupErrorTextId, app::startupErrorCaptionId,
                         app::MessageFlags::iconStop);
        return -1;
    }
    app::setCurrentResources(&resources);
    controls::setStringLookup(app::loadString);
    application.setWindowIcon(resources.windowIcon(130));

    int exitCode = 0;
    {
        app::ConfiguratorApp configurator(std::make_unique<app::ProgramDialogs>());
        configurator.runMainSequence();
        exitCode = application.exec();
    }
    controls::setStringLookup({});
    app::setCurrentResources(nullptr);
    return exitCode;
}
