// The firmware upload dialog on the application's engine, against the simulator's module in
// normal operation at 115200 baud behind a pty, as the wizard leaves it for an upload.
#pragma once

#include "app/AppSettings.h"
#include "firmware/FirmwareUploadDialog.h"
#include "firmware/FrameAnimation.h"
#include "support/MessageBoxResponder.h"
#include "support/UploadTestSupport.h"
#include "support/WizardOnSim.h"

#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace firmware::test {

class DialogOnSim {
public:
    // `setup`: simulator commands before the module is switched on ("fault nak 1").
    explicit DialogOnSim(const std::vector<std::string>& setup = {}, const char* language = "en")
        // A short banner window: the module is soon in normal operation.
        : bench(wizard_tests::SimLine::pty, {qsim::ModuleDescription{}},
                std::chrono::milliseconds(200)) {
        bench.resources.resources.setLanguage(QString::fromLatin1(language));
        EXPECT_EQ(bench.simCall("set saved br 8"), "ok");
        for (const auto& command : setup)
            EXPECT_EQ(bench.simCall(command), "ok") << command;
        bench.application->sequenceEngine().beginPass(*bench.application);
        engine().setPortName(wizard_tests::WizardOnSim::portName);
        EXPECT_TRUE(engine().openForAtCommands());
        EXPECT_EQ(bench.simCall("power on"), "ok");
        EXPECT_TRUE(bench.statusHas("mode=at line=115200"));
        // Changed since the pass read it: the file says whether the dialog saved it.
        bench.application->settings.ComPort = "COM9";
        boxes.whenShown = [this](QMessageBox&) {
            dialogVisibleAtMessage.push_back(dialog && dialog->isVisible());
        };
    }

    engine::ModuleEngine& engine() { return bench.application->engine; }
    std::string image(const std::vector<uint8_t>& bytes) {
        return writeFile(bench.simDir, "image.bin", bytes);
    }
    std::vector<uint8_t> received() { return readFile(bench.simDir / "quenta-sim-m1.img"); }
    // The port name in the settings file as it is now.
    std::string storedComPort() const {
        app::AppSettings stored = bench.workplace.settings();
        stored.load();
        return stored.ComPort;
    }

    // Builds the dialog and runs it; `meanwhile` runs inside its modal loop.
    int run(const std::string& path, std::function<void(FirmwareUploadDialog&)> meanwhile = {}) {
        dialog =
            std::make_unique<FirmwareUploadDialog>(engine(), bench.application->settings, path);
        if (meanwhile)
            QTimer::singleShot(0, dialog.get(), [this, meanwhile] { meanwhile(*dialog); });
        return dialog->run();
    }

    wizard_tests::WizardOnSim bench;
    testing_support::MessageBoxResponder boxes;
    // For each message box: whether the dialog was still on screen behind it.
    std::vector<bool> dialogVisibleAtMessage;
    // Last, so that it goes first, while the engine is there.
    std::unique_ptr<FirmwareUploadDialog> dialog;
};

} // namespace firmware::test
