// A serwire whose port enumeration takes as long as the test wants, as a network name that
// is slow to answer makes it: it lists one port once released (or after half a minute), and
// offers nothing else.
#include "serwire/serwire.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
std::mutex mutex;
std::condition_variable wake;
bool released = false;
int waiting = 0;
} // namespace

extern "C" {

// Looked up by name by the test, which holds this library loaded meanwhile.
int enumerationsWaiting();
void releaseEnumerations();

__attribute__((visibility("default"))) int enumerationsWaiting() {
    std::lock_guard lock(mutex);
    return waiting;
}
__attribute__((visibility("default"))) void releaseEnumerations() {
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    wake.notify_all();
}

__attribute__((visibility("default"))) int32_t comEnumAdapters(ComEnumCallback cb,
                                                               uintptr_t context) {
    {
        std::unique_lock lock(mutex);
        ++waiting;
        wake.wait_for(lock, std::chrono::seconds(30), [] { return released; });
        --waiting;
    }
    cb(context, "COM7", "Network serial port slow.example:7001 (COM7)");
    return 1;
}

} // extern "C"
