// A wizard page that shows pictures and a title and asks nothing of its own: the port-off,
// reconnect and completion pages. What happens on entering and leaving them is the
// navigation's.
#pragma once

#include "wizard/WizardPage.h"

#include <QString>
#include <vector>

namespace wizard {

class PicturePage : public WizardPage {
    Q_OBJECT
public:
    // An empty topic: Help shows the help start page.
    PicturePage(app::ConfiguratorApp& application, WizardNavigation& navigation, int templateId,
                std::vector<PagePicture> pictures, QString helpTopic);

    void OnInitPage() override;
    void OnHelp() override;

private:
    const std::vector<PagePicture> pictures_;
    const QString helpTopic_;
};

} // namespace wizard
