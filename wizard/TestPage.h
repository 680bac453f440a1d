// The last page of mode 0: the second module is reset and set up to connect to the first one
// with the same line settings and PIN, then the page waits for the link and says whether it
// came. The module work runs on the page's worker; the navigation reports the link.
#pragma once

#include "wizard/PageWorker.h"
#include "wizard/WizardPage.h"

#include <QTimer>
#include <chrono>

namespace wizard {

class TestPage final : public WizardPage {
    Q_OBJECT
public:
    static constexpr int templateId = 112;
    static constexpr int testPicture = 1023;
    static constexpr int resultPicture = 1025;
    static constexpr int resultLabel = 1008;
    static constexpr int progressBar = 1022;
    static constexpr int linkedIcon = 145;
    static constexpr int noLinkIcon = 143;
    static constexpr int linkedText = 131;
    static constexpr int noLinkText = 122;
    static constexpr std::chrono::milliseconds defaultLinkTimeout{10000};

    enum class Stage {
        idle,
        settingUp,      // the worker resets and writes the second module
        setUpFailed,    // the module refused; the wizard goes back
        waitingForLink, // written; the time-out and the sweep run
        linked,
        noLink,
    };

    TestPage(app::ConfiguratorApp& application, WizardNavigation& navigation, int layoutId);

    void OnInitPage() override;
    void OnPageActivated() override;
    void OnHelp() override;

    // Entered forward: the second module's set-up starts on the worker.
    void startTest();
    // The module's DCD came on while this page is current.
    void onLinkConnected();

    Stage stage() const { return stage_; }
    bool isTimeoutRunning() const { return linkTimeout_.isActive(); }
    void setLinkTimeout(std::chrono::milliseconds timeout) { linkTimeout_.setInterval(timeout); }
    bool isWorkerRunning() const { return worker_.isRunning(); }

private:
    void onSetUpRefused(int textId, bool clearBusy);
    void waitForLink();
    void onLinkTimeout();
    void showResult(int iconId, int textId);
    void stopProgress(double position);

    Stage stage_ = Stage::idle;
    QTimer linkTimeout_;
    // Last: destroying the page stops the set-up before anything it reports to goes.
    PageWorker worker_{*this};
};

} // namespace wizard
