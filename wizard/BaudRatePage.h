// The page that chooses the module's baud rate and flow control and offers a new random PIN.
// Entering it resets the module to its factory settings and reads the module's own address;
// Next writes the choices into the module. Module exchanges run on the page's worker, so the
// window stays responsive; what they find reaches the page as reports.
#pragma once

#include "wizard/PageWorker.h"
#include "wizard/WizardPage.h"

#include <QString>
#include <string>

namespace wizard {

class BaudRatePage final : public WizardPage {
    Q_OBJECT
public:
    static constexpr int templateId = 115;
    static constexpr int baudRateList = 1009;
    static constexpr int flowControlBox = 1064;
    static constexpr int pinEdit = 1017;
    // Shown when the module's own code is none of the list's.
    static constexpr int defaultBaudRateCode = 8;

    BaudRatePage(app::ConfiguratorApp& application, WizardNavigation& navigation);

    void OnInitPage() override;
    void OnHelp() override;
    bool ExchangeData(bool save, int controlId) override;

    // The navigation's steps for this page.
    void enteredForward();
    void enteredBackward();
    // Starts the write unless the entry's exchanges are still under way; the page stays.
    void startWrite();

    // The code of the chosen entry, -1 when none is chosen.
    int chosenBaudRateCode() const;
    // flc as the module takes it.
    int chosenFlowControl() const;
    const QString& pin() const { return pin_; }
    // A module exchange of the page is under way.
    bool isWorking() const { return pending_ != Job::none; }

private:
    void fillList();
    void selectBaudRate(int code);
    void applyPinRule();
    void setEditable(bool editable);
    void afterEntryExchanges(unsigned run, std::string address, bool reset);
    void afterWrite(unsigned run, bool written);

    enum class Job { none, entry, write };

    QString pin_;
    // Counts the page's jobs, so that a report of an earlier one changes nothing.
    unsigned run_ = 0;
    Job pending_ = Job::none;
    // Last: destroying the page first stops and waits for its job.
    PageWorker worker_{*this};
};

} // namespace wizard
