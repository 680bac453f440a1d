// A C callback with its context, set on one thread and called on another. The call runs on a
// copy taken under the lock, so a callback may set or clear the slot from inside itself.
#pragma once

#include <mutex>

namespace engine {

template <typename... Args> class CallbackSlot {
public:
    using Function = void (*)(void* context, Args... args);

    // Both are needed: false, and the slot unchanged, without either.
    bool set(Function function, void* context) {
        if (function == nullptr || context == nullptr)
            return false;
        std::lock_guard lock(mutex_);
        function_ = function;
        context_ = context;
        return true;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        function_ = nullptr;
        context_ = nullptr;
    }
    void call(Args... args) {
        Function function;
        void* context;
        {
            std::lock_guard lock(mutex_);
            function = function_;
            context = context_;
        }
        if (function != nullptr)
            function(context, args...);
    }

private:
    std::mutex mutex_;
    Function function_ = nullptr;
    void* context_ = nullptr;
};

} // namespace engine
