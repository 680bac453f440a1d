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
#include <QStandardItemModel>

namespace wizard {
namespace {
constexpr PagePicture pictures[] = {{1012, 138}, {1015, 139}};
constexpr int listingText = 335;
constexpr int listingBusyText = 336;
constexpr int inUseByText = 370;
constexpr int inUseText = 371;
constexpr int noPermissionText = 372;
constexpr int heldHintText = 373;
constexpr int noPermissionHintText = 374;
constexpr int firstPortWordsText = 375;
// What the page's hint says while the entry is chosen, when it is not the layout's hint.
constexpr int hintRole = Qt::UserRole + 1;

QString reasonText(const ports::Unavailable& why) {
    if (why.reason == ports::Unavailable::Reason::noPermission)
        return app::loadString(noPermissionText);
    if (why.holderPid == 0)
        return app::loadString(inUseText);
    return app::loadString(inUseByText).arg(QString::fromStdString(why.holder)).arg(why.holderPid);
}

QString hintFor(const PortChoice& choice) {
    const QString name = QString::fromStdString(choice.name);
    if (choice.unavailable->reason == ports::Unavailable::Reason::noPermission)
        return app::loadString(noPermissionHintText).arg(name);
    return app::loadString(heldHintText).arg(name, reasonText(*choice.unavailable));
}

PortWordsSaid portWordsSaid() {
    PortWordsSaid said;
    for (size_t i = 0; i < said.size(); ++i)
        said[i] = app::loadString(firstPortWordsText + static_cast<int>(i)).toStdString();
    return said;
}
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
            showHint(list->itemData(index, hintRole).toString());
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

void ComPortPage::showHint(const QString& entryHint) {
    if (hint_)
        hint_->setText(entryHint.isEmpty() ? layoutHint_ : entryHint);
}

void ComPortPage::showList(const std::vector<PortChoice>& choices, bool busy) {
    auto* list = control<QComboBox>(listControl);
    if (!list) {
        showHint(busy ? app::loadString(listingBusyText) : QString());
        return;
    }
    std::string& stored = application().settings.ComPort;
    {
        const QSignalBlocker quiet(list);
        list->clear();
        const PortWordsSaid said = portWordsSaid();
        auto* items = qobject_cast<QStandardItemModel*>(list->model());
        for (const PortChoice& choice : choices) {
            const QString text = QString::fromStdString(displayText(choice, said));
            if (!choice.unavailable) {
                list->addItem(text, QString::fromStdString(choice.name));
                continue;
            }
            // The reason in place of what the port is, which would not fit beside it.
            list->addItem(QString::fromStdString(choice.name) + QStringLiteral(" \u2013 ") +
                              reasonText(*choice.unavailable),
                          QString::fromStdString(choice.name));
            const int at = list->count() - 1;
            list->setItemData(at, text, Qt::ToolTipRole);
            list->setItemData(at, hintFor(choice), hintRole);
            // Listed to say why it cannot be had; it stays chosen when it was stored.
            if (items)
                items->item(at)->setEnabled(false);
        }
        list->setCurrentIndex(static_cast<int>(selectPort(choices, stored)));
    }
    showHint(busy ? app::loadString(listingBusyText) : list->currentData(hintRole).toString());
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
