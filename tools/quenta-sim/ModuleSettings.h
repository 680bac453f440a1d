#pragma once

#include "LineSpeed.h"

#include <optional>
#include <string>
#include <string_view>

namespace qsim {

// The members of the family the simulator can be; `type` is what a configurator makes of
// the identification text (1 QuentaX, 2 QuentaM, 3 QuentaK2, 4 other Quenta, 0 unsupported).
enum class DeviceKind { x, m, k2, other, unsupported };

struct DeviceProfile {
    const char* keyword; // as given on the command line
    int type;
    const char* info;
    const char* firmware; // answer of i99
    const char* build;    // i77
    const char* hardware; // i4
    const char* radio;    // i6
};
const DeviceProfile& profileOf(DeviceKind kind);
std::optional<DeviceKind> deviceKindFromName(std::string_view name);

inline constexpr const char* factoryPin = "7294";

// One layer of the module's settings (factory, saved or working).
struct Settings {
    int br = 4;
    int dbits = 8;
    int sbits = 1;
    int prty = 0;
    int flc = 0;
    int ccts = 1;
    int cdcd = 1;
    int cdsr = 1;
    int cdtr = 0;
    int cmds = 0;
    std::string brad = "000000000000";
    std::string bname;
    std::string bpin = factoryPin;
    int bpsm = 0;
    int brestr = 0;
    int cri = 0;

    bool operator==(const Settings&) const = default;
    // The frame the module's UART runs with in normal operation.
    LineFrame frame() const;
    std::string text() const; // "br=8 dbits=8 ..."
};

std::uint32_t baudForCode(int code);

enum class WriteResult { ok, unknown, badValue, readOnly, wrongPin };

// Word access shared by both text modes. `word` is without "**" and without "=value".
bool isSerialWord(std::string_view word);
std::optional<std::string> readWord(const Settings& s, std::string_view word);
WriteResult writeWord(Settings& s, std::string_view word, std::string_view value, int type);
// Sets a value without the module's checks (control channel, state file).
bool forceWord(Settings& s, std::string_view word, std::string_view value);

} // namespace qsim
