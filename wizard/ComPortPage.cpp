#include "wizard/ComPortPage.h"

#include "app/ConfiguratorApp.h"
#include "app/Resources.h"
#include "ports/PortList.h"
#include "wizard/ConfigSheet.h"
#include "wizard/WizardButtons.h"
#include "wizard/WizardNavigation.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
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
constexpr int typedPortText = 411;
constexpr int notAPortText = 412;
constexpr int badDevicePathText = 413;
constexpr int badNetworkAddressText = 414;
constexpr int emptyFieldText = 415;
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

// The field's text when it is not the chosen entry's: typed, or left over from typing.
QString typedInField(const QComboBox& list) {
    const int index = list.currentIndex();
    const QString text = list.currentText();
    return index >= 0 && text == list.itemText(index) ? QString() : text;
}

// Never quoting the text: a long path would not wrap, and it stands in the field above.
int faultText(TypedPort kind) {
    switch (kind) {
    case TypedPort::badDevicePath:
        return badDevicePathText;
    case TypedPort::badNetworkAddress:
        return badNetworkAddressText;
    default:
        return notAPortText;
    }
}
} // namespace

ComPortPage::ComPortPage(app::ConfiguratorApp& application, WizardNavigation& navigation,
                         int layoutId, std::filesystem::path libraryFolder)
    : WizardPage(application, navigation, layoutId), libraryFolder_(std::move(libraryFolder)) {}

void ComPortPage::OnInitPage() {
    if (pageWindow()) {
        hint_ = pageWindow()->findChild<QLabel*>(QStringLiteral("hint"));
        if (hint_) {
            layoutHint_ = hint_->text();
            // What is said about typed text must never be read as markup.
            hint_->setTextFormat(Qt::PlainText);
        }
        if (auto* refresh = pageWindow()->findChild<QPushButton*>(QStringLiteral("refresh")))
            connect(refresh, &QPushButton::clicked, this, &ComPortPage::refreshList);
    }
    if (auto* list = control<QComboBox>(listControl)) {
        // A completion would put a listed entry's words into a path being typed.
        list->setCompleter(nullptr);
        list->setInsertPolicy(QComboBox::NoInsert);
    }
    refreshList();
    if (auto* list = control<QComboBox>(listControl)) {
        connect(list, &QComboBox::currentIndexChanged, this, [this] {
            if (!listing_)
                takeFieldText();
        });
        connect(list, &QComboBox::editTextChanged, this, [this] {
            if (!listing_)
                takeFieldText();
        });
    }
    watchPlugs(watchSystemPorts());
    showPictures(pictures);
    decorateTitle();
}

void ComPortPage::OnPageActivated() {
    WizardPage::OnPageActivated();
    applyNextRule();
}

void ComPortPage::watchPlugs(std::unique_ptr<PortPlugWatch> watch) {
    plugs_ = std::move(watch);
    if (!plugs_)
        return;
    connect(plugs_.get(), &PortPlugWatch::portsChanged, this, [this] {
        // Listed again only in front of the user: on a later page the stored port is the
        // open one, which a listing must not replace.
        if (sheet() && sheet()->GetActivePage() == this)
            refreshList();
    });
}

void ComPortPage::takeFieldText() {
    auto* list = control<QComboBox>(listControl);
    if (!list)
        return;
    std::string& stored = application().settings.ComPort;
    const int index = list->currentIndex();
    const QString typed = typedInField(*list).trimmed();
    if (index >= 0 && typed.isEmpty() && list->currentText() == list->itemText(index)) {
        stored = list->itemData(index).toString().toStdString();
        fieldUsable_ = true;
        showHint(list->itemData(index, hintRole).toString());
    } else if (const int listed = typed.isEmpty() ? -1 : list->findData(typed); listed >= 0) {
        stored = typed.toStdString();
        fieldUsable_ = true;
        showHint(list->itemData(listed, hintRole).toString());
    } else {
        const TypedPort kind = classifyTypedPort(typed.toStdString());
        fieldUsable_ = kind == TypedPort::devicePath || kind == TypedPort::networkPort;
        // Handed to the library as the port's name, as a listed one is. Until the text names
        // a port, the entry last chosen is the stored one, not a port typed on the way.
        if (fieldUsable_)
            stored = typed.toStdString();
        else
            stored = index < 0 ? std::string() : list->itemData(index).toString().toStdString();
        showHint(app::loadString(fieldUsable_      ? typedPortText
                                 : typed.isEmpty() ? emptyFieldText
                                                   : faultText(kind)));
    }
    applyNextRule();
}

void ComPortPage::applyNextRule() {
    if (!sheet() || sheet()->GetActivePage() != this)
        return;
    // While the ports are being listed Next opens the port the listing will select.
    if (fieldUsable_ || listing_)
        sheet()->addButtons(WizardButtons::next);
    else
        sheet()->removeButtons(WizardButtons::next);
}

void ComPortPage::refreshList() {
    auto* list = control<QComboBox>(listControl);
    if (!list)
        return;
    if (!listing_)
        typedText_ = typedInField(*list);
    listing_ = true;
    applyNextRule();
    const unsigned listing = ++listings_;
    if (QLineEdit* field = list->lineEdit())
        field->setReadOnly(true);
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
        keepTypedPort(choices, *chosen);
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
        // What the user was typing stays, also when the listing came from a plug.
        if (!typedText_.isEmpty() && typedText_ != list->currentText())
            list->setEditText(typedText_);
    }
    typedText_.clear();
    if (QLineEdit* field = list->lineEdit())
        field->setReadOnly(false);
    // The drop-down shows whole descriptions even where the box is narrower.
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0));
    listing_ = false;
    takeFieldText();
    if (busy)
        showHint(app::loadString(listingBusyText));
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
