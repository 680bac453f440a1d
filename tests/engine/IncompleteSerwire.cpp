// A serwire that lacks comWrite: the engine must refuse to use it and call none of it.
#include "serwire/serwire.h"

#include <atomic>

namespace {
std::atomic<int> calls{0};
}

extern "C" {

// Looked up by name by the test that loads this library.
int stubCalls();
__attribute__((visibility("default"))) int stubCalls() {
    return calls.load();
}

__attribute__((visibility("default"))) int32_t comOpen(const char*, const char*, ComEventCallback,
                                                       uintptr_t, ComHandle*) {
    ++calls;
    return 0;
}
__attribute__((visibility("default"))) int32_t comClose(ComHandle) {
    ++calls;
    return 0;
}
__attribute__((visibility("default"))) int32_t comSetProperty(ComHandle, uint32_t, const void*,
                                                              uint32_t) {
    ++calls;
    return 0;
}
__attribute__((visibility("default"))) int32_t comGetProperty(ComHandle, uint32_t, void*,
                                                              uint32_t*) {
    ++calls;
    return 0;
}

} // extern "C"
