// Intrusive doubly linked lists of channels, transmit nodes and work threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace serwire {

class _listitem {
public:
    // Lists destroy their items through this base.
    virtual ~_listitem() = default;

    _listitem* next = nullptr;
    _listitem* prev = nullptr;
};

class _listcore {
public:
    virtual ~_listcore() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;

    bool _insertTail(_listitem* item);
    bool _insertHead(_listitem* item);
    // The caller holds the lock.
    bool _remove(_listitem* item, bool destroy);
    _listitem* removeHead();
    bool contains(const _listitem* item);
    uint32_t count() const { return count_.load(std::memory_order_relaxed); }

protected:
    std::atomic<uint32_t> count_{0};
    _listitem* head = nullptr;
    _listitem* tail = nullptr;
};

// A list that owns its items: clearing it or destroying it destroys them.
class CSafeList : public _listcore {
public:
    CSafeList() = default;
    ~CSafeList() override;
    CSafeList(const CSafeList&) = delete;
    CSafeList& operator=(const CSafeList&) = delete;

    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

    void clear();
    bool removeAndDestroy(_listitem* item);
    bool remove(_listitem* item);
    _listitem* lockedHead() {
        std::lock_guard guard(mutex_);
        return head;
    }

    template <class T> T* removeHeadAs() { return static_cast<T*>(removeHead()); }
    template <class T> T* headAs() { return static_cast<T*>(lockedHead()); }

    // Calls fn(item) for each item under the lock; fn must not call back into this list.
    template <class Fn> void forEach(Fn&& fn) {
        std::lock_guard guard(mutex_);
        for (_listitem* i = head; i != nullptr; i = i->next)
            fn(i);
    }

private:
    std::recursive_mutex mutex_;
};

} // namespace serwire
