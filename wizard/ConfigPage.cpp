/*
 * Turns a layout resource into a page's window and drives the hooks that derived pages override.
 * The layout is loaded on demand: createWindow builds the real window once, while size and title
 * can be asked for earlier through a throwaway copy. ExchangeData moves values between controls
 * and members around those hooks.
 */
#include "wizard/ConfigPage.h"

#include "app/Help.h"
#include "app/LayoutLoader.h"
#include "app/MessageBox.h"
#include "app/Resources.h"
#include "controls/AnchorLayout.h"
#include "wizard/ConfigSheet.h"

#include <QLabel>
#include <QVBoxLayout>
#include <memory>

namespace wizard {
namespace {
constexpr int helpFailedText = 149;
constexpr int helpCaption = 148;
} // namespace

ConfigPage::ConfigPage(app::ConfiguratorApp& application, int templateId)
    : app_(application), templateId_(templateId) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
}

ConfigPage::~ConfigPage() = default;

void ConfigPage::readTemplate() const {
    if (templateRead_)
        return;
    // Set before the load, so a failed one is not repeated: the size then stays invalid and the
    // title empty.
    templateRead_ = true;
    // Loaded without a parent, so the pointer must delete it once size and title are copied.
    std::unique_ptr<QWidget> layout(app::loadLayout(templateId_));
    if (layout) {
        templateSize_ = layout->size();
        templateTitle_ = layout->windowTitle();
    }
}

QSize ConfigPage::templateSize() const {
    if (window_)
        return window_->size();
    readTemplate();
    return templateSize_;
}

QString ConfigPage::templateTitle() const {
    if (window_)
        return window_->windowTitle();
    readTemplate();
    return templateTitle_;
}

void ConfigPage::SetTabIcon(int iconId) {
    const app::ResourceLibrary* resources = app::currentResources();
    tabIcon_ = iconId != 0 && resources ? QIcon(resources->icon(iconId, QSize(16, 16))) : QIcon();
}

bool ConfigPage::ExchangeData(bool, int) {
    return true;
}

bool ConfigPage::createWindow() {
    if (window_)
        return true;
    window_ = app::loadLayout(templateId_, this);
    // window_ stays null here, so a later call tries the load again.
    if (!window_)
        return false;
    // The layout keeps its designed size; the page around it may be larger.
    window_->setMinimumSize(window_->size());
    layout()->addWidget(window_);
    anchors_ = new controls::AnchorLayout(window_);
    ExchangeData(false, -1);
    OnInitPage();
    // Repeated because OnInitPage may fill or replace controls, which must then show the members'
    // values.
    ExchangeData(false, -1);
    return true;
}

void ConfigPage::activate() {
    if (sheet_)
        sheet_->onPageActivating(this);
    OnPageActivated();
}

void ConfigPage::confirm() {
    // Members take the controls' values first, so OnStore works on what the user entered; the
    // result is not checked.
    ExchangeData(true, -1);
    OnStore();
}

void ConfigPage::setPicture(int controlId, int iconId, QSize size) {
    const app::ResourceLibrary* resources = app::currentResources();
    if (auto* picture = control<QLabel>(controlId); picture && resources)
        picture->setPixmap(resources->icon(iconId, size));
}

void ConfigPage::showHelpOrWarn(const QString& topic) {
    const bool shown = topic.isEmpty() ? app::showHelp() : app::showHelpTopic(topic);
    if (!shown)
        app::showMessage(helpFailedText, helpCaption, app::MessageFlags::iconExclamation);
}

} // namespace wizard
