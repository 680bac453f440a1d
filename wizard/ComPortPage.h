// The serial-port page: the ports of this computer, each with what it is; the choice is the
// ComPort setting at once. The list is made on the wizard's port worker, since asking the
// system may take long (a network name, a busy /proc), and shown when it is ready; it is
// made again on Refresh and when an adapter comes or goes. A port may also be typed into the
// list's field: a device path or a network port, checked for its form before Next opens it.
#pragma once

#include "wizard/PortList.h"
#include "wizard/PortPlugWatch.h"
#include "wizard/WizardPage.h"

#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace wizard {

class ComPortPage final : public WizardPage {
    Q_OBJECT
public:
    static constexpr int firstModuleTemplateId = 110; // mode 0
    static constexpr int templateId = 108;            // modes 1 and 2
    static constexpr int listControl = 1005;

    // libraryFolder: where libserwire.so lies, whose enumeration gives the ports.
    ComPortPage(app::ConfiguratorApp& application, WizardNavigation& navigation, int layoutId,
                std::filesystem::path libraryFolder);

    void OnInitPage() override;
    void OnPageActivated() override;
    void OnHelp() override;

    // The ports as they are now, after the port work asked for so far; the stored choice is
    // kept when it is still there.
    void refreshList();
    bool isListing() const { return listing_; }
    // The port a Next opens: the one chosen, or while the list is still being made the one
    // it will select, known to port work queued after the listing.
    std::shared_ptr<const std::string> portToOpen() const;
    // In place of the system's plug notices; null hears none.
    void watchPlugs(std::unique_ptr<PortPlugWatch> watch);

private:
    // busy: the ports could not be listed, which the page's hint then says.
    void showList(const std::vector<PortChoice>& choices, bool busy);
    // The chosen entry's own hint, or the layout's when it has none.
    void showHint(const QString& entryHint);
    // What the field says now: a listed entry, a listed port's name or a typed port is the
    // stored port and Next opens it; other text leaves the stored port, says what is wrong
    // and holds Next back.
    void takeFieldText();
    void applyNextRule();

    const std::filesystem::path libraryFolder_;
    QPointer<QLabel> hint_;
    QString layoutHint_;
    bool listing_ = false;
    bool fieldUsable_ = true;
    // Typed before a listing began, given back to the field once the list is there.
    QString typedText_;
    std::unique_ptr<PortPlugWatch> plugs_;
    unsigned listings_ = 0;
    // Written by the listing on the port worker, read by the open that follows it there.
    std::shared_ptr<std::string> listedChoice_;
};

} // namespace wizard
