/*
 * Gives the simulated modules their identity texts and reads and writes their settings by word. A
 * word is turned into a pointer to its integer field by serialField or, with three more words,
 * numberField, and readWord, writeWord and forceWord go through these; the text settings are
 * handled by name. writeWord applies the checks for the module type its caller passes, while
 * forceWord stores numbers without a range check. Because of that, frame and baudForCode have a
 * fallback for codes outside their range.
 */
#include "ModuleSettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <initializer_list>

namespace qsim {

namespace {

// The order has to follow DeviceKind, since profileOf uses the enumerator as the index. The index
// is not the type: DeviceKind::other is 3 and picks the "Z" row, whose type is 4.
constexpr std::array<DeviceProfile, 5> profiles{{
    {"X", 1, "QuentaX Bluetooth serial module", "4.21", "Build 1187 2006-03-14", "HW QX-1 rev C",
     "BT 1.2 class 2 SPP"},
    {"M", 2, "QuentaM Bluetooth serial module", "3.08", "Build 0954 2005-11-02", "HW QM-2 rev B",
     "BT 1.2 class 1 SPP"},
    {"K2", 3, "QuentaK2 Bluetooth serial module", "5.02", "Build 2210 2007-06-21", "HW QK2 rev A",
     "BT 2.0+EDR class 2 SPP"},
    {"Z", 4, "QuentaZ Bluetooth serial module", "1.40", "Build 0310 2004-08-30", "HW QZ rev A",
     "BT 1.1 class 2 SPP"},
    {"none", 0, "SPP-Link Bluetooth serial adapter", "2.10", "Build 77 2005-01-12", "HW SL-3",
     "BT 1.2 SPP"},
}};

// Takes plain digits only, so a sign, a blank or an empty text gives nullopt. With at most six
// digits the largest result is 999999, which fits an int, so from_chars has no error to report.
std::optional<int> parseInt(std::string_view v) {
    int out = 0;
    if (v.empty() || v.size() > 6 || !std::all_of(v.begin(), v.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return std::nullopt;
    }
    std::from_chars(v.data(), v.data() + v.size(), out);
    return out;
}

bool oneOf(int v, std::initializer_list<int> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

bool isHex12(std::string_view v) {
    return v.size() == 12 && std::all_of(v.begin(), v.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

bool isPin(std::string_view v) {
    return v.size() == 4 && std::all_of(v.begin(), v.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c));
           });
}

// Codes the module accepts for each serial setting; some differ between the older types
// (1, 2, unsupported) and the newer ones (3, 4).
bool validSerial(std::string_view word, int v, int type) {
    // The two groups differ only in the codes for ccts, cdcd and cdsr; br 0 is for type 3 alone,
    // not for type 4.
    const bool newer = type == 3 || type == 4;
    if (word == "br") {
        return (v >= 1 && v <= 9) || (v == 0 && type == 3);
    }
    if (word == "dbits") {
        return oneOf(v, {7, 8});
    }
    if (word == "sbits") {
        return oneOf(v, {1, 2});
    }
    if (word == "prty") {
        return oneOf(v, {0, 1, 2});
    }
    if (word == "flc") {
        return oneOf(v, {0, 3});
    }
    // Type 1 takes ccts=2 and refuses 3, type 3 the other way round.
    if (word == "ccts") {
        return newer ? oneOf(v, {0, 1, 3}) : oneOf(v, {0, 1, 2});
    }
    if (word == "cdcd" || word == "cdsr") {
        return newer ? oneOf(v, {0, 1, 4}) : oneOf(v, {0, 1, 2});
    }
    if (word == "cdtr") {
        return oneOf(v, {0, 2, 4});
    }
    if (word == "cmds") {
        return oneOf(v, {0, 6, 8, 12});
    }
    // A word without a branch above ends here, so a new serial setting needs one here as well as
    // in serialField, or writeWord refuses each value for it.
    return false;
}

// The pointer leads into s and is good only as long as s is; null means the word is not a serial
// setting. Words are compared exactly, in lower case.
int* serialField(Settings& s, std::string_view word) {
    if (word == "br")
        return &s.br;
    if (word == "dbits")
        return &s.dbits;
    if (word == "sbits")
        return &s.sbits;
    if (word == "prty")
        return &s.prty;
    if (word == "flc")
        return &s.flc;
    if (word == "ccts")
        return &s.ccts;
    if (word == "cdcd")
        return &s.cdcd;
    if (word == "cdsr")
        return &s.cdsr;
    if (word == "cdtr")
        return &s.cdtr;
    if (word == "cmds")
        return &s.cmds;
    return nullptr;
}

// The three words added here stay out of serialField, because isSerialWord answers from that one
// alone.
int* numberField(Settings& s, std::string_view word) {
    if (int* f = serialField(s, word))
        return f;
    if (word == "bpsm")
        return &s.bpsm;
    if (word == "brestr")
        return &s.brestr;
    if (word == "cri")
        return &s.cri;
    return nullptr;
}

} // namespace

const DeviceProfile& profileOf(DeviceKind kind) {
    return profiles[static_cast<int>(kind)];
}

// Case does not matter, and several names can mean one kind: "Z", "other" and "QuentaZ" all give
// DeviceKind::other.
std::optional<DeviceKind> deviceKindFromName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "x" || lower == "quentax")
        return DeviceKind::x;
    if (lower == "m" || lower == "quentam")
        return DeviceKind::m;
    if (lower == "k2" || lower == "quentak2")
        return DeviceKind::k2;
    if (lower == "z" || lower == "other" || lower == "quentaz")
        return DeviceKind::other;
    if (lower == "none" || lower == "unsupported")
        return DeviceKind::unsupported;
    return std::nullopt;
}

std::uint32_t baudForCode(int code) {
    // The code is the index, and code 0 holds the highest rate, not the lowest: 4 gives 9600, 8
    // gives 115200, 0 gives 460800. A code outside 0 to 9, which forceWord can store, counts as
    // 9600.
    static constexpr std::array<std::uint32_t, 10> table{460800, 1200,  2400,  4800,   9600,
                                                         19200,  38400, 57600, 115200, 230400};
    return code >= 0 && code <= 9 ? table[static_cast<std::size_t>(code)] : 9600;
}

// Values outside the known codes fall back to 8 data bits, no parity and 1 stop bit. For example
// br=8 dbits=7 prty=2 sbits=1 runs at 115200 with 7 data bits, even parity and 1 stop bit.
LineFrame Settings::frame() const {
    LineFrame f;
    f.baud = baudForCode(br);
    f.dataBits = static_cast<std::uint8_t>(dbits == 7 ? 7 : 8);
    f.parity = prty == 1 ? Parity::odd : prty == 2 ? Parity::even : Parity::none;
    f.stopBits = static_cast<std::uint8_t>(sbits == 2 ? 2 : 1);
    return f;
}

std::string Settings::text() const {
    auto n = [](const char* k, int v) {
        return std::string(k) + "=" + std::to_string(v) + " ";
    };
    return n("br", br) + n("dbits", dbits) + n("sbits", sbits) + n("prty", prty) + n("flc", flc) +
           n("ccts", ccts) + n("cdcd", cdcd) + n("cdsr", cdsr) + n("cdtr", cdtr) + n("cmds", cmds) +
           "brad=" + brad + " bname=" + bname + " bpin=" + bpin + " " + n("bpsm", bpsm) +
           n("brestr", brestr) + "cri=" + std::to_string(cri);
}

bool isSerialWord(std::string_view word) {
    // The default object only gives serialField something to point into; its values are not looked
    // at.
    Settings probe;
    return serialField(probe, word) != nullptr;
}

std::optional<std::string> readWord(const Settings& s, std::string_view word) {
    // numberField wants a mutable object; the pointer it returns is only read from here, so s
    // stays unchanged.
    auto& m = const_cast<Settings&>(s);
    if (int* f = numberField(m, word)) {
        return std::to_string(*f);
    }
    if (word == "brad")
        return s.brad;
    if (word == "bname")
        return s.bname;
    // bpin ends here too: it can be written but not read back, and looks like an unknown word.
    return std::nullopt;
}

// Each value is checked before it is stored, so any result but ok leaves s as it was. For example
// br=0 is ok with type 3 and badValue with type 1.
WriteResult writeWord(Settings& s, std::string_view word, std::string_view value, int type) {
    if (int* f = serialField(s, word)) {
        auto v = parseInt(value);
        if (!v || !validSerial(word, *v, type)) {
            return WriteResult::badValue;
        }
        *f = *v;
        return WriteResult::ok;
    }
    if (word == "bpsm" || word == "brestr" || word == "cri") {
        auto v = parseInt(value);
        // bpsm runs from 0 to 3, the other two from 0 to 1. No lower bound is tested because
        // parseInt gives no negative numbers.
        const int max = word == "bpsm" ? 3 : 1;
        if (!v || *v > max) {
            return WriteResult::badValue;
        }
        *numberField(s, word) = *v;
        return WriteResult::ok;
    }
    if (word == "brad") {
        // An empty address is accepted and stored as such; anything else must be exactly 12 hex
        // digits.
        if (!value.empty() && !isHex12(value)) {
            return WriteResult::badValue;
        }
        s.brad = value;
        return WriteResult::ok;
    }
    if (word == "bname") {
        // The limit counts bytes, not characters. The cast keeps bytes from 0x80 up, as in UTF-8
        // names, from comparing as negative and being refused as control characters.
        if (value.size() > 31 || std::any_of(value.begin(), value.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20;
            })) {
            return WriteResult::badValue;
        }
        s.bname = value;
        return WriteResult::ok;
    }
    if (word == "bpin") {
        // The value is the old PIN, a comma and the new one. A second comma would land in the new
        // PIN, which isPin then refuses.
        auto comma = value.find(',');
        if (comma == std::string_view::npos) {
            return WriteResult::badValue;
        }
        auto oldPin = value.substr(0, comma);
        auto newPin = value.substr(comma + 1);
        // The form of the new PIN is tested first, so a malformed one gives badValue even when the
        // old PIN is wrong too.
        if (!isPin(newPin)) {
            return WriteResult::badValue;
        }
        if (oldPin != s.bpin) {
            return WriteResult::wrongPin;
        }
        s.bpin = newPin;
        return WriteResult::ok;
    }
    if (word == "boad") {
        return WriteResult::readOnly;
    }
    return WriteResult::unknown;
}

bool forceWord(Settings& s, std::string_view word, std::string_view value) {
    if (int* f = numberField(s, word)) {
        // parseInt refuses a sign, so it is taken off first and put back after: "-5" is parsed as
        // 5 and stored as -5. A lone "-" leaves an empty text and fails.
        bool negative = !value.empty() && value.front() == '-';
        auto v = parseInt(negative ? value.substr(1) : value);
        if (!v) {
            return false;
        }
        *f = negative ? -*v : *v;
        return true;
    }
    // Texts go in as they are; bpin takes the bare new PIN here, not the pair that writeWord
    // wants.
    if (word == "brad") {
        s.brad = value;
    } else if (word == "bname") {
        s.bname = value;
    } else if (word == "bpin") {
        s.bpin = value;
    } else {
        return false;
    }
    return true;
}

} // namespace qsim
