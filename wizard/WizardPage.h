// The base of every wizard page: entering it tells the wizard's navigation which way the
// user came; Help shows the help start page unless the page has a topic of its own.
#pragma once

#include "wizard/ConfigPage.h"

#include <span>

namespace wizard {

class WizardNavigation;

// A picture control of a page and the icon it shows (48 x 24).
struct PagePicture {
    int control;
    int icon;
};

class WizardPage : public ConfigPage {
    Q_OBJECT
public:
    WizardPage(app::ConfiguratorApp& application, WizardNavigation& navigation, int templateId);

    void OnPageActivated() override;
    void OnHelp() override;
    virtual void OnEnteredForward();
    virtual void OnEnteredBackward();

    WizardNavigation& navigation() const { return navigation_; }

protected:
    // Every page but the closing one ends its OnInitPage() with this: the title band follows
    // the page's width.
    void decorateTitle();
    void showPictures(std::span<const PagePicture> pictures);

    // Messages of a module step that failed.
    static constexpr int factoryResetRefusedText = 132;
    static constexpr int writeFailedText = 134;
    // The message, then Back; busy ends first unless keepBusy. Nothing after the message
    // when the page went while it was shown.
    void reportFailureAndGoBack(int textId, bool keepBusy = false);

private:
    WizardNavigation& navigation_;
};

} // namespace wizard
