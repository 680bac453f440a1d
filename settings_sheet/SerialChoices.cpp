#include "settings_sheet/SerialChoices.h"

#include "app/Resources.h"
#include "engine/BaudRates.h"

#include <initializer_list>

namespace settings_sheet {
namespace {

using engine::DeviceType;

// A text id of 0 means the literal stands for itself.
struct Item {
    int textId;
    const char* literal;
    int value;
};

enum class Family { older, newer, none };

Family familyOf(DeviceType type) {
    switch (type) {
    case DeviceType::quentaX:
    case DeviceType::quentaM:
        return Family::older;
    case DeviceType::quentaK2:
    case DeviceType::quentaOther:
        return Family::newer;
    case DeviceType::unsupported:
        break;
    }
    return Family::none;
}

void add(Choices& choices, std::initializer_list<Item> items) {
    for (const Item& item : items) {
        QString text =
            item.textId == 0 ? QString::fromLatin1(item.literal) : app::loadString(item.textId);
        if (!text.isEmpty())
            choices.items.push_back({std::move(text), item.value});
    }
}

Choices make(std::initializer_list<Item> items, std::optional<int> defaultValue) {
    Choices choices;
    add(choices, items);
    choices.defaultValue = defaultValue;
    return choices;
}

Choices baudRates(DeviceType type) {
    Choices choices;
    // Only the K2 follows the rate of the device on its cable.
    if (type == DeviceType::quentaK2)
        add(choices, {{147, nullptr, 0}});
    for (const engine::BaudRate& rate : engine::baudRates())
        choices.items.push_back({QString::number(rate.rate), rate.code});
    switch (familyOf(type)) {
    case Family::none:
        break;
    case Family::older:
        choices.defaultValue = 8;
        break;
    case Family::newer:
        choices.defaultValue = type == DeviceType::quentaK2 ? 0 : 8;
        break;
    }
    return choices;
}

// The three lists of input lines whose third item differs between the older and newer types.
Choices lineChoices(Family family, Item off, Item on, Item older, Item newer, int olderDefault,
                    int newerDefault) {
    switch (family) {
    case Family::older:
        return make({off, on, older}, olderDefault);
    case Family::newer:
        return make({off, on, newer}, newerDefault);
    case Family::none:
        break;
    }
    return {};
}

} // namespace

Choices serialChoices(int listId, DeviceType type) {
    const Family family = familyOf(type);
    switch (listId) {
    case 1009:
        return baudRates(type);
    case 1049:
        return make({{0, "7", 7}, {0, "8", 8}}, 8);
    case 1050:
        return make({{0, "1", 1}, {0, "2", 2}}, 1);
    case 1051:
        return make({{201, nullptr, 0}, {202, nullptr, 1}, {203, nullptr, 2}}, 0);
    case 1052:
        return make({{191, nullptr, 0}, {192, nullptr, 3}}, 0);
    case 1044:
        return lineChoices(family, {151, nullptr, 0}, {152, nullptr, 1}, {153, nullptr, 2},
                           {154, nullptr, 3}, 1, 1);
    case 1046:
        return lineChoices(family, {161, nullptr, 0}, {162, nullptr, 1}, {163, nullptr, 2},
                           {164, nullptr, 4}, 1, 1);
    case 1047:
        // The newer types start at "always off" too: a value the list does not offer then never
        // leaves it empty, to be stored as no value, which the module would refuse at OK.
        return lineChoices(family, {171, nullptr, 0}, {172, nullptr, 1}, {146, nullptr, 2},
                           {174, nullptr, 4}, 0, 0);
    case 1048:
        return make({{181, nullptr, 0}, {182, nullptr, 2}, {184, nullptr, 4}}, 4);
    default:
        break;
    }
    return {};
}

} // namespace settings_sheet
