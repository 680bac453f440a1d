#include "LoaderStart.h"

#include "engine/ModuleEngine.h"

#include <map>
#include <mutex>
#include <utility>

namespace firmware {

namespace {

static_assert(LoaderStart::portLost == engine::ModuleEngine::firmwarePortLost);

struct Target {
    LoaderStart::Callback callback;
    void* context;
};

// Tokens of activation callbacks that are still wanted. A call runs under the lock, so a
// withdrawal waits for one that is under way.
struct Relays {
    std::recursive_mutex mutex;
    std::map<uintptr_t, Target> targets;
    uintptr_t next = 1;
};

Relays& relays() {
    static Relays r;
    return r;
}

} // namespace

ModuleLoader::~ModuleLoader() {
    withdraw();
}

engine::SerialCommandEngine& ModuleLoader::line() {
    return engine_;
}

bool ModuleLoader::startLoader(Callback callback, void* context) {
    if (callback == nullptr || context == nullptr)
        return false;
    withdraw();
    auto& r = relays();
    {
        std::lock_guard lock(r.mutex);
        token_ = r.next++;
        r.targets.emplace(token_, Target{callback, context});
    }
    return engine_.startFirmwareActivation(&ModuleLoader::relay, reinterpret_cast<void*>(token_));
}

void ModuleLoader::withdraw() {
    auto& r = relays();
    std::lock_guard lock(r.mutex);
    r.targets.erase(std::exchange(token_, 0));
}

void ModuleLoader::relay(void* token, int timedOut) {
    auto& r = relays();
    std::lock_guard lock(r.mutex);
    const auto it = r.targets.find(reinterpret_cast<uintptr_t>(token));
    if (it != r.targets.end())
        it->second.callback(it->second.context, timedOut);
}

} // namespace firmware
