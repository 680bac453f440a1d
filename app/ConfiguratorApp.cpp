#include "app/ConfiguratorApp.h"

#include "app/MessageBox.h"
#include "app/Resources.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <functional>
#include <thread>

namespace app {
namespace {
constexpr int wizardFailedText = 124;
constexpr int sheetFailedText = 126;
constexpr int uploadedQuestion = 386; // <V>: the firmware version
constexpr int uploadedUnconfirmedQuestion = 387;
constexpr int notUploadedQuestion = 388;
constexpr int firmwareCaption = 137;
constexpr int transferFailedText = 120;
constexpr int transferDoneText = 121;
constexpr int nothingSavedText = 333;
constexpr int failedCommandsText = 379;
constexpr int titleCaption = 127;

class ModuleEngineSequence final : public SequenceEngine {
public:
    explicit ModuleEngineSequence(engine::ModuleEngine& engine) : engine_(engine) {}
    void beginPass(ConfiguratorApp& app) override {
        engine_.setListener(&app);
        // A missing library is not reported here: every engine operation then fails and the
        // wizard tells the user about the port it could not open.
        engine_.loadSerialLibrary();
    }
    void closePort() override { engine_.closePort(); }
    void shutdown() override { engine_.shutdown(); }
    void setReportInactive(bool on) override { engine_.setReportInactive(on); }
    bool writeParameterSet(int cmds) override { return engine_.writeParameterSet(cmds); }

private:
    engine::ModuleEngine& engine_;
};

// Runs `work` on a thread of its own and returns once it has ended; this thread's event loop
// goes on meanwhile, as it does under a modal dialog.
void runBesideTheEventLoop(const std::function<void()>& work) {
    QEventLoop loop;
    std::jthread worker([&work, &loop] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A loop that may not run (the application is quitting) leaves the wait to the join.
    loop.exec();
}

} // namespace

ConfiguratorApp::ConfiguratorApp(std::unique_ptr<SequenceDialogs> dialogs, AppSettings stored,
                                 std::filesystem::path libraryFolder)
    : ConfiguratorApp(nullptr, std::move(dialogs), std::move(stored), std::move(libraryFolder)) {}

ConfiguratorApp::ConfiguratorApp(std::unique_ptr<SequenceEngine> sequenceEngine,
                                 std::unique_ptr<SequenceDialogs> dialogs, AppSettings stored,
                                 std::filesystem::path libraryFolder)
    : settings(std::move(stored)), engine(std::move(libraryFolder)),
      sequenceEngine_(sequenceEngine ? std::move(sequenceEngine)
                                     : std::make_unique<ModuleEngineSequence>(engine)),
      dialogs_(std::move(dialogs)) {}

ConfiguratorApp::~ConfiguratorApp() {
    // No new notices while the members go; one already running finishes before the engine
    // is gone, and what it touches is destroyed after the engine.
    engine.setListener(nullptr);
}

void ConfiguratorApp::runMainSequence() {
    while (restartFlag) {
        if (!runPass())
            break;
    }
    postQuit();
}

bool ConfiguratorApp::runPass() {
    restartFlag = false;
    sequenceEngine_->beginPass(*this);
    settings.load();
    if (!dialogs_->buildWizard(*this)) {
        // Ends at once: this pass saves nothing.
        showMessage(wizardFailedText, problemCaption, MessageFlags::iconStop);
        return false;
    }
    const int wizardResult = dialogs_->runWizard();
    dialogs_->destroyWizard();
    if (firmwareRequest) {
        firmwareRequest = false;
        const int uploaded = runFirmwareUploadDialog(firmwarePath);
        if (showMessageText(firmwareQuestion(uploaded), loadString(firmwareCaption),
                            MessageFlags::yesNo | MessageFlags::iconQuestion) == MessageResult::yes)
            restartFlag = true;
    } else if (settings.AppMode == 2 && wizardResult == 1) {
        if (!dialogs_->buildSheet(*this)) {
            showMessage(sheetFailedText, problemCaption, MessageFlags::iconStop);
            return false;
        }
        const int sheetResult = dialogs_->runSheet();
        sequenceEngine_->setReportInactive(false);
        dialogs_->destroySheet();
        if (sheetResult == 1)
            showTransferResult();
    }
    // The close pauses for the module once the port is shut, far longer than a frame.
    runBesideTheEventLoop([this] {
        sequenceEngine_->closePort();
        sequenceEngine_->shutdown();
    });
    settings.save();
    return true;
}

void ConfiguratorApp::writeConfirmedSet() {
    setNotSaved = false;
    if (!sequenceEngine_->writeParameterSet(-1))
        failedCommands.add({});
}

int ConfiguratorApp::runFirmwareUploadDialog(const std::string& path) {
    firmwareRunning.reset();
    return dialogs_->runFirmwareUpload(*this, path, dialogs_->sheetWindow());
}

QString ConfiguratorApp::firmwareQuestion(int result) const {
    if (result != 1)
        return loadString(notUploadedQuestion);
    if (!firmwareRunning)
        return loadString(uploadedUnconfirmedQuestion);
    return loadString(uploadedQuestion)
        .replace(QStringLiteral("<V>"), QString::fromStdString(*firmwareRunning));
}

void ConfiguratorApp::postQuit() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            // Ends the event loop that runs it. Run outside of every loop (its events handled
            // by hand), exit would still mark the thread as quitting, and every dialog shown
            // after that would end at once with -1, unseen and unanswered.
            if (QThread::currentThread()->loopLevel() > 0)
                QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

void ConfiguratorApp::showTransferResult() {
    if (!failedCommands.failed()) {
        showMessageText(loadString(transferDoneText), loadString(titleCaption),
                        MessageFlags::iconInformation, false);
        return;
    }
    const std::string failed = failedCommands.text();
    if (failed.empty())
        return;
    // Without it the user would take the values that were accepted for stored ones.
    const QString nothingSaved =
        setNotSaved ? QStringLiteral("\n\n") + loadString(nothingSavedText) : QString();
    showMessageText(loadString(transferFailedText) + nothingSaved + QStringLiteral("\n\n") +
                        loadString(failedCommandsText).arg(QString::fromStdString(failed)),
                    loadString(problemCaption), MessageFlags::iconExclamation, false);
}

void ConfiguratorApp::registerNoticeTarget(QObject* dialog, EngineNotices* notices) {
    // Notices already posted for the previous target must not reach this one.
    ++targetGeneration_;
    targetDialog_ = dialog;
    target_ = dialog != nullptr ? notices : nullptr;
}

void ConfiguratorApp::post(std::function<void(EngineNotices&)> deliver) {
    QMetaObject::invokeMethod(
        &noticeRelay_,
        [this, generation = targetGeneration_.load(), deliver = std::move(deliver)] {
            if (generation == targetGeneration_.load() && targetDialog_ && target_ != nullptr)
                deliver(*target_);
        },
        Qt::QueuedConnection);
}

void ConfiguratorApp::onModuleActive() {
    post([](EngineNotices& n) { n.onModuleActive(); });
}

void ConfiguratorApp::onModuleInactive() {
    post([](EngineNotices& n) { n.onModuleInactive(); });
}

void ConfiguratorApp::setDeviceType(engine::DeviceType type) {
    deviceType = type; // read by the dialogs when they need it; no notice of its own
}

void ConfiguratorApp::onModuleIdentified() {
    post([](EngineNotices& n) { n.onModuleIdentified(); });
}

void ConfiguratorApp::onUnsupportedModule(std::string_view identification) {
    post([text = std::string(identification)](EngineNotices& n) { n.onUnsupportedModule(text); });
}

void ConfiguratorApp::onLinkConnected() {
    post([](EngineNotices& n) { n.onLinkConnected(); });
}

void ConfiguratorApp::onStartupFailed(engine::StartupFailure why) {
    post([why](EngineNotices& n) { n.onStartupFailed(why); });
}

void ConfiguratorApp::onPortLost() {
    post([](EngineNotices& n) { n.onPortLost(); });
}

void ConfiguratorApp::addFailedCommand(std::string_view word) {
    // Recorded at once: the transfer result is shown before the event loop runs again.
    failedCommands.add(word);
}

void ConfiguratorApp::onSetNotSaved() {
    setNotSaved = true;
}

} // namespace app
