/*
 * Resolves serwire's five entry points by name into typed pointers and reports the binding usable
 * when the library is loaded and all five were found.
 */
#include "SerialLibBinding.h"

#include <utility>

namespace engine {

namespace {
template <typename Fn> void bind(Fn& slot, void* address) {
    slot = reinterpret_cast<Fn>(address);
}
} // namespace

SerialLibBinding::SerialLibBinding(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool SerialLibBinding::loadFromFolder() {
    return load(folder_ / fileName);
}

bool SerialLibBinding::isBound() const {
    return isLoaded() && comOpen != nullptr && comClose != nullptr && comSetProperty != nullptr &&
           comGetProperty != nullptr && comWrite != nullptr;
}

bool SerialLibBinding::unload() {
    // The pointers are cleared only after the base class has let the library go; a refused unload
    // leaves them set, and isBound goes on judging by them.
    if (!DynamicLibrary::unload())
        return false;
    comOpen = nullptr;
    comClose = nullptr;
    comSetProperty = nullptr;
    comGetProperty = nullptr;
    comWrite = nullptr;
    return true;
}

bool SerialLibBinding::bindEntryPoints() {
    bind(comOpen, symbol("comOpen"));
    bind(comClose, symbol("comClose"));
    bind(comSetProperty, symbol("comSetProperty"));
    bind(comGetProperty, symbol("comGetProperty"));
    bind(comWrite, symbol("comWrite"));
    return isBound();
}

} // namespace engine
