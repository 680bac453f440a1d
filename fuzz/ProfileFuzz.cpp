// The settings-file reader: the input is the file's text. Any bytes are refused with a message
// naming the file, or read into words that set takes, that write out and read back as the
// same words, and that fit any module type without throwing.
#include "FuzzSupport.h"
#include "profiles/ModuleProfile.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    profiles::ModuleProfile profile;
    try {
        profile = profiles::profileFromText(text, "lab.toml");
    } catch (const profiles::FileError& e) {
        check(std::string_view(e.what()).starts_with("lab.toml"));
        return 0;
    }
    const profiles::SetPlan plan = profiles::parseAssignments(profile.words);
    const std::string written = profiles::profileText(plan, "fuzz");
    const profiles::SetPlan again =
        profiles::parseAssignments(profiles::profileFromText(written, "again.toml").words);
    check(again.describe() == plan.describe());
    for (const auto type : {engine::DeviceType::quentaX, engine::DeviceType::quentaK2,
                            engine::DeviceType::quentaOther, engine::DeviceType::unsupported})
        profiles::fitTo(plan, type);
    return 0;
}
