// The pieces that one pass of the main sequence drives, so that a test can stand in for each.
// The owned module engine, the setup wizard, the settings sheet and the firmware upload dialog
// implement them; until a dialog exists its stand-in (MissingParts.h) answers as its failure.
#pragma once

#include <string>

class QWidget;

namespace app {

class ConfiguratorApp;

// The engine's operations that the main sequence uses.
class SequenceEngine {
public:
    virtual ~SequenceEngine() = default;
    // Makes `app` the engine's listener and loads the serial library (result not examined).
    virtual void beginPass(ConfiguratorApp& app) = 0;
    virtual void closePort() = 0;
    virtual void shutdown() = 0;
    virtual void setReportInactive(bool on) = 0;
    // The whole parameter set into the module; -1 takes the cached connection mode.
    virtual bool writeParameterSet(int cmds) = 0;
};

// The modal dialogs of a pass; each run returns the dialog's result (1 Finish / OK). A sheet
// that ends with OK has had the whole set written by ConfiguratorApp::writeConfirmedSet.
class SequenceDialogs {
public:
    virtual ~SequenceDialogs() = default;
    virtual bool buildWizard(ConfiguratorApp& app) = 0;
    virtual int runWizard() = 0;
    virtual void destroyWizard() = 0;
    virtual bool buildSheet(ConfiguratorApp& app) = 0;
    virtual int runSheet() = 0;
    virtual void destroySheet() = 0;
    // The settings sheet's window while a sheet runs, else null.
    virtual QWidget* sheetWindow() const { return nullptr; }
    // Builds the firmware upload dialog, runs it modally owned by `owner` and destroys it.
    virtual int runFirmwareUpload(ConfiguratorApp& app, const std::string& path,
                                  QWidget* owner) = 0;
};

} // namespace app
