// Every resource id that the program's parts ask the resource library for, by kind.
#pragma once

#include <map>
#include <vector>

namespace resource_ids {

// Builds a new list on each call, in ascending order and without duplicates. Both ends of a range
// belong to it, so 120 to 149 gives 30 ids. An id left out here goes unchecked by the tests that
// walk this list.
inline std::vector<int> stringIds() {
    std::vector<int> ids;
    for (int id = 120; id <= 149; ++id)
        ids.push_back(id);
    // These ids have gaps that a range would wrongly fill: 171, 172 and 174 are listed, 173 is
    // not.
    for (int id : {151, 152, 153, 154, 161, 162, 163, 164, 171, 172, 174, 181, 182, 184, 191,
                   192, 201, 202, 203, 211, 212, 213, 214, 300, 301, 302, 303, 304, 305})
        ids.push_back(id);
    for (int id = 320; id <= 336; ++id)
        ids.push_back(id);
    for (int id = 340; id <= 344; ++id)
        ids.push_back(id);
    ids.push_back(350);
    for (int id = 360; id <= 362; ++id)
        ids.push_back(id);
    for (int id = 370; id <= 379; ++id)
        ids.push_back(id);
    for (int id = 380; id <= 388; ++id)
        ids.push_back(id);
    for (int id = 390; id <= 398; ++id)
        ids.push_back(id);
    for (int id = 400; id <= 401; ++id)
        ids.push_back(id);
    for (int id = 410; id <= 416; ++id)
        ids.push_back(id);
    for (int id = 420; id <= 427; ++id)
        ids.push_back(id);
    for (int id = 440; id <= 448; ++id)
        ids.push_back(id);
    return ids;
}

// The icons that the screenshot test puts on its pages, such as 133 and 145, are all in this list.
inline const std::vector<int> iconIds = {130, 133, 135, 137, 138, 139, 140, 141,
                                         142, 143, 145, 146, 147, 148, 149};

// Gives the twelve ids from 225 to 236.
inline std::vector<int> bitmapIds() {
    std::vector<int> ids;
    for (int id = 225; id <= 236; ++id)
        ids.push_back(id);
    return ids;
}

// An id names a control only within its template: 1047 is a ColourLabel on template 126 and a
// QComboBox on 127.
struct Control {
    int id;
    // Compared through QObject::inherits, so it must be the full class name with its namespace.
    // The entries use string literals, so the pointer stays valid for the whole run.
    const char* kind; // the class the control must be or derive from
};

// The tables are built on the first call and live until the program ends, so callers may keep the
// reference. The order of the statics matters, since each table uses those above it.
inline const std::map<int, std::vector<Control>>& templates() {
    static const std::vector<Control> title = {{1030, "QLabel"}, {1034, "QWidget"}};
    // Puts the two title controls in front of a page's own: with({{1021, "QLabel"}}) yields 1030,
    // 1034, 1021. It takes its list by value, so inserting changes a copy and leaves the
    // argument's source alone. The title list is static, so the lambda needs no capture.
    static const auto with = [](std::vector<Control> more) {
        more.insert(more.begin(), title.begin(), title.end());
        return more;
    };
    static const std::vector<Control> comPort =
        with({{1005, "QComboBox"}, {1012, "QLabel"}, {1015, "QLabel"}});
    static const std::vector<Control> power = with({{1016, "QLabel"},
                                                    {1018, "controls::LedIndicator"},
                                                    {1019, "controls::LedIndicator"},
                                                    {1020, "controls::PercentBarTo90"},
                                                    {1028, "controls::ColourLabel"}});
    // The map sorts by template id, so a walk visits 112 before 114 although it is written later.
    // An empty list, as for 107, still demands that the layout loads. Templates written without
    // the helper, such as 126 or 220, are not checked for title controls.
    static const std::map<int, std::vector<Control>> all = {
        {106, with({{1031, "QRadioButton"},
                    {1032, "QRadioButton"},
                    {1033, "QRadioButton"},
                    {1010, "QLabel"},
                    {1011, "QLabel"},
                    {1013, "QLabel"}})},
        {107, {}},
        {108, comPort},
        {110, comPort},
        {111, power},
        {114, power},
        {118, power},
        {112, with({{1023, "QLabel"},
                    {1025, "QLabel"},
                    {1008, "controls::ColourLabel"},
                    {1022, "controls::PercentBarSweep"}})},
        {115, with({{1009, "QComboBox"}, {1064, "QCheckBox"}, {1017, "QLineEdit"}})},
        {116, with({{1021, "QLabel"}})},
        {117, with({{1012, "QLabel"}, {1015, "QLabel"}})},
        {120, with({{1025, "QLabel"}})},
        {126,
         {{1047, "controls::ColourLabel"},
          {1048, "controls::ColourLabel"},
          {1050, "controls::ColourLabel"},
          {1051, "controls::ColourLabel"},
          {1052, "controls::ColourLabel"},
          {1054, "QPushButton"},
          {1055, "QPushButton"}}},
        {127,
         {{1009, "QComboBox"},
          {1049, "QComboBox"},
          {1050, "QComboBox"},
          {1051, "QComboBox"},
          {1052, "QComboBox"},
          {1044, "QComboBox"},
          {1046, "QComboBox"},
          {1047, "QComboBox"},
          {1048, "QComboBox"}}},
        {128,
         {{1036, "controls::ColourLabel"},
          {1035, "controls::AddressEdit"},
          {1043, "controls::NameEdit"},
          {1037, "controls::PinEdit"},
          {1038, "controls::PinEdit"},
          {1039, "controls::PinEdit"},
          {1040, "controls::LedIndicator"},
          {1041, "controls::LedIndicator"},
          {1042, "controls::LedIndicator"},
          {1046, "QComboBox"},
          {1045, "QCheckBox"}}},
        {129,
         {{1053, "QRadioButton"},
          {1054, "QRadioButton"},
          {1055, "QRadioButton"},
          {1056, "QRadioButton"}}},
        {220,
         {{1055, "controls::PercentBarSweepSlow"},
          {1056, "controls::ColourLabel"},
          {1062, "QLabel"},
          {1, "QPushButton"}}},
    };
    return all;
}

} // namespace resource_ids
