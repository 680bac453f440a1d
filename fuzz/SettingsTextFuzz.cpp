// The settings text of comOpen, through the library's own entry point. The port does not
// exist, so each input ends after the text is parsed and the channel is given back.
#include "serwire/serwire.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void ignoreEvents(uintptr_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A C string ends at its first NUL, as a caller's would.
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (ComEventCallback cb : {static_cast<ComEventCallback>(nullptr), &ignoreEvents}) {
        ComHandle handle = nullptr;
        const int32_t rc = comOpen("/nonexistent/quenta-fuzz-port", text.c_str(), cb, 0, &handle);
        if (rc == 0 || rc == comAccepted || handle != nullptr)
            abort(); // a missing port never opens
    }
    return 0;
}
