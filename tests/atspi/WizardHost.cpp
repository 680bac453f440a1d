// The configurator's start-up with the real setup wizard in its passes, for driving it from
// outside while the program itself still shows the wizard's stand-in.
#include "app/ConfiguratorApp.h"
#include "app/Resources.h"
#include "controls/StringLookup.h"
#include "engine/ProgramFolder.h"
#include "wizard/WizardDialogs.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    app::ResourceLibrary resources;
    if (!resources.load(engine::programFolder()))
        return -1;
    app::setCurrentResources(&resources);
    controls::setStringLookup(app::loadString);
    int exitCode = 0;
    {
        app::ConfiguratorApp configurator(std::make_unique<wizard::WizardDialogs>());
        configurator.runMainSequence();
        exitCode = application.exec();
    }
    controls::setStringLookup({});
    app::setCurrentResources(nullptr);
    return exitCode;
}
