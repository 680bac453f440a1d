/*
 * Decides what happens when the wizard enters or leaves a page and passes the engine's notices to
 * the page they concern. Leaving a page can be refused while slow work runs; the work's success
 * then posts a second Next, which gets through. Port work goes to the port worker as jobs, each
 * giving back a report that updates the sheet. Two pieces of state hold this together: the current
 * page, which is null between pages so that notices meet no page already left, and the attempt
 * number, which makes reports of abandoned opens count for nothing.
 */
#include "wizard/WizardNavigation.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "ports/OpenFailure.h"
#include "wizard/BaudRatePage.h"
#include "wizard/ComPortPage.h"
#include "wizard/ConfigSheet.h"
#include "wizard/PicturePage.h"
#include "wizard/PortFailureText.h"
#include "wizard/PowerPage.h"
#include "wizard/TestPage.h"
#include "wizard/WelcomePage.h"
#include "wizard/WizardButtons.h"

#include <algorithm>

namespace wizard {
namespace {
constexpr int unsupportedText = 133;
constexpr int portLostText = 327;

struct ModePage {
    PageRole role;
    int templateId;
};

// Each table lists its pages in the order they follow the welcome page. No role may appear twice
// in one table, since a page is found again by the one slot its role has.
constexpr ModePage mode0Pages[] = {
    {PageRole::comPort, ComPortPage::firstModuleTemplateId},
    {PageRole::firstPower, PowerPage::firstModuleTemplateId},
    {PageRole::baudRate, BaudRatePage::templateId},
    {PageRole::portOff, 116},
    {PageRole::reconnect, 117},
    {PageRole::secondPower, PowerPage::secondModuleTemplateId},
    {PageRole::test, TestPage::templateId},
};
constexpr ModePage mode1Pages[] = {
    {PageRole::comPort, ComPortPage::templateId},
    {PageRole::firstPower, PowerPage::singleModuleTemplateId},
    {PageRole::baudRate, BaudRatePage::templateId},
    {PageRole::completion, 120},
};
constexpr ModePage mode2Pages[] = {
    {PageRole::comPort, ComPortPage::templateId},
    {PageRole::firstPower, PowerPage::singleModuleTemplateId},
};

} // namespace

WizardNavigation::WizardNavigation(app::ConfiguratorApp& application, ConfigSheet& sheet,
                                   std::filesystem::path libraryFolder)
    : app_(application), sheet_(sheet), libraryFolder_(std::move(libraryFolder)), ports_(sheet) {}

WizardNavigation::~WizardNavigation() = default;

// The caller gets the ownership; the navigation keeps a bare pointer in the role's slot, which
// discardPage has to clear before the page dies. Creating a second page of a role takes the slot
// over from the first.
std::unique_ptr<WizardPage> WizardNavigation::createPage(PageRole role, int templateId) {
    std::unique_ptr<WizardPage> page;
    const auto pictures = [](std::initializer_list<PagePicture> list) {
        return std::vector<PagePicture>(list);
    };
    switch (role) {
    case PageRole::welcome:
        page = std::make_unique<WelcomePage>(app_, *this);
        break;
    case PageRole::comPort:
        page = std::make_unique<ComPortPage>(app_, *this, templateId, libraryFolder_);
        break;
    case PageRole::reconnect:
        page = std::make_unique<PicturePage>(app_, *this, templateId,
                                             pictures({{1012, 138}, {1015, 139}}),
                                             QStringLiteral("WpComPort.htm"));
        break;
    case PageRole::portOff:
        page = std::make_unique<PicturePage>(app_, *this, templateId, pictures({{1021, 141}}),
                                             QStringLiteral("WpPortOff.htm"));
        break;
    case PageRole::completion:
        page = std::make_unique<PicturePage>(app_, *this, templateId, pictures({{1025, 145}}),
                                             QString());
        break;
    case PageRole::firstPower:
    case PageRole::secondPower:
        page = std::make_unique<PowerPage>(app_, *this, templateId);
        break;
    case PageRole::baudRate:
        page = std::make_unique<BaudRatePage>(app_, *this);
        break;
    case PageRole::test:
        page = std::make_unique<TestPage>(app_, *this, templateId);
        break;
    case PageRole::closing:
        // The closing page has no title band and nothing to fill.
        page = std::make_unique<WizardPage>(app_, *this, templateId);
        break;
    }
    pages_[static_cast<size_t>(role)] = page.get();
    return page;
}

// Compares addresses only and never looks into the page. Null, or a page whose slot has been taken
// over by a newer one, has no role, and callers treat that as nothing to do.
std::optional<PageRole> WizardNavigation::roleOf(const ConfigPage* page) const {
    if (page == nullptr)
        return std::nullopt;
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == page)
            return static_cast<PageRole>(i);
    return std::nullopt;
}

void WizardNavigation::appendPage(PageRole role, int templateId) {
    sheet_.AddPage(createPage(role, templateId));
}

// The page lives until the end of this method, after the pointers to it are gone. If a newer page
// already holds the role's slot, roleOf finds nothing for the old one and the slot rightly stays.
void WizardNavigation::discardPage(int index) {
    std::unique_ptr<ConfigPage> page = sheet_.RemovePage(index);
    if (const auto role = roleOf(page.get()))
        pages_[static_cast<size_t>(*role)] = nullptr;
    if (current_ == page.get())
        current_ = nullptr;
}

// The sheet holds the welcome page and the closing page at this point. An AppMode outside 0 to 2
// leaves these two as they are.
void WizardNavigation::insertModePages() {
    std::span<const ModePage> mode;
    switch (app_.settings.AppMode) {
    case 0:
        mode = mode0Pages;
        break;
    case 1:
        mode = mode1Pages;
        break;
    case 2:
        mode = mode2Pages;
        break;
    default:
        return;
    }
    for (const ModePage& p : mode)
        appendPage(p.role, p.templateId);
    // The old closing page still stands at index 1, before the appended ones. In mode 1 six pages
    // become five: welcome, port, power, baud rate, completion. It goes only after the others are
    // in, so the welcome page always has a successor.
    discardPage(1);
    // Modes 0 and 1 end with a page of their own; mode 2 needs a new closing page behind its power
    // page.
    if (app_.settings.AppMode == 2)
        appendPage(PageRole::closing, closingTemplate);
}

// The new closing page comes first and takes the role's slot, so discarding an old one in mode 2
// does not clear it. In mode 0 the sheet grows from 8 pages to 9, and seven are then discarded.
// The port page being left is among them: callers must not touch it afterwards.
void WizardNavigation::restoreInitialPages() {
    appendPage(PageRole::closing, closingTemplate);
    while (sheet_.GetPageCount() > 2)
        discardPage(1);
}

void WizardNavigation::reportPortFailure(const std::optional<ports::OpenFailure>& failure) {
    app::showMessageText(portFailureMessage(failure), app::loadString(app::problemCaption),
                         app::MessageFlags::iconExclamation);
}

// No diagnosis is given when the engine has no error code or the port was lost; the message is
// then chosen without one.
std::optional<ports::OpenFailure> WizardNavigation::lastOpenFailure(const app::ConfiguratorApp& app,
                                                                    const std::string& port) {
    const int32_t result = app.engine.lastOpenResult();
    if (result == 0 || app.engine.portLost())
        return std::nullopt;
    return ports::diagnoseOpenFailure(port, result);
}

// Answers whether the page may be left now. The first Next starts the open and gets false; when
// the port is open, portOpened posts another Next, which finds done, uses it up and gets true. A
// Next in between gets false and starts nothing.
bool WizardNavigation::portOpenedForLeaving(bool thenReportInactive,
                                            std::shared_ptr<const std::string> port) {
    if (opening_ == Opening::done) {
        opening_ = Opening::none;
        return true;
    }
    if (opening_ == Opening::underWay)
        return false;
    opening_ = Opening::underWay;
    moduleActive_ = false;
    sheet_.setBusy(true);
    // The number travels with the job. If this is attempt 3 and the user goes back, closePortLater
    // makes it 4, and the report carrying 3 is dropped.
    const unsigned attempt = ++openAttempt_;
    // Without a port from the caller the setting is copied here, before the job starts, so the job
    // does not read the settings itself.
    if (!port)
        port = std::make_shared<const std::string>(app_.settings.ComPort);
    ports_.run(
        [this, attempt, thenReportInactive, chosen = std::move(port)]() -> PortWorker::Report {
            const std::string name = *chosen;
            app_.engine.setPortName(name);
            const bool opened = app_.engine.openForDetection();
            // Set whether or not the open succeeded. False leaves the engine's flag as it was
            // rather than clearing it.
            if (thenReportInactive)
                app_.engine.setReportInactive(true);
            if (opened)
                return [this, attempt, name] {
                    portOpened(attempt, name);
                };
            // The failure is worked out inside the job, straight after the open, and not when the
            // report runs, by which time the engine may hold another result.
            return [this, attempt, failure = lastOpenFailure(app_, name)] {
                portOpenFailed(attempt, failure);
            };
        });
    return false;
}

void WizardNavigation::portOpened(unsigned attempt, const std::string& port) {
    if (attempt != openAttempt_)
        return;
    opening_ = Opening::done;
    // The module's name survives only when the same port was opened again; on another port it
    // would name the wrong module.
    nameInTitle({port, port == app_.titleSubject.port ? app_.titleSubject.module : std::nullopt});
    sheet_.setBusy(false);
    // A Next the user clicked meanwhile has already left the page with the open port.
    sheet_.postFrom(sheet_.GetActivePage(), SheetCommand::next);
}

void WizardNavigation::portOpenFailed(unsigned attempt,
                                      const std::optional<ports::OpenFailure>& failure) {
    if (attempt != openAttempt_)
        return;
    // Back to none, so that the next Next begins a new attempt.
    opening_ = Opening::none;
    sheet_.setBusy(false);
    // The page that asked stays: the user picks another port or frees this one.
    reportPortFailure(failure);
}

// The application's copy and the sheet's title change together; onModuleInactive and
// onModuleIdentified build the next title from that copy.
void WizardNavigation::nameInTitle(app::TitleSubject subject) {
    app_.titleSubject = std::move(subject);
    sheet_.setTitleSubject(app_.titleSubject);
}

// Gives the port up at once for the user interface, while the close itself runs as a job with
// nothing to report.
void WizardNavigation::closePortLater() {
    // Whatever the open before this ends with, the user has left it behind.
    ++openAttempt_;
    opening_ = Opening::none;
    moduleActive_ = false;
    nameInTitle({});
    ports_.run([this] {
        app_.engine.closePort();
        return PortWorker::Report();
    });
}

// True lets the wizard go on, false holds it on the page. A page that holds stays current, so the
// notices it waits for still reach it.
bool WizardNavigation::pageLeavingForward(WizardPage* page) {
    const auto role = roleOf(page);
    if (!role)
        return true;
    switch (*role) {
    case PageRole::welcome:
        insertModePages();
        break;
    case PageRole::comPort: {
        auto* ports = qobject_cast<ComPortPage*>(page);
        // A null port, from the page or from a failed cast, makes the open fall back to the
        // ComPort setting.
        if (!portOpenedForLeaving(true, ports ? ports->portToOpen() : nullptr))
            return false;
        break;
    }
    case PageRole::firstPower:
        // Ends the busy state that onModuleActive began. In mode 2 nothing is left to ask, so
        // Finish is posted to follow this Next.
        sheet_.setBusy(false);
        if (app_.settings.AppMode == 2)
            sheet_.post(SheetCommand::finish);
        break;
    case PageRole::baudRate:
        // Until the module holds the page's values the page writes them and stays; the
        // write's success posts the Next that goes on.
        if (!applied()) {
            if (auto* baudRate = qobject_cast<BaudRatePage*>(page))
                baudRate->startWrite();
            return false;
        }
        sheet_.setBusy(false);
        break;
    // The port is closed here and opened again when the reconnect page is left, which is why that
    // page goes through the same two-step Next as the port page.
    case PageRole::portOff:
        closePortLater();
        break;
    case PageRole::reconnect:
        if (!portOpenedForLeaving(false))
            return false;
        break;
    case PageRole::secondPower:
        sheet_.setBusy(false);
        break;
    case PageRole::test:
    case PageRole::completion:
    case PageRole::closing:
        // Nothing happens; the current page stays.
        return true;
    }
    // From here until the next page is entered, notices find no current page and change no
    // display.
    setCurrent(nullptr);
    return true;
}

bool WizardNavigation::pageLeavingBackward(WizardPage* page) {
    const auto role = roleOf(page);
    if (!role)
        return true;
    switch (*role) {
    case PageRole::comPort:
        // Done counts as well as under way: a port that has opened, but whose Next has not been
        // taken yet, must also be closed.
        if (opening_ != Opening::none) {
            // The open under way is not wanted any more.
            closePortLater();
            sheet_.setBusy(false);
        }
        // The mode may be chosen anew on the welcome page, so the old mode's pages go now;
        // otherwise insertModePages would add to them.
        restoreInitialPages();
        break;
    case PageRole::firstPower:
    case PageRole::secondPower:
        // A module that started is not waited for any more: its 20-s offer goes with it.
        if (auto* power = qobject_cast<PowerPage*>(page))
            power->resetDisplay();
        // The port was opened on leaving the page before this one, so going back undoes it; the
        // next way forward opens it again.
        closePortLater();
        break;
    case PageRole::baudRate:
    case PageRole::portOff:
    case PageRole::reconnect:
    case PageRole::test:
    case PageRole::completion:
        break;
    case PageRole::welcome:
    case PageRole::closing:
        return true;
    }
    setCurrent(nullptr);
    return true;
}

// The page is made current before its work starts, so a notice or report that comes early already
// finds it. The closing page never becomes current.
void WizardNavigation::pageEnteredForward(WizardPage* page) {
    const auto role = roleOf(page);
    if (!role)
        return;
    switch (*role) {
    case PageRole::welcome:
    case PageRole::comPort:
    case PageRole::firstPower:
    case PageRole::secondPower:
        setCurrent(page);
        break;
    case PageRole::baudRate:
        setCurrent(page);
        if (auto* baudRate = qobject_cast<BaudRatePage*>(page))
            baudRate->enteredForward();
        break;
    case PageRole::test:
        // The page takes Finish and Back away on every activation.
        setCurrent(page);
        sheet_.setBusy(true);
        if (auto* test = qobject_cast<TestPage*>(page))
            test->startTest();
        break;
    // The user can go neither way until the module is switched off: onModuleInactive brings Next
    // back when that is noticed.
    case PageRole::portOff:
        setCurrent(page);
        sheet_.removeButtons(WizardButtons::next);
        sheet_.removeButtons(WizardButtons::back);
        break;
    case PageRole::reconnect:
    case PageRole::completion:
        setCurrent(page);
        sheet_.removeButtons(WizardButtons::back);
        break;
    case PageRole::closing:
        break;
    }
}

void WizardNavigation::pageEnteredBackward(WizardPage* page) {
    const auto role = roleOf(page);
    if (!role)
        return;
    // Must come before the switch: on the port page it ends the way back, on the others it makes
    // sure another Back follows.
    if (returningToPortPage_)
        passBackToPortPage(*role);
    switch (*role) {
    case PageRole::welcome:
    case PageRole::test:
    case PageRole::completion:
        setCurrent(page);
        break;
    case PageRole::comPort:
        setCurrent(page);
        sheet_.setBusy(false);
        break;
    case PageRole::firstPower:
    case PageRole::secondPower:
        // A power page is never stopped at on the way back.
        setCurrent(page);
        // So Back from the baud rate page ends on the port page, and leaving the power page on the
        // way closes the port.
        sheet_.post(SheetCommand::back);
        break;
    case PageRole::baudRate:
        setCurrent(page);
        if (auto* baudRate = qobject_cast<BaudRatePage*>(page))
            baudRate->enteredBackward();
        // Forgets the earlier write, so the next Next writes the page's values again instead of
        // passing straight through.
        setApplied(false);
        break;
    case PageRole::portOff:
        setCurrent(page);
        sheet_.removeButtons(WizardButtons::back);
        break;
    case PageRole::reconnect:
        setCurrent(page);
        sheet_.setBusy(false);
        sheet_.removeButtons(WizardButtons::back);
        break;
    case PageRole::closing:
        break;
    }
}

// False when no page is current, whatever roles are asked for.
bool WizardNavigation::currentIs(std::initializer_list<PageRole> roles) const {
    const auto role = roleOf(currentPage());
    return role && std::find(roles.begin(), roles.end(), *role) != roles.end();
}

PowerPage* WizardNavigation::currentPowerPage() const {
    if (!currentIs({PageRole::firstPower, PageRole::secondPower}))
        return nullptr;
    return qobject_cast<PowerPage*>(currentPage());
}

void WizardNavigation::onModuleActive() {
    // Noted on every page; only a power page shows it. The busy state set below ends when that
    // page is left or the module goes inactive.
    moduleActive_ = true;
    if (PowerPage* power = currentPowerPage()) {
        sheet_.setBusy(true);
        power->showModuleActive();
    }
}

void WizardNavigation::onModuleInactive() {
    // Whatever page is shown, the port waits for the next module; how that goes is not shown.
    // A port that was lost is not opened again: the user chooses it anew.
    moduleActive_ = false;
    nameInTitle({app_.titleSubject.port, std::nullopt});
    // Read now and carried into the job by value, so the job does not look at a flag that may have
    // changed by the time it runs.
    const bool reopen = !returningToPortPage_;
    ports_.run([this, reopen] {
        app_.engine.closePort();
        if (reopen)
            app_.engine.openForDetection();
        return PortWorker::Report();
    });
    if (PowerPage* power = currentPowerPage()) {
        // The page waits for power again from the start, and Next must go because there is no
        // longer a module to go on with.
        power->resetDisplay();
        sheet_.removeButtons(WizardButtons::next);
        sheet_.setBusy(false);
    } else if (currentIs({PageRole::portOff})) {
        // On this page the switch-off is what the wizard waits for, so here the notice opens the
        // way on instead of closing it.
        sheet_.addButtons(WizardButtons::next);
        sheet_.setBusy(false);
    }
}

void WizardNavigation::onModuleIdentified() {
    // Without a port in the title there is nothing to put the module's name beside, and the title
    // stays empty.
    if (!app_.titleSubject.port.empty())
        nameInTitle({app_.titleSubject.port, app_.deviceType.load()});
    if (PowerPage* power = currentPowerPage()) {
        power->showIdentified();
        // The Next is tied to this power page, so it is not meant for whatever page may be active
        // when it arrives.
        sheet_.postFrom(power, SheetCommand::next);
    }
}

void WizardNavigation::onLinkConnected() {
    // A link noticed on another page says nothing about the test and is dropped; the test page
    // then checks its own stage as well.
    if (!currentIs({PageRole::test}))
        return;
    if (auto* test = qobject_cast<TestPage*>(currentPage()))
        test->onLinkConnected();
}

void WizardNavigation::onUnsupportedModule(const std::string& identification) {
    // Stopped before the message goes up, so the firmware offer does not appear on top of it.
    if (PowerPage* power = currentPowerPage())
        power->stopIdentificationTimeout();
    QString text = app::loadString(unsupportedText);
    text.replace(QStringLiteral("<R>"), QString::fromStdString(identification));
    app::showMessageText(text, app::loadString(app::problemCaption),
                         app::MessageFlags::iconExclamation, false);
    // A new pass brings a new wizard for the next module.
    app_.restartFlag = true;
    sheet_.post(SheetCommand::cancel);
}

void WizardNavigation::onStartupFailed(engine::StartupFailure) {
    // The engine waits for the next banner: the power page keeps waiting, and its offer of
    // a firmware upload after 20 s still stands for a module that never gets through.
}

void WizardNavigation::onPortLost() {
    const auto role = roleOf(currentPage());
    // Before the port page nothing is open; on it the port has already been given up.
    if (!role || *role == PageRole::welcome || *role == PageRole::closing ||
        *role == PageRole::comPort)
        return;
    // One loss starts one way back; further notices while it lasts would show the message again
    // and post a Back too many.
    if (returningToPortPage_)
        return;
    // Set before the message is shown, so that a second notice arriving meanwhile is ignored and
    // onModuleInactive does not reopen the lost port.
    returningToPortPage_ = true;
    nameInTitle({});
    // An open still under way fails with it; that failure is not news any more.
    ++openAttempt_;
    opening_ = Opening::none;
    app::showMessage(portLostText, app::problemCaption, app::MessageFlags::iconExclamation);
    sheet_.post(SheetCommand::back);
}

// Carries the way back one page further for each page entered. A port lost on the test page takes
// six Backs: onPortLost posts the first, then second power, reconnect, port off, baud rate and
// first power each post one, and the port page clears the flag.
void WizardNavigation::passBackToPortPage(PageRole entered) {
    switch (entered) {
    case PageRole::comPort:
        returningToPortPage_ = false;
        // The adapter may come back under another name: the list is made anew, once the
        // lost port is closed (still open, it would be left out as busy).
        ports_.run([this]() -> PortWorker::Report {
            return [this] {
                // The page is looked up when the report runs, not when the job is queued: a
                // further Back may have destroyed it, and the empty slot then makes the cast give
                // null.
                if (auto* ports = qobject_cast<ComPortPage*>(page(PageRole::comPort)))
                    ports->refreshList();
            };
        });
        break;
    case PageRole::firstPower:
    case PageRole::secondPower:
        // They pass the Back on by themselves.
        break;
    default:
        sheet_.post(SheetCommand::back);
        break;
    }
}

} // namespace wizard
