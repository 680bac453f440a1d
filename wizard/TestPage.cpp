/*
 * Runs the link test in two halves. A worker job resets and writes the second module and reports
 * one of its outcomes; a successful write then starts the time-out and the progress bar, and
 * either the link notice or the time-out ends the wait. The stage ties the halves together,
 * deciding whether a link notice counts. The job itself touches only the engine and its own
 * copies, and leaves stage, timer and widgets to the reports.
 */
#include "wizard/TestPage.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/ColourLabel.h"
#include "controls/SelfAdvancingBars.h"
#include "wizard/ConfigSheet.h"
#include "wizard/WizardButtons.h"
#include "wizard/WizardNavigation.h"

#include <QPointer>

namespace wizard {
namespace {
// The result picture is loaded with the linked icon, but it is hidden on activation and showResult
// sets the right icon before showing it.
constexpr PagePicture pictures[] = {{TestPage::testPicture, 142},
                                    {TestPage::resultPicture, TestPage::linkedIcon}};
constexpr int progressTick = 200; // ms
constexpr int progressName = 398;
constexpr int32_t connectToRemote = 8; // cmds: the module connects to its remote address

enum class SetUp { written, resetRefused, writeFailed, stopped };

// What the second module gets: the first one's line settings and PIN, and its address as the
// one to connect to. Only the reset and the write decide; a refused single setting shows in
// the module's behaviour, not here.
SetUp setUpSecondModule(engine::ModuleEngine& engine, engine::DeviceType type,
                        const WrittenSetup& first, const std::string& factoryPin,
                        std::stop_token stop) {
    // A stop is looked at only between calls, first after the reset, so a call already begun runs
    // to its end. The reset comes first because it would wipe any setting made before it.
    engine::ModuleParameters& module = engine.parameters();
    if (!module.restoreFactorySettings())
        return SetUp::resetRefused;
    using engine::DeviceType;
    const bool typeOneOrTwo = type == DeviceType::quentaX || type == DeviceType::quentaM;
    const bool typeThreeOrFour = type == DeviceType::quentaK2 || type == DeviceType::quentaOther;
    if (typeOneOrTwo || typeThreeOrFour) {
        engine::SerialSettings& record = module.serial;
        record.br = first.baudRateCode;
        record.flc = first.flowControl;
        record.cdtr = 0;
        if (typeThreeOrFour) {
            record.ccts = 3;
            record.cdcd = 4;
            record.cdsr = 4;
            if (stop.stop_requested())
                return SetUp::stopped;
            module.setCri(1);
        }
        if (stop.stop_requested())
            return SetUp::stopped;
        module.setBrad(first.moduleAddress);
        if (stop.stop_requested())
            return SetUp::stopped;
        module.setBpin(factoryPin, first.pin);
    }
    if (stop.stop_requested())
        return SetUp::stopped;
    return engine.writeParameterSet(connectToRemote) ? SetUp::written : SetUp::writeFailed;
}

// Does nothing when the word lacks the button to be replaced, so the swap can be asked for twice.
// Back with Finish is 1 + 4 = 5; replacing finish (4) by disabledFinish (8) gives 9, and Back is
// untouched.
void replaceButton(ConfigSheet& sheet, int from, int to) {
    const int word = sheet.buttonWord();
    if (word & from)
        sheet.setButtonWord((word & ~from) | to);
}

} // namespace

TestPage::TestPage(app::ConfiguratorApp& application, WizardNavigation& navigation, int layoutId)
    : WizardPage(application, navigation, layoutId) {
    // Fires once for each start; the interval set here holds until setLinkTimeout changes it.
    linkTimeout_.setSingleShot(true);
    linkTimeout_.setInterval(defaultLinkTimeout);
    connect(&linkTimeout_, &QTimer::timeout, this, [this] { onLinkTimeout(); });
}

void TestPage::OnInitPage() {
    showPictures(pictures);
    if (QWidget* bar = control(progressBar))
        bar->setAccessibleName(app::loadString(progressName));
    if (pageWindow())
        if (auto* label = controls::attachControl<controls::ColourLabel>(pageWindow(), resultLabel))
            label->SetDefaultFont();
    decorateTitle();
}

// Each activation puts the page back to its untested look. Finish stays unpressable until a link
// is seen, and Back stays away until the test has an outcome, so the user cannot leave while the
// module is being written.
void TestPage::OnPageActivated() {
    WizardPage::OnPageActivated();
    if (sheet()) {
        replaceButton(*sheet(), WizardButtons::finish, WizardButtons::disabledFinish);
        sheet()->removeButtons(WizardButtons::back);
    }
    if (QWidget* picture = control(resultPicture))
        picture->hide();
    if (QWidget* label = control(resultLabel))
        label->hide();
    if (auto* bar = control<controls::PercentBar>(progressBar))
        bar->SetPos(0);
}

void TestPage::OnHelp() {
    showHelpOrWarn(QStringLiteral("WpTest.htm"));
}

void TestPage::startTest() {
    // A new attempt: nothing of an earlier one may count or fire.
    linkTimeout_.stop();
    // Also stops the sweep a former wait may have left running; it starts again only in
    // waitForLink, after the write has succeeded.
    stopProgress(0);
    stage_ = Stage::settingUp;
    app::ConfiguratorApp& app = application();
    const engine::DeviceType type = app.deviceType.load();
    // Copies: the job reads nothing that the user-interface thread owns.
    WrittenSetup first = navigation().written();
    std::string factoryPin = app.settings.FactoryPin;
    worker_.start([this, &engine = app.engine, type, first = std::move(first),
                   factoryPin = std::move(factoryPin)](std::stop_token stop) {
        switch (setUpSecondModule(engine, type, first, factoryPin, stop)) {
        case SetUp::written:
            worker_.report([this] { waitForLink(); });
            break;
        case SetUp::resetRefused:
            worker_.report([this] { onSetUpRefused(factoryResetRefusedText, false); });
            break;
        case SetUp::writeFailed:
            worker_.report([this] { onSetUpRefused(writeFailedText, true); });
            break;
        // Nothing is reported: whoever stopped the job no longer waits for its outcome.
        case SetUp::stopped:
            break;
        }
    });
}

// The flag is handed on inverted: a failed write passes true here and false to the base class, a
// refused reset the other way round.
void TestPage::onSetUpRefused(int textId, bool clearBusy) {
    stage_ = Stage::setUpFailed;
    // After a refused reset the page stays busy until the reconnect page takes over.
    reportFailureAndGoBack(textId, !clearBusy);
}

// Only now does the time-out begin, so the time the set-up takes is not counted. With the
// defaults, 10000 ms hold 50 ticks of 200 ms.
void TestPage::waitForLink() {
    stage_ = Stage::waitingForLink;
    linkTimeout_.start();
    if (auto* bar = control<controls::PercentBar>(progressBar)) {
        bar->SetPos(0);
        bar->startTimer1(progressTick);
    }
}

void TestPage::onLinkConnected() {
    // A link while the module is still being set up comes from its old settings (it drops
    // with the reset), and one after a refused set-up proves nothing: neither is the test's.
    if (stage_ != Stage::waitingForLink && stage_ != Stage::noLink && stage_ != Stage::linked)
        return;
    // A link that comes after the time-out still gets here and turns the negative result into a
    // positive one, with Finish enabled. A repeated notice only sets the same display again.
    stage_ = Stage::linked;
    linkTimeout_.stop();
    stopProgress(100);
    showResult(linkedIcon, linkedText);
    if (sheet()) {
        replaceButton(*sheet(), WizardButtons::disabledFinish, WizardButtons::finish);
        sheet()->addButtons(WizardButtons::back);
        sheet()->setBusy(false);
    }
}

// The bar stops where it stands instead of jumping to an end. Back returns but Finish stays
// disabled, so the user can go back, or wait for a late link.
void TestPage::onLinkTimeout() {
    stage_ = Stage::noLink;
    linkTimeout_.stop();
    if (auto* bar = control<controls::PercentBar>(progressBar))
        bar->stopTimer1();
    showResult(noLinkIcon, noLinkText);
    if (sheet()) {
        sheet()->addButtons(WizardButtons::back);
        sheet()->setBusy(false);
    }
}

// Both outcomes come through here, so a late link replaces the icon and text that the time-out has
// put up.
void TestPage::showResult(int iconId, int textId) {
    setPicture(resultPicture, iconId, QSize(48, 24));
    if (QWidget* picture = control(resultPicture))
        picture->show();
    if (auto* label = control<controls::ColourLabel>(resultLabel)) {
        label->SetText(textId);
        label->show();
    }
}

// A new attempt passes 0 and a link 100; the timer is stopped first, so no later tick moves the
// bar off that position.
void TestPage::stopProgress(double position) {
    if (auto* bar = control<controls::PercentBar>(progressBar)) {
        bar->stopTimer1();
        bar->SetPos(position);
    }
}

} // namespace wizard
