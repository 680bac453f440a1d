/*
 * Keeps a doubly linked list whose links live in the items themselves, with head, tail and an
 * atomic count. Insertion, search and taking the head lock for themselves, while the inner
 * _remove() relies on its caller to hold the lock. Removing a given item first searches for it
 * under the same guard, so an item not in this list is refused. Items still linked when the list
 * is cleared or destroyed are deleted, so they must come from new.
 */
#include "SafeList.h"

#include "trace/Trace.h"

namespace serwire {

using trace::debugOut;
using trace::levelError;

bool _listcore::_insertTail(_listitem* item) {
    if (item == nullptr) {
        debugOut(levelError, "! _listcore::_insertTail() for NULL pointer");
        return false;
    }
    lock();
    // In an empty list tail is null, so the first item gets null links on both sides.
    item->prev = tail;
    item->next = nullptr;
    if (head == nullptr) {
        head = tail = item;
    } else {
        if (tail == nullptr) {
            debugOut(levelError, " ! Queue destroyed tail is empty, size %d",
                     static_cast<int>(count()));
            // With a single item, head must also be the tail, so the list can be mended; with
            // another count the end is unknown and the item is refused, still owned by the caller.
            if (count() != 1) {
                unlock();
                return false;
            }
            tail = head;
            item->prev = tail;
        }
        tail->next = item;
        tail = item;
    }
    unlock();
    count_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool _listcore::_insertHead(_listitem* item) {
    if (item == nullptr) {
        debugOut(levelError, "! _listcore::_insertHead() for NULL pointer");
        return false;
    }
    lock();
    debugOut(levelError, "! _insertHead not implemeneted yet");
    unlock();
    return false;
}

// Neither locks nor checks membership: the caller must hold the lock and know that the item is
// linked here. The item's own links stay as they were until the next _insertTail() sets them.
bool _listcore::_remove(_listitem* item, bool destroy) {
    if (item == nullptr) {
        debugOut(levelError, "! _listcore::_remove() with item NULL pointer");
        return false;
    }
    if (head == nullptr) {
        debugOut(levelError, "! _listcore::_remove() %lX from empty queue, head %lX",
                 reinterpret_cast<unsigned long>(item), reinterpret_cast<unsigned long>(head));
        debugOut(levelError, "! tail %lX", reinterpret_cast<unsigned long>(tail));
        return false;
    }
    if (item->prev != nullptr)
        item->prev->next = item->next;
    if (item->next != nullptr)
        item->next->prev = item->prev;
    // For the only item both neighbours are null, so head and tail both become null and the list
    // is empty again.
    if (tail == item)
        tail = item->prev;
    if (head == item)
        head = item->next;
    count_.fetch_sub(1, std::memory_order_relaxed);
    if (destroy)
        delete item;
    return true;
}

// Null when the list is empty; otherwise the item passes to the caller, who must delete it.
_listitem* _listcore::removeHead() {
    // Read under the lock: a head read without it races with a concurrent insert.
    lock();
    _listitem* item = head;
    if (item != nullptr)
        _remove(item, false);
    unlock();
    return item;
}

bool _listcore::contains(const _listitem* item) {
    lock();
    bool found = false;
    // The pointer is compared but never followed, so null or an item already removed simply gives
    // false.
    for (const _listitem* i = head; i != nullptr; i = i->next)
        if (i == item) {
            found = true;
            break;
        }
    unlock();
    return found;
}

CSafeList::~CSafeList() {
    clear();
}

void CSafeList::clear() {
    // Each round locks only to unlink; the delete runs after removeHead() has unlocked. Items
    // added meanwhile are taken too, until the list is found empty.
    while (_listitem* item = removeHead())
        delete item;
}

bool CSafeList::removeAndDestroy(_listitem* item) {
    // Held across both the search and the removal, so no other thread can take the item between
    // them.
    std::lock_guard guard(mutex_);
    if (!contains(item))
        return false;
    return _remove(item, true);
}

// On true the item is unlinked but alive, and belongs to the caller.
bool CSafeList::remove(_listitem* item) {
    std::lock_guard guard(mutex_);
    if (!contains(item))
        return false;
    return _remove(item, false);
}

} // namespace serwire
