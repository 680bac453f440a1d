#include "app/ConfiguratorApp.h"

#include "app/MessageBox.h"
#include "app/Resources.h"

#include <QCoreApplication>

namespace app {
namespace {
constexpr int wizardFailedText = 124;
constexpr int sheetFailedText = 126;
constexpr int problemCaption = 129;
constexpr int restartQuestion = 145;
constexpr int firmwareCaption = 137;
constexpr int transferFailedText = 120;
constexpr int transferDoneText = 121;
constexpr int titleCaption = 127;
} // namespace

ConfiguratorApp::ConfiguratorApp(std::unique_ptr<SequenceEngine> engine,
                                 std::unique_ptr<SequenceDialogs> dialogs, AppSettings settings)
    : settings(std::move(settings)), engine_(std::move(engine)), dialogs_(std::move(dialogs)) {}

void ConfiguratorApp::runMainSequence() {
    while (restartFlag) {
        if (!runPass())
            break;
    }
    postQuit();
}

bool ConfiguratorApp::runPass() {
    restartFlag = false;
    engine_->beginPass(*this);
    settings.load();
    if (!dialogs_->buildWizard(*this)) {
        // Ends at once: this pass saves nothing.
        showMessage(wizardFailedText, problemCaption, MessageFlags::IconStop);
        return false;
    }
    const int wizardResult = dialogs_->runWizard();
    dialogs_->destroyWizard();
    if (firmwareRequest) {
        firmwareRequest = false;
        dialogs_->runFirmwareUpload(*this, firmwarePath);
        if (showMessage(restartQuestion, firmwareCaption,
                        MessageFlags::YesNo | MessageFlags::IconQuestion) == MessageResult::Yes)
            restartFlag = true;
    } else if (settings.AppMode == 2 && wizardResult == 1) {
        if (!dialogs_->buildSheet(*this)) {
            showMessage(sheetFailedText, problemCaption, MessageFlags::IconStop);
            return false;
        }
        const int sheetResult = dialogs_->runSheet();
        engine_->setReportInactive(false);
        dialogs_->destroySheet();
        if (sheetResult == 1) {
            if (!engine_->writeParameterSet(-1))
                failureFlag = true;
            showTransferResult();
        }
    }
    engine_->closePort();
    engine_->shutdown();
    settings.save();
    return true;
}

void ConfiguratorApp::postQuit() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void ConfiguratorApp::showTransferResult() {
    if (!failureFlag) {
        showMessageText(loadString(transferDoneText), loadString(titleCaption),
                        MessageFlags::IconInformation, false);
        return;
    }
    const std::string failed = failedCommands();
    if (failed.empty())
        return;
    showMessageText(loadString(transferFailedText) + QStringLiteral("\n\n(Failed commands: ") +
                        QString::fromStdString(failed) + QStringLiteral(")"),
                    loadString(problemCaption), MessageFlags::IconExclamation, false);
}

void ConfiguratorApp::addFailedCommand(const std::string& word) {
    failureFlag = true;
    if (word.empty())
        return;
    std::lock_guard lock(failedMutex_);
    if (!failedCommands_.empty())
        failedCommands_ += ", ";
    failedCommands_ += word;
}

std::string ConfiguratorApp::failedCommands() const {
    std::lock_guard lock(failedMutex_);
    return failedCommands_;
}

} // namespace app
