/*
 * Keeps nine combo boxes in step with the serial record by position: index i means the same
 * setting in lists, reloadGetters and the serial words, so a change of order must be made in all
 * three. The lists are filled once for the device type, then take values from the cached record,
 * the module or a settings file, all through selectValue. OnStore and shownWords read the choices
 * back from the lists themselves, as the page keeps no copy of the values.
 */
#include "settings_sheet/PpSerial.h"

#include "app/ConfiguratorApp.h"
#include "app/Resources.h"
#include "engine/ModuleParameters.h"
#include "settings_sheet/SerialChoices.h"

#include <QComboBox>
#include <QLabel>

namespace settings_sheet {
namespace {

using Getter = int32_t (engine::ModuleParameters::*)();
// The module's answer for each list, in the order of PpSerial::lists.
constexpr std::array<Getter, PpSerial::lists.size()> reloadGetters{
    &engine::ModuleParameters::getBr,    &engine::ModuleParameters::getDbits,
    &engine::ModuleParameters::getSbits, &engine::ModuleParameters::getPrty,
    &engine::ModuleParameters::getFlc,   &engine::ModuleParameters::getCcts,
    &engine::ModuleParameters::getCdcd,  &engine::ModuleParameters::getCdsr,
    &engine::ModuleParameters::getCdtr,
};

// The record's field for each list: the serial set's words, in the same order.
static_assert(engine::SerialSettings::words[0].name == "br" &&
              engine::SerialSettings::words[PpSerial::lists.size() - 1].name == "cdtr");
int32_t engine::SerialSettings::*fieldOf(std::size_t list) {
    return engine::SerialSettings::words[list].field;
}

// The first item holding the value becomes the selection; none leaves it as it was.
void selectValue(QComboBox& list, int value) {
    // findData gives -1 for a value the list does not offer. Selecting from code does not emit
    // `activated`, so the sheet does not count it as a user's edit.
    if (const int index = list.findData(value); index >= 0)
        list.setCurrentIndex(index);
}

} // namespace

PpSerial::PpSerial(app::ConfiguratorApp& application, engine::ModuleParameters& parameters,
                   wizard::PortWorker& moduleWork)
    : SettingsPage(application, parameters, moduleWork, templateId) {
    SetTabIcon(tabIconId);
}

void PpSerial::OnInitPage() {
    fillLists();
    Values cached{};
    for (std::size_t i = 0; i < lists.size(); ++i)
        cached[i] = parameters().serial.*fieldOf(i);
    // Comes after fillLists, since a value can only be found among items already added.
    select(cached);
}

void PpSerial::fillLists() {
    // A second fill would clear the lists and put the defaults back over the user's choices.
    if (filled_)
        return;
    filled_ = true;
    if (auto* note =
            pageWindow() ? pageWindow()->findChild<QLabel*>(QLatin1String(linesNoteName)) : nullptr)
        note->setText(app::loadString(linesNoteText));
    const engine::DeviceType type = application().deviceType.load();
    for (const int id : lists) {
        auto* list = control<QComboBox>(id);
        if (!list)
            continue;
        const Choices choices = serialChoices(id, type);
        list->clear();
        for (const Choice& item : choices.items)
            list->addItem(item.text, item.value);
        // A list without a default shows nothing until a value applies.
        list->setCurrentIndex(-1);
        // The default goes in before any stored value, so it remains when that value is not
        // offered: a stored 5 in list 1049 leaves 8 selected.
        if (choices.defaultValue)
            selectValue(*list, *choices.defaultValue);
    }
}

void PpSerial::select(const Values& values) {
    for (std::size_t i = 0; i < lists.size(); ++i)
        if (auto* list = control<QComboBox>(lists[i]))
            selectValue(*list, values[i]);
}

void PpSerial::OnStore() {
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto* list = control<QComboBox>(lists[i]);
        const bool chosen = list && list->currentIndex() >= 0;
        // A missing list or one without a selection stores -1, not the field's former value.
        parameters().serial.*fieldOf(i) = chosen ? list->currentData().toInt() : -1;
    }
}

std::vector<std::string> PpSerial::shownWords() const {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        auto* list = control<QComboBox>(lists[i]);
        if (!list || list->currentIndex() < 0)
            continue;
        const int value = list->currentData().toInt();
        const std::string_view word = engine::SerialSettings::words[i].name;
        if (word == "br" && value == 0)
            continue;
        words.push_back(std::string(word) + "=" + std::to_string(value));
    }
    return words;
}

void PpSerial::showWords(const std::vector<profiles::SerialAssignment>& words) {
    // A word outside the nine is passed over; if a word comes twice, the last value the list
    // offers wins.
    for (const profiles::SerialAssignment& w : words)
        for (std::size_t i = 0; i < lists.size(); ++i)
            if (engine::SerialSettings::words[i].name == w.word)
                if (auto* list = control<QComboBox>(lists[i]))
                    selectValue(*list, w.code);
}

void PpSerial::OnHelp() {
    showHelpOrWarn(QStringLiteral("PpSerial.htm"));
}

wizard::PortWorker::Report PpSerial::ReloadFromModule() {
    // Runs on the module queue; the cached record stays as it is until OK.
    Values fresh{};
    // The module is asked in list order, one getter after another, before any list changes.
    for (std::size_t i = 0; i < lists.size(); ++i)
        fresh[i] = (parameters().*reloadGetters[i])();
    return [this, fresh] {
        select(fresh);
    };
}

} // namespace settings_sheet
