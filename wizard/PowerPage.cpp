#include "wizard/PowerPage.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/LedIndicator.h"
#include "controls/SelfAdvancingBars.h"
#include "engine/EngineState.h"
#include "firmware/FirmwareChooser.h"
#include "ports/OpenFailure.h"
#include "wizard/ConfigSheet.h"
#include "wizard/WizardButtons.h"
#include "wizard/WizardNavigation.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>

namespace wizard {
namespace {
constexpr PagePicture pictures[] = {{1016, 140}};
constexpr int notIdentifiedText = 136;
constexpr int switchOffAndOnText = 361;
constexpr int progressName = 397;
constexpr int progressTick = 250; // ms
} // namespace

PowerPage::PowerPage(app::ConfiguratorApp& application, WizardNavigation& navigation,
                     int templateId)
    : WizardPage(application, navigation, templateId) {
    timeout_.setSingleShot(true);
    // A coarse timer may end up to 5 % early: a second short of the 20 s the module is given.
    timeout_.setTimerType(Qt::PreciseTimer);
    timeout_.setInterval(defaultIdentificationTimeout);
    connect(&timeout_, &QTimer::timeout, this, [this] { onIdentificationTimeout(); });
    bannerWait_.setSingleShot(true);
    bannerWait_.setInterval(bannerAwaited);
    connect(&bannerWait_, &QTimer::timeout, this, [this] { onBannerMissing(); });
}

void PowerPage::setIdentificationTimeout(std::chrono::milliseconds timeout) {
    timeout_.setInterval(timeout);
}

void PowerPage::OnInitPage() {
    showPictures(pictures);
    if (auto* red = control<controls::LedIndicator>(waitingLed))
        red->SetOnColour(255, 0, 0);
    if (auto* green = control<controls::LedIndicator>(activeLed))
        green->SetOnColour(0, 255, 0);
    if (QLabel* label = control<QLabel>(startingLabel))
        startingText_ = label->text();
    if (QWidget* bar = control(progressBar))
        bar->setAccessibleName(app::loadString(progressName));
    decorateTitle();
}

void PowerPage::OnPageActivated() {
    WizardPage::OnPageActivated();
    if (sheet())
        sheet()->removeButtons(WizardButtons::next);
    resetDisplay();
    // The power may have shown while the port page was still on view.
    if (navigation().isModuleActive())
        navigation().onModuleActive();
}

void PowerPage::OnHelp() {
    showHelpOrWarn(QStringLiteral("WpPower.htm"));
}

void PowerPage::resetDisplay() {
    timeout_.stop();
    bannerWait_.stop();
    if (auto* green = control<controls::LedIndicator>(activeLed))
        green->SetState(false);
    if (auto* red = control<controls::LedIndicator>(waitingLed)) {
        red->SetState(true);
        red->Blink(true);
    }
    if (QLabel* label = control<QLabel>(startingLabel)) {
        label->hide();
        label->setText(startingText_);
    }
    if (auto* bar = control<controls::PercentBar>(progressBar)) {
        bar->hide();
        bar->stopTimer1();
        bar->SetPos(0);
    }
}

void PowerPage::showModuleActive() {
    if (sheet())
        sheet()->removeButtons(WizardButtons::back);
    timeout_.start();
    bannerWait_.start();
    if (auto* green = control<controls::LedIndicator>(activeLed))
        green->SetState(true);
    if (auto* red = control<controls::LedIndicator>(waitingLed)) {
        red->Blink(false);
        red->SetState(false);
    }
    if (QWidget* label = control(startingLabel))
        label->show();
    if (auto* bar = control<controls::PercentBar>(progressBar)) {
        bar->show();
        bar->SetPos(0);
        bar->startTimer1(progressTick);
    }
}

void PowerPage::showIdentified() {
    timeout_.stop();
    bannerWait_.stop();
    if (auto* bar = control<controls::PercentBar>(progressBar)) {
        bar->stopTimer1();
        bar->SetPos(100);
    }
}

void PowerPage::onBannerMissing() {
    // The module offers its configuration mode only in the moments after power-on.
    if (application().engine.state() != engine::EngineState::beStateInitialization)
        return;
    if (QLabel* label = control<QLabel>(startingLabel))
        label->setText(app::loadString(switchOffAndOnText));
}

void PowerPage::onIdentificationTimeout() {
    timeout_.stop();
    // Only the page the user is on offers anything.
    if (navigation().currentPage() != this)
        return;
    const QPointer<PowerPage> self(this);
    const int answer =
        app::showMessage(notIdentifiedText, app::problemCaption,
                         app::MessageFlags::okCancel | app::MessageFlags::iconExclamation);
    // While the box was open the module may have come through after all (the wizard moved
    // on) or the wizard may have ended: then the answer has nothing left to decide.
    if (!self || !sheet() || navigation().currentPage() != this)
        return;
    if (answer != app::MessageResult::ok) {
        sheet()->post(SheetCommand::back);
        return;
    }
    offerFirmwareUpload();
}

void PowerPage::offerFirmwareUpload() {
    ConfigSheet& wizard = *sheet();
    wizard.setBusy(false);
    sheetGeometry_ = wizard.shrinkAway();
    const QPointer<PowerPage> self(this);
    const std::optional<QString> chosen =
        firmware::chooseFirmwareImage(QApplication::activeWindow());
    if (!self || !sheet())
        return;
    if (!chosen) {
        restoreSheet();
        sheet()->post(SheetCommand::back);
        return;
    }
    startFirmwareUpload(*chosen);
}

void PowerPage::startFirmwareUpload(const QString& path) {
    app::ConfiguratorApp& app = application();
    app.firmwarePath = QFile::encodeName(path).toStdString();
    // The module's loader talks at the working rate; the port reopens for it off the
    // user-interface thread, and the page hears how that went.
    navigation().ports().run([&app, self = QPointer<PowerPage>(this),
                              port = app.settings.ComPort]() -> PortWorker::Report {
        app.engine.closePort();
        if (app.engine.openForAtCommands())
            return [self] {
                if (self)
                    self->portReadyForUpload();
            };
        return [self, failure = WizardNavigation::lastOpenFailure(app, port)] {
            if (self)
                self->portFailedForUpload(failure);
        };
    });
}

void PowerPage::portReadyForUpload() {
    if (!sheet())
        return;
    // The wizard ends and the main sequence uploads the file.
    application().firmwareRequest = true;
    sheet()->post(SheetCommand::cancel);
}

void PowerPage::portFailedForUpload(const std::optional<ports::OpenFailure>& failure) {
    if (!sheet())
        return;
    navigation().reportPortFailure(failure);
    restoreSheet();
    sheet()->post(SheetCommand::back);
}

void PowerPage::restoreSheet() {
    sheet()->restoreTo(sheetGeometry_);
}

} // namespace wizard
