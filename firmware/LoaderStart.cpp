#include "LoaderStart.h"

#include "engine/ModuleEngine.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace firmware {

namespace {

static_assert(LoaderStart::portLost == engine::ModuleEngine::firmwarePortLost);

struct Target {
    LoaderStart::Callback callback;
    void* context;
    std::vector<std::thread::id> callers; // threads inside a call to it right now
};

// Tokens of activation callbacks that are still wanted. A call runs outside the lock (the
// callback takes locks of its own, and the engine may call from under them), so a withdrawal
// waits until no other thread is inside a call to it.
struct Relays {
    std::mutex mutex;
    std::condition_variable idle;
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
        r.targets.emplace(token_, Target{callback, context, {}});
    }
    return engine_.startFirmwareActivation(&ModuleLoader::relay, reinterpret_cast<void*>(token_));
}

void ModuleLoader::withdraw() {
    auto& r = relays();
    std::unique_lock lock(r.mutex);
    const uintptr_t token = std::exchange(token_, 0);
    // A callback that withdraws itself is not waited for: its own call is this thread's.
    r.idle.wait(lock, [&] {
        const auto it = r.targets.find(token);
        return it == r.targets.end() ||
               std::ranges::all_of(it->second.callers, [](std::thread::id id) {
                   return id == std::this_thread::get_id();
               });
    });
    r.targets.erase(token);
}

void ModuleLoader::relay(void* token, int timedOut) {
    auto& r = relays();
    const auto key = reinterpret_cast<uintptr_t>(token);
    LoaderStart::Callback callback;
    void* context;
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.targets.find(key);
        if (it == r.targets.end())
            return;
        it->second.callers.push_back(std::this_thread::get_id());
        callback = it->second.callback;
        context = it->second.context;
    }
    callback(context, timedOut);
    {
        std::lock_guard lock(r.mutex);
        if (const auto it = r.targets.find(key); it != r.targets.end()) {
            auto& callers = it->second.callers;
            callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
        }
    }
    r.idle.notify_all();
}

} // namespace firmware
