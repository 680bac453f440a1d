// What each list of the Serial page offers for a device type: its items (text and the code the
// module uses) and the item chosen before any stored value applies.
#pragma once

#include "engine/DeviceType.h"

#include <QString>
#include <optional>
#include <vector>

namespace settings_sheet {

struct Choice {
    QString text;
    int value;
};

struct Choices {
    std::vector<Choice> items;
    std::optional<int> defaultValue;
};

// Items whose text is missing from the resource library are left out; an unknown list or a
// type outside the family gets what the family shares, or nothing.
Choices serialChoices(int listId, engine::DeviceType type);

} // namespace settings_sheet
