#include "wizard/ComPortPage.h"

#include "app/ConfiguratorApp.h"
#include "tools/quentacfg-cli/PortList.h"
#include "wizard/PortList.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalBlocker>

namespace wizard {
namespace {
constexpr PagePicture pictures[] = {{1012, 138}, {1015, 139}};
} // namespace

ComPortPage::ComPortPage(app::ConfiguratorApp& application, WizardNavigation& navigation,
                         int layoutId, std::filesystem::path libraryFolder)
    : WizardPage(application, navigation, layoutId), libraryFolder_(std::move(libraryFolder)) {}

void ComPortPage::OnInitPage() {
    refreshList();
    if (auto* list = control<QComboBox>(listControl)) {
        connect(list, &QComboBox::currentIndexChanged, this, [this, list](int index) {
            application().settings.ComPort =
                index < 0 ? std::string() : list->itemData(index).toString().toStdString();
        });
    }
    showPictures(pictures);
    decorateTitle();
}

void ComPortPage::refreshList() {
    auto* list = control<QComboBox>(listControl);
    if (!list)
        return;
    // Without the library there are no ports to ask for; the list then offers COM1.
    const auto ports = cli::listPorts(libraryFolder_);
    const std::vector<PortChoice> choices = buildPortList(
        ports ? std::span<const cli::PortEntry>(*ports) : std::span<const cli::PortEntry>());
    std::string& stored = application().settings.ComPort;
    {
        const QSignalBlocker quiet(list);
        list->clear();
        for (const PortChoice& choice : choices)
            list->addItem(QString::fromStdString(displayText(choice)),
                          QString::fromStdString(choice.name));
        list->setCurrentIndex(static_cast<int>(selectPort(choices, stored)));
    }
    // The drop-down shows whole descriptions even where the box is narrower.
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0));
    stored = list->currentData().toString().toStdString();
}

void ComPortPage::OnHelp() {
    showHelpOrWarn(QStringLiteral("WpComPort.htm"));
}

} // namespace wizard
