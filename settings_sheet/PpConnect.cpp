/*
 * Translates the module's `cmds` code into a position in a radio group and back, with selection_
 * as the link between record and buttons. OnInitPage fills selection_ from the cached record, and
 * ExchangeData moves it to or from the buttons. OnStore writes whatever selection_ then holds, so
 * ExchangeData(true, ...) has to run first or an earlier choice is stored.
 */
#include "settings_sheet/PpConnect.h"

#include "engine/ModuleParameters.h"

#include <QRadioButton>
#include <algorithm>
#include <array>

namespace settings_sheet {
namespace {
// The code of each button, in dialog order.
constexpr std::array<int32_t, 4> codes{0, 6, 8, 12};
} // namespace

PpConnect::PpConnect(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
                     wizard::PortWorker& moduleWork)
    : SettingsPage(application, parameters, moduleWork, templateId) {
    SetTabIcon(tabIconId);
}

int PpConnect::indexOfCode(int32_t cmds) {
    // The position in codes is the index: 8 gives 2, while an unlisted 7 gives 0.
    const auto* at = std::find(codes.begin(), codes.end(), cmds);
    return at == codes.end() ? 0 : static_cast<int>(at - codes.begin());
}

int32_t PpConnect::codeOfIndex(int index) {
    return index >= 0 && index < static_cast<int>(codes.size())
               ? codes[static_cast<std::size_t>(index)]
               : 0;
}

QList<QRadioButton*> PpConnect::buttons() const {
    QList<QRadioButton*> group;
    QWidget* first = control(firstButton);
    if (!first || !first->parentWidget())
        return group;
    const QObjectList& siblings = first->parentWidget()->children();
    // The nth button found stands for codes[n], so the order of the parent's children decides
    // which code is stored.
    for (qsizetype i = siblings.indexOf(first); i >= 0 && i < siblings.size(); ++i) {
        auto* button = qobject_cast<QRadioButton*>(siblings[i]);
        if (!button)
            break;
        group.push_back(button);
    }
    return group;
}

void PpConnect::OnInitPage() {
    selection_ = indexOfCode(parameters().serial.cmds);
}

bool PpConnect::ExchangeData(bool save, int controlId) {
    if (controlId != -1 && controlId != firstButton)
        return true;
    const QList<QRadioButton*> group = buttons();
    if (save) {
        // With no button checked this stays -1, which OnStore turns into code 0.
        selection_ = -1;
        for (qsizetype i = 0; i < group.size(); ++i)
            if (group[i]->isChecked())
                selection_ = static_cast<int>(i);
        return true;
    }
    for (qsizetype i = 0; i < group.size(); ++i) {
        // An exclusive button refuses to be unchecked while it is the checked one.
        const bool exclusive = group[i]->autoExclusive();
        group[i]->setAutoExclusive(false);
        // A selection_ of -1 matches no button and leaves them all unchecked.
        group[i]->setChecked(i == selection_);
        group[i]->setAutoExclusive(exclusive);
    }
    return true;
}

void PpConnect::OnStore() {
    parameters().serial.cmds = codeOfIndex(selection_);
}

void PpConnect::OnHelp() {
    showHelpOrWarn(QStringLiteral("PpConnect.htm"));
}

wizard::PortWorker::Report PpConnect::ReloadFromModule() {
    // Runs on the module queue; the cached record stays as it is until OK.
    const int index = indexOfCode(parameters().getCmds());
    // The index travels by value; selection_ and the buttons change only in the report, on the
    // user-interface thread.
    return [this, index] {
        selection_ = index;
        ExchangeData(false, firstButton);
    };
}

} // namespace settings_sheet
