#include "wizard/WizardNavigation.h"

#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "wizard/BaudRatePage.h"
#include "wizard/ComPortPage.h"
#include "wizard/ConfigSheet.h"
#include "wizard/PendingPage.h"
#include "wizard/PicturePage.h"
#include "wizard/PowerPage.h"
#include "wizard/WelcomePage.h"
#include "wizard/WizardButtons.h"

#include <algorithm>

namespace wizard {
namespace {
constexpr int portFailedText = 128;
constexpr int unsupportedText = 133;

struct ModePage {
    PageRole role;
    int templateId;
};

constexpr ModePage mode0Pages[] = {
    {PageRole::comPort, ComPortPage::firstModuleTemplateId},
    {PageRole::firstPower, PowerPage::firstModuleTemplateId},
    {PageRole::baudRate, BaudRatePage::templateId},
    {PageRole::portOff, 116},
    {PageRole::reconnect, 117},
    {PageRole::secondPower, PowerPage::secondModuleTemplateId},
    {PageRole::test, 112},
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
    : app_(application), sheet_(sheet), libraryFolder_(std::move(libraryFolder)) {}

WizardNavigation::~WizardNavigation() = default;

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
        page = std::make_unique<PendingPage>(app_, *this, templateId,
                                             pictures({{1023, 142}, {1025, 145}}),
                                             QStringLiteral("WpTest.htm"));
        break;
    case PageRole::closing:
        // The closing page has no title band and nothing to fill.
        page = std::make_unique<WizardPage>(app_, *this, templateId);
        break;
    }
    pages_[static_cast<size_t>(role)] = page.get();
    return page;
}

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

void WizardNavigation::discardPage(int index) {
    std::unique_ptr<ConfigPage> page = sheet_.RemovePage(index);
    if (const auto role = roleOf(page.get()))
        pages_[static_cast<size_t>(*role)] = nullptr;
    if (current_ == page.get())
        current_ = nullptr;
}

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
    discardPage(1);
    if (app_.settings.AppMode == 2)
        appendPage(PageRole::closing, closingTemplate);
}

void WizardNavigation::restoreInitialPages() {
    appendPage(PageRole::closing, closingTemplate);
    while (sheet_.GetPageCount() > 2)
        discardPage(1);
}

void WizardNavigation::reportPortFailure() {
    app::showMessage(portFailedText, app::problemCaption, app::MessageFlags::IconExclamation);
}

void WizardNavigation::openChosenPort() {
    app_.engine.setPortName(app_.settings.ComPort);
    if (!app_.engine.openForDetection()) {
        reportPortFailure();
        // The sheet first moves on; the page it reaches passes the Back on.
        sheet_.post(SheetCommand::back);
    }
}

bool WizardNavigation::pageLeavingForward(WizardPage* page) {
    const auto role = roleOf(page);
    if (!role)
        return true;
    switch (*role) {
    case PageRole::welcome:
        insertModePages();
        break;
    case PageRole::comPort:
        openChosenPort();
        app_.engine.setReportInactive(true);
        break;
    case PageRole::firstPower:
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
    case PageRole::portOff:
        app_.engine.closePort();
        break;
    case PageRole::reconnect:
        openChosenPort();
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
    setCurrent(nullptr);
    return true;
}

bool WizardNavigation::pageLeavingBackward(WizardPage* page) {
    const auto role = roleOf(page);
    if (!role)
        return true;
    switch (*role) {
    case PageRole::comPort:
        restoreInitialPages();
        break;
    case PageRole::firstPower:
    case PageRole::secondPower:
        app_.engine.closePort();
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
        // Its entry steps come with the page itself.
        setCurrent(page);
        break;
    case PageRole::portOff:
        setCurrent(page);
        sheet_.removeButtons(WizardButtons::Next);
        sheet_.removeButtons(WizardButtons::Back);
        break;
    case PageRole::reconnect:
    case PageRole::completion:
        setCurrent(page);
        sheet_.removeButtons(WizardButtons::Back);
        break;
    case PageRole::closing:
        break;
    }
}

void WizardNavigation::pageEnteredBackward(WizardPage* page) {
    const auto role = roleOf(page);
    if (!role)
        return;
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
        sheet_.post(SheetCommand::back);
        break;
    case PageRole::baudRate:
        setCurrent(page);
        if (auto* baudRate = qobject_cast<BaudRatePage*>(page))
            baudRate->enteredBackward();
        setApplied(false);
        break;
    case PageRole::portOff:
        setCurrent(page);
        sheet_.removeButtons(WizardButtons::Back);
        break;
    case PageRole::reconnect:
        setCurrent(page);
        sheet_.setBusy(false);
        sheet_.removeButtons(WizardButtons::Back);
        break;
    case PageRole::closing:
        break;
    }
}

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
    if (PowerPage* power = currentPowerPage()) {
        sheet_.setBusy(true);
        power->showModuleActive();
    }
}

void WizardNavigation::onModuleInactive() {
    // Whatever page is shown, the port waits for the next module; how that goes is not shown.
    app_.engine.closePort();
    app_.engine.openForDetection();
    if (PowerPage* power = currentPowerPage()) {
        power->resetDisplay();
        sheet_.removeButtons(WizardButtons::Next);
        sheet_.setBusy(false);
    } else if (currentIs({PageRole::portOff})) {
        sheet_.addButtons(WizardButtons::Next);
        sheet_.setBusy(false);
    }
}

void WizardNavigation::onModuleIdentified() {
    if (PowerPage* power = currentPowerPage()) {
        power->showIdentified();
        sheet_.post(SheetCommand::next);
    }
}

void WizardNavigation::onUnsupportedModule(const std::string& identification) {
    if (PowerPage* power = currentPowerPage())
        power->stopIdentificationTimeout();
    QString text = app::loadString(unsupportedText);
    text.replace(QStringLiteral("<R>"), QString::fromStdString(identification));
    app::showMessageText(text, app::loadString(app::problemCaption),
                         app::MessageFlags::IconExclamation, false);
    // A new pass brings a new wizard for the next module.
    app_.restartFlag = true;
    sheet_.post(SheetCommand::cancel);
}

} // namespace wizard
