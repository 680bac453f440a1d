// What the baud-rate page wrote into the first module and read from it, kept for the test
// page that sets up the second module of mode 0 to match.
#pragma once

#include <string>

namespace wizard {

struct WrittenSetup {
    int baudRateCode = -1; // the module's br code, -1 when none was chosen
    int flowControl = 0;   // flc: 3 with flow control, 0 without
    std::string pin;
    std::string moduleAddress; // empty when the module did not tell it
};

} // namespace wizard
