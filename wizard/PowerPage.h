// The page that asks for the module to be switched on: a red lamp while it waits, a green one
// and a progress bar while the module starts, and after 20 s without identification the offer
// to upload firmware into it; a module that shows power but no banner is told to be switched
// off and on again. The navigation drives the displays from the engine's notices.
#pragma once

#include "wizard/WizardPage.h"

#include <QRect>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

namespace ports {
struct OpenFailure;
}

namespace wizard {

class PowerPage final : public WizardPage {
    Q_OBJECT
public:
    static constexpr int singleModuleTemplateId = 111; // modes 1 and 2
    static constexpr int firstModuleTemplateId = 114;  // mode 0
    static constexpr int secondModuleTemplateId = 118; // mode 0
    static constexpr int waitingLed = 1018;
    static constexpr int activeLed = 1019;
    static constexpr int progressBar = 1020;
    static constexpr int startingLabel = 1028;
    static constexpr std::chrono::milliseconds defaultIdentificationTimeout{20000};
    // A module that shows power but sends no banner in this time was on before the port
    // opened.
    static constexpr std::chrono::milliseconds bannerAwaited{5000};

    PowerPage(app::ConfiguratorApp& application, WizardNavigation& navigation, int templateId);

    void OnInitPage() override;
    void OnPageActivated() override;
    void OnHelp() override;

    // Waiting for power: red blinking, nothing else shown, no time-out running.
    void resetDisplay();
    // The module has started: Back goes, the time-out runs, the progress moves.
    void showModuleActive();
    // The module has been identified: the wizard moves on, so the timers end here.
    void showIdentified();
    void stopIdentificationTimeout() { timeout_.stop(); }

    bool isTimeoutRunning() const { return timeout_.isActive(); }
    void setIdentificationTimeout(std::chrono::milliseconds timeout);

private:
    void onIdentificationTimeout();
    void onBannerMissing();
    void offerFirmwareUpload();
    void startFirmwareUpload(const QString& path);
    void portReadyForUpload();
    void portFailedForUpload(const std::optional<ports::OpenFailure>& failure);
    void restoreSheet();

    QTimer timeout_;
    QTimer bannerWait_;
    QString startingText_;
    QRect sheetGeometry_;
};

} // namespace wizard
