/*
 * Keeps the pictures and help topic given at construction and hands them to the base page's
 * helpers when the page is initialised or help is requested.
 */
#include "wizard/PicturePage.h"

namespace wizard {

PicturePage::PicturePage(app::ConfiguratorApp& application, WizardNavigation& navigation,
                         int templateId, std::vector<PagePicture> pictures, QString helpTopic)
    : WizardPage(application, navigation, templateId), pictures_(std::move(pictures)),
      helpTopic_(std::move(helpTopic)) {}

void PicturePage::OnInitPage() {
    showPictures(pictures_);
    decorateTitle();
}

void PicturePage::OnHelp() {
    showHelpOrWarn(helpTopic_);
}

} // namespace wizard
