#include "wizard/ComPortPage.h"

#include "app/ConfiguratorApp.h"
#include "app/Resources.h"
#include "ports/PortList.h"
#include "wizard/WizardNavigation.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>

namespace wizard {
namespace {
constexpr PagePicture pictures[] = {{1012, 138}, {1015, 139}};
constexpr int listingText = 335;
constexpr int listingBusyText = 336;
} // namespace

ComPortPage::ComPortPage(app::ConfiguratorApp& application, WizardNavigation& navigation,
                         int layoutId, std::filesystem::path libraryFolder)
    : WizardPage(application, navigation, layoutId), libraryFolder_(std::move(libraryFolder)) {}

void ComPortPage::OnInitPage() {
    if (pageWindow()) {
        hint_ = pageWindow()->findChild<QLabel*>(QStringLiteral("hint"));
        if (hint_)
            layoutHint_ = hint_->text();
    }
    refreshList();
    if (auto* list = control<QComboBox>(listControl)) {
        connect(list, &QComboBox::currentIndexChanged, this, [this, list](int index) {
            if (listing_)
                return;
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
    listing_ = true;
    const unsigned listing = ++listings_;
    {
        // Until the ports are known the box says so, and keeps the keyboard it would have had;
        // the stored choice stays as it is.
        const QSignalBlocker quiet(list);
        list->clear();
        list->addItem(app::loadString(listingText));
    }
    listedChoice_ = std::make_shared<std::string>(application().settings.ComPort);
    navigation().ports().run([self = QPointer<ComPortPage>(this), listing, folder = libraryFolder_,
                              chosen = listedChoice_]() -> PortWorker::Report {
        const ports::PortListing found = ports::listPorts(folder);
        // Without the library there are no ports to ask for; the list then offers COM1. While
        // another search holds the library they are unknown, and the stored port stays.
        const bool busy = found.outcome == ports::PortListing::Outcome::busy;
        const std::vector<ports::PortEntry> stored{{*chosen, {}}};
        std::vector<PortChoice> choices = buildPortList(busy ? stored : found.ports);
        *chosen = choices[selectPort(choices, *chosen)].name;
        return [self, listing, busy, choices = std::move(choices)] {
            // Only the newest listing counts.
            if (self && listing == self->listings_)
                self->showList(choices, busy);
        };
    });
}

void ComPortPage::showList(const std::vector<PortChoice>& choices, bool busy) {
    if (hint_)
        hint_->setText(busy ? app::loadString(listingBusyText) : layoutHint_);
    auto* list = control<QComboBox>(listControl);
    if (!list)
        return;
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
    listing_ = false;
}

std::shared_ptr<const std::string> ComPortPage::portToOpen() const {
    if (listing_)
        return listedChoice_;
    return std::make_shared<const std::string>(application().settings.ComPort);
}

void ComPortPage::OnHelp() {
    showHelpOrWarn(QStringLiteral("WpComPort.htm"));
}

} // namespace wizard
