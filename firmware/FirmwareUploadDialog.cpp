/*
 * Runs a firmware upload behind a modal dialog and shows its progress. run starts the controller,
 * whose reports may come on any thread; uploadChanged queues them to the dialog's thread, where
 * display moves the bar and changes the texts. After a finished transfer a second thread asks the
 * module for its version, and showDone then lets the user close the dialog. A failure instead goes
 * to endWith, which shows a message and ends the dialog. The flags ended_, restarting_ and done_
 * mark these ends, and display ignores reports once one of them is set.
 */
#include "firmware/FirmwareUploadDialog.h"

#include "app/AppSettings.h"
#include "app/LayoutLoader.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/ColourLabel.h"
#include "controls/ControlId.h"
#include "controls/SelfAdvancingBars.h"
#include "engine/ModuleEngine.h"
#include "firmware/FrameAnimation.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace firmware {
namespace {
constexpr int okControl = 1;
constexpr int animationName = 329;
constexpr int barName = 330;
constexpr int sweepTick = 100; // ms: the bar sweeps once in the loader's 10 s
} // namespace

FirmwareUploadDialog::FirmwareUploadDialog(engine::ModuleEngine& engine, app::AppSettings& settings,
                                           std::filesystem::path path, QWidget* owner)
    : QDialog(owner), engine_(engine), settings_(settings), path_(std::move(path)), loader_(engine),
      controller_(loader_) {
    setModal(true);
    if (const app::ResourceLibrary* resources = app::currentResources())
        setWindowIcon(resources->windowIcon(iconId));
    QWidget* content = app::loadLayout(templateId, this);
    if (content == nullptr)
        return;
    setWindowTitle(content->windowTitle());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The controls keep their places when the dialog grows.
    layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
    content->setFixedSize(content->size());
    status_ = controls::attachControl<controls::ColourLabel>(content, statusControl);
    bar_ = controls::findControl<controls::PercentBarSweepSlow>(content, barControl);
    animation_ = controls::attachControl<FrameAnimation>(content, animationControl);
    ok_ = controls::findControl<QPushButton>(content, okControl);
    hint_ = content->findChild<QLabel*>(QStringLiteral("hint"), Qt::FindDirectChildrenOnly);
    // status_ doubles as the sign of a complete dialog: one missing control clears it, and run
    // then returns -1 without starting an upload.
    if (!status_ || !bar_ || !animation_ || !ok_ || !hint_) {
        status_ = nullptr;
        return;
    }
    animation_->setAccessibleName(app::loadString(animationName));
    bar_->setAccessibleName(app::loadString(barName));
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (done_)
            accept();
    });
    // Return presses OK only once it is enabled.
    ok_->setAutoDefault(false);
    setSizeGripEnabled(false);
    resize(content->size());
    setMinimumSize(size());
}

FirmwareUploadDialog::~FirmwareUploadDialog() {
    // No report is posted from here on, and none is running.
    controller_.setListener(nullptr);
    // The thread uses engine_ and readBack_, so it must have ended before the port is closed below
    // and the members go. The stop request comes first to let it give up its wait early.
    if (readBackThread_.joinable()) {
        readBackThread_.request_stop();
        readBackThread_.join();
    }
    const UploadStatus s = controller_.status();
    // Once the loader start was tried, the engine may still call into the upload until its
    // port is closed; the upload's objects go only after that.
    if (s.phase != UploadPhase::idle && s.failure != UploadFailure::fileRefused)
        engine_.closePort();
}

int FirmwareUploadDialog::run() {
    if (status_ == nullptr)
        return -1;
    bar_->hide();
    ok_->setEnabled(false);
    controller_.setListener(this);
    // A refused start never reaches exec, so the result travels in result_. It is 0 here, against
    // -1 for an upload that fails later.
    if (!controller_.begin(path_)) {
        const UploadStatus s = controller_.status();
        endWith(0, static_cast<int>(s.text()));
        return result_;
    }
    for (int id = firstFrame; id <= lastFrame; ++id)
        animation_->addFrame(id);
    animation_->startAnimation(frameInterval);
    // Reached only when the upload has started; a refused start saves nothing here.
    settings_.save();
    hint_->setText(app::loadString(runningHint));
    status_->SetText(static_cast<int>(UploadText::waitingForLoader));
    bar_->show();
    bar_->Reset();
    bar_->startTimer1(sweepTick);
    return exec();
}

// Escape and the window's close button arrive here in a QDialog. They are ignored until the upload
// and the version query are over, and then count as OK.
void FirmwareUploadDialog::reject() {
    if (done_)
        accept();
}

void FirmwareUploadDialog::uploadChanged(const UploadStatus& status) {
    // Any thread: the widgets hear it on theirs, or not at all once the dialog has gone.
    QMetaObject::invokeMethod(
        this, [this, status] { display(status); }, Qt::QueuedConnection);
}

void FirmwareUploadDialog::display(const UploadStatus& status) {
    // Reports queued before an end was shown can still arrive after it. Without this check a
    // second one could start another read-back thread or show another message.
    if (ended_ || restarting_ || done_)
        return;
    // Judged before the phase, because one report may bring both the loader's readiness and the
    // first blocks: the bar must leave its waiting sweep before it takes a position.
    if (status.loaderReady && !loaderShown_)
        showLoaderReady();
    switch (status.phase) {
    case UploadPhase::transferring:
        // Until the first block is acknowledged the bar stays as showLoaderReady left it.
        if (status.blocksAcked > 0)
            bar_->SetPos(status.percentShown());
        break;
    case UploadPhase::done:
        showRestarting(status);
        break;
    case UploadPhase::failed:
        if (status.failure == UploadFailure::loaderSilent) {
            stopAnimation(false);
            endWith(-1, static_cast<int>(UploadText::loaderNotStarted));
        } else {
            stopAnimation(true);
            endWith(-1, status.failure == UploadFailure::portLost
                            ? portLostText
                            : static_cast<int>(UploadText::transferFailed));
        }
        break;
    case UploadPhase::idle:
    case UploadPhase::checking:
    case UploadPhase::waitingForLoader:
        break;
    }
}

void FirmwareUploadDialog::showLoaderReady() {
    loaderShown_ = true;
    // The sweep's timer must stop first, or it would go on moving a bar that now stands for the
    // transfer.
    bar_->stopTimer1();
    bar_->SetPos(100.0);
    bar_->ShowText(true);
    bar_->Reset();
    status_->SetText(static_cast<int>(UploadText::transferring));
}

void FirmwareUploadDialog::showRestarting(const UploadStatus& status) {
    // Set before the thread starts, so that a repeated done report cannot replace a running
    // read-back.
    restarting_ = true;
    bar_->SetPos(status.percentShown());
    hint_->setText(app::loadString(finishedHint));
    status_->SetText(restartingText);
    // The port reopens and the module is asked, which may take seconds: not on this thread.
    readBackThread_ = std::jthread([this, wait = restartWait_](std::stop_token stop) {
        std::optional<std::string> version = readBack_.run(engine_, stop, wait);
        // Widgets may be touched only on the dialog's thread, so the answer is queued to it. An
        // empty version still leads to showDone, which then uses the general text.
        QMetaObject::invokeMethod(
            this, [this, version = std::move(version)] { showDone(version); },
            Qt::QueuedConnection);
    });
}

void FirmwareUploadDialog::showDone(const std::optional<std::string>& version) {
    // The OK handler and reject both look at done_, so from here on either of them closes the
    // dialog.
    done_ = true;
    firmwareRunning_ = version;
    stopAnimation(true);
    ok_->setEnabled(true);
    ok_->setDefault(true);
    ok_->setFocus();
    // Doubling is relative to the present height, so this must run only once per dialog;
    // restarting_ ensures that by letting a single read-back start.
    status_->resize(status_->width(), status_->height() * 2);
    if (version)
        status_->SetText(app::loadString(restartedText)
                             .replace(QStringLiteral("<V>"), QString::fromStdString(*version)));
    else
        status_->SetText(static_cast<int>(UploadText::done));
}

void FirmwareUploadDialog::stopAnimation(bool hide) {
    animation_->stopAnimation();
    if (hide)
        animation_->hide();
}

void FirmwareUploadDialog::endWith(int result, int messageId) {
    // Set before the message is shown, as further reports may be delivered while it is open.
    ended_ = true;
    result_ = result;
    bar_->stopTimer1();
    hide();
    app::showMessage(messageId, static_cast<int>(UploadText::caption),
                     app::MessageFlags::iconExclamation);
    // Ends a running exec with this result, which run passes on. It bypasses reject, which would
    // refuse to close because done_ is not set.
    done(result);
}

} // namespace firmware
