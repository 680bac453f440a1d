// The modal firmware upload: a view on UploadController that shows where the upload is and
// reports how it ended, with the firmware the restarted module runs. The user cannot cancel a
// running upload: the module would stay in its loader, and the dialog says so.
#pragma once

#include "firmware/LoaderStart.h"
#include "firmware/RestartReadBack.h"
#include "firmware/UploadController.h"

#include <QDialog>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

class QLabel;
class QPushButton;

namespace app {
class AppSettings;
}
namespace controls {
class ColourLabel;
class PercentBar;
} // namespace controls
namespace engine {
class ModuleEngine;
}

namespace firmware {

class FrameAnimation;

class FirmwareUploadDialog final : public QDialog, private UploadListener {
    Q_OBJECT
public:
    static constexpr int templateId = 220;
    static constexpr int iconId = 130;
    static constexpr int statusControl = 1056;
    static constexpr int barControl = 1055;
    static constexpr int animationControl = 1062;
    static constexpr int firstFrame = 225;
    static constexpr int lastFrame = 236;
    static constexpr int frameInterval = 120;
    static constexpr int portLostText = 328;
    static constexpr int runningHint = 382;
    static constexpr int finishedHint = 383;
    static constexpr int restartingText = 384;
    static constexpr int restartedText = 385; // <V>: the firmware version

    // The engine's port is open for AT commands; the settings are saved once the loader start
    // went out.
    FirmwareUploadDialog(engine::ModuleEngine& engine, app::AppSettings& settings,
                         std::filesystem::path path, QWidget* owner = nullptr);
    // Withdraws every report and closes the port if anything reached it, before the widgets go.
    ~FirmwareUploadDialog() override;

    // Checks the file, starts the loader and runs the dialog modally: 1 uploaded and confirmed,
    // 0 refused before anything reached the module, -1 failed later or no layout.
    int run();

    controls::ColourLabel* statusLabel() const { return status_; }
    QLabel* hintLabel() const { return hint_; }
    // The version the module reported once it had restarted after the upload.
    const std::optional<std::string>& firmwareRunning() const { return firmwareRunning_; }
    controls::PercentBar* progressBar() const { return bar_; }
    // How long the module has to come back after the last block; read as the upload ends.
    void setRestartWait(std::chrono::milliseconds wait) { restartWait_ = wait; }
    FrameAnimation* animation() const { return animation_; }
    QPushButton* okButton() const { return ok_; }

protected:
    // Escape and the close box: ignored while the upload runs; once it is done, OK.
    void reject() override;

private:
    void uploadChanged(const UploadStatus& status) override;
    void display(const UploadStatus& status);
    void showLoaderReady();
    void showRestarting(const UploadStatus& status);
    void showDone(const std::optional<std::string>& version);
    void stopAnimation(bool hide);
    // Hides the dialog, tells the user why, and ends it.
    void endWith(int result, int messageId);

    engine::ModuleEngine& engine_;
    app::AppSettings& settings_;
    std::filesystem::path path_;
    controls::ColourLabel* status_ = nullptr;
    QLabel* hint_ = nullptr;
    controls::PercentBar* bar_ = nullptr;
    FrameAnimation* animation_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool loaderShown_ = false;
    bool restarting_ = false;
    bool done_ = false;
    bool ended_ = false;
    int result_ = -1;
    ModuleLoader loader_;
    // After the loader, which it uses.
    UploadController controller_;
    std::optional<std::string> firmwareRunning_;
    std::chrono::milliseconds restartWait_ = RestartReadBack::restartWait;
    RestartReadBack readBack_;
    // Last: joined before anything it uses goes.
    std::jthread readBackThread_;
};

} // namespace firmware
