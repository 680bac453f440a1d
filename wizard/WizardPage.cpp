/*
 * Turns the activation of a page into a forward or backward entry and hands it to the shared
 * navigation, and gives pages their title band, pictures and way out after a failure. The entry
 * methods are virtual, so an override that skips the base version keeps the navigation from
 * hearing of that entry.
 */
#include "wizard/WizardPage.h"

#include "app/MessageBox.h"
#include "controls/AnchorLayout.h"
#include "controls/ColourLabel.h"
#include "wizard/ConfigSheet.h"
#include "wizard/WizardNavigation.h"

#include <QPointer>

namespace wizard {
namespace {
constexpr int titleControl = 1030;
constexpr int titleRuleControl = 1034;
} // namespace

WizardPage::WizardPage(app::ConfiguratorApp& application, WizardNavigation& navigation,
                       int templateId)
    : ConfigPage(application, templateId), navigation_(navigation) {}

void WizardPage::OnPageActivated() {
    // With no sheet, the entry counts as backward.
    if (sheet() && sheet()->isGoingForward())
        OnEnteredForward();
    else
        OnEnteredBackward();
}

void WizardPage::OnHelp() {
    showHelpOrWarn({});
}

void WizardPage::OnEnteredForward() {
    navigation_.pageEnteredForward(this);
}

void WizardPage::OnEnteredBackward() {
    navigation_.pageEnteredBackward(this);
}

void WizardPage::decorateTitle() {
    if (!pageWindow())
        return;
    auto* title = controls::attachControl<controls::ColourLabel>(pageWindow(), titleControl);
    if (!title)
        return;
    title->SetBold(true);
    title->SetBkColor(220, 220, 220);
    title->SetMargin(30);
    const controls::Anchor topLeft{0, 0};
    // The left edge stays put while the right edge follows the page's width.
    const controls::Anchor topRight{100, 0};
    anchors()->AddAnchor(title, topLeft, topRight);
    anchors()->AddAnchor(control(titleRuleControl), topLeft, topRight);
}

void WizardPage::showPictures(std::span<const PagePicture> pictures) {
    for (const PagePicture& p : pictures)
        setPicture(p.control, p.icon, QSize(48, 24));
}

void WizardPage::reportFailureAndGoBack(int textId, bool keepBusy) {
    const QPointer<WizardPage> self(this);
    app::showMessage(textId, app::problemCaption, app::MessageFlags::iconExclamation);
    // The page can be destroyed while the message is up; QPointer then reads null, and testing it
    // first keeps sheet() from being called on a dead object.
    if (!self || !sheet())
        return;
    if (!keepBusy)
        sheet()->setBusy(false);
    sheet()->post(SheetCommand::back);
}

} // namespace wizard
