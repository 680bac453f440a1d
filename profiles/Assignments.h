// The WORD=VALUE arguments of set, checked before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace profiles {

struct SerialAssignment {
    std::string word; // one of the ten serial words
    int32_t code;
};

struct BluetoothAssignment {
    std::string word; // bname, brad, bpin, bpsm or brestr
    std::string value;
    std::string oldPin; // bpin only
};

struct SetPlan {
    std::vector<SerialAssignment> serial;
    std::vector<BluetoothAssignment> bluetooth;
    // "br=8 bname=Lab-1 pin=****": what is written, the PIN hidden.
    std::string describe() const;
};

// The word as the user gives it: "pin" for the module's bpin.
std::string userWord(const std::string& commandWord);

// Throws std::invalid_argument with a message for the user; a message never shows a PIN.
SetPlan parseAssignments(const std::vector<std::string>& assignments);

} // namespace profiles
