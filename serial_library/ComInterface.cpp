/*
 * Owns every channel in one of two lists: channels holds those a handle may still name, deferred
 * holds those already closed whose callbacks or threads had not ended. Calls on a channel first
 * turn the raw handle into a Lease by searching channels, and the lease keeps the object alive
 * until the call returns. close() takes a channel out of that list and either destroys it or parks
 * it in deferred, which purgeDeferred() empties on later calls and plug events. Enumeration stands
 * apart from both lists and tries local ports with short-lived probe channels of its own.
 */
#include "ComInterface.h"

#include "SerialChannelPosix.h"
#include "trace/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace serwire {

using namespace trace;

CComInterface::~CComInterface() {
    {
        // No plug event may arrive while the channels go.
        std::lock_guard lock(plugMutex_);
        // The monitor's callback captures this and walks channels, so it has to be gone before the
        // lists are emptied. onPlugEvent() does not take plugMutex_, so an event in progress is
        // not blocked by the lock held here.
        plugMonitor_.reset();
    }
    debugOut(levelInfo, "~CComInterface(), remove inactive %d channels",
             static_cast<int>(deferred.count()));
    purgeDeferred();
    while (auto* channel = static_cast<CComChannel*>(channels.removeHead())) {
        // A callback still running refuses the close (also for a channel left in
        // ctClosePending): wait for it, then close.
        while (channel->close() == comErrBadState)
            channel->waitQuiescent();
        // Any result other than comErrBadState ends the loop, a failed close included, so the wait
        // is repeated here before the object goes.
        channel->waitQuiescent();
        delete channel;
    }
    while (auto* channel = static_cast<CComChannel*>(deferred.removeHead())) {
        channel->waitQuiescent();
        delete channel;
    }
}

void CComInterface::purgeDeferred() {
    // Candidates are collected first and destroyed after the walk, because removing an item would
    // change the list while forEach() is still going through it.
    std::vector<CComChannel*> done;
    deferred.forEach([&](_listitem* item) {
        auto* channel = static_cast<CComChannel*>(item);
        if (channel->quiescent())
            done.push_back(channel);
    });
    // Two threads may have collected the same channel. Only the one whose remove() succeeds owns
    // it and deletes it, so the pointer is not touched before that.
    for (CComChannel* channel : done)
        if (deferred.remove(channel)) {
            channel->waitQuiescent(); // joins threads that have already ended
            delete channel;
        }
}

void CComInterface::channelOpened() {
    std::lock_guard lock(plugMutex_);
    if (plugTried_)
        return;
    // Set before the start is tried, so a system without device events is asked once and not again
    // at each further open.
    plugTried_ = true;
    plugMonitor_ = std::make_unique<PlugMonitor>(
        [this](PlugAction action, const std::string& node) { onPlugEvent(action, node); });
    if (!plugMonitor_->start()) {
        debugOut(levelInfo, "no device events on this system; unplugging is noticed per channel");
        plugMonitor_.reset();
    }
}

void CComInterface::onPlugEvent(PlugAction action, const std::string& deviceNode) {
    std::vector<CComChannel*> affected;
    channels.forEach([&](_listitem* item) {
        auto* channel = static_cast<CComChannel*>(item);
        if (channel->isDevice(deviceNode)) {
            // Held during the walk, so a close on another thread cannot destroy the channel before
            // the loop below reaches it.
            channel->hold();
            affected.push_back(channel);
        }
    });
    // Runs after the walk, since signalRemove() and reinit() work on the device and may call back
    // into the application. A returning device reopens a channel only from ctOffline; in other
    // states the event changes nothing.
    for (CComChannel* channel : affected) {
        if (action == PlugAction::removed)
            channel->signalRemove();
        else if (channel->state() == ChannelState::ctOffline)
            channel->reinit();
        channel->release();
    }
    // A channel closed while it was held above may have been deferred, and with the hold released
    // it can now be destroyed.
    if (!affected.empty())
        purgeDeferred();
}

int CComInterface::open(CComChannel** handle) {
    purgeDeferred();
    auto* channel = new (std::nothrow) CSerialChannelPosix();
    *handle = channel;
    if (channel == nullptr)
        return comErrNoChannel;
    // The channel is listed before its device is opened, so the caller must take it back through
    // close() if opening fails.
    channels._insertTail(channel);
    return 0;
}

CComInterface::Lease CComInterface::lease(CComChannel* channel) {
    CComChannel* found = nullptr;
    if (channel != nullptr)
        channels.forEach([&](_listitem* item) {
            // The caller's pointer is only compared until it matches a listed channel, so a stale
            // handle is never dereferenced and simply yields an empty lease.
            if (item == channel) {
                channel->hold();
                found = channel;
            }
        });
    return Lease(found);
}

CComInterface::Lease CComInterface::leaseFirst() {
    CComChannel* found = nullptr;
    channels.forEach([&](_listitem* item) {
        // The walk goes on to the end of the list; this test keeps the first channel and makes
        // sure only that one is held.
        if (found == nullptr) {
            found = static_cast<CComChannel*>(item);
            found->hold();
        }
    });
    return Lease(found);
}

int CComInterface::close(CComChannel* channel) {
    purgeDeferred();
    {
        // The lease ends with this block. Kept any longer, this call's own hold would still count
        // as a user when the channel is checked for destruction below.
        const Lease held = lease(channel);
        if (!held)
            return comErrUnknownHandle;
        if (const int rc = channel->close())
            return rc;
        // Two threads closing one handle: only the one that takes it out goes on.
        if (!channels.remove(channel))
            return 0;
    }
    // Reached, for example, when a callback closes its own channel: waiting here would wait for
    // the caller itself, so the channel is parked for purgeDeferred().
    if (!channel->quiescent()) {
        debugOut(levelInfo, "don't delete channel here, signal pending");
        deferred._insertTail(channel);
        return 0;
    }
    channel->waitQuiescent();
    delete channel;
    return 0;
}

int CComInterface::write(CComChannel* channel, const void* data, uint32_t length) {
    const Lease held = lease(channel);
    return held ? held->write(data, length) : comErrUnknownHandle;
}

int CComInterface::setProperty(CComChannel* channel, uint32_t id, const void* data,
                               uint32_t length) {
    // A null handle means the first channel in the list; with no channel open the lease is empty
    // and the result is comErrUnknownHandle.
    const Lease held = channel == nullptr ? leaseFirst() : lease(channel);
    return held ? held->setProperty(id, data, length) : comErrUnknownHandle;
}

int CComInterface::getProperty(CComChannel* channel, uint32_t id, void* data, uint32_t* length) {
    // Property 0 without a handle needs no channel. A length of 3 gives EINVAL; a length of 4 or
    // more receives four bytes and is set to 4. Other properties with a null handle end in
    // comErrUnknownHandle.
    if (channel == nullptr && id == 0) {
        // The library's interface version. Never more than the caller's buffer holds.
        if (data == nullptr || length == nullptr || *length < sizeof(uint32_t))
            return EINVAL;
        const uint32_t version = 2;
        memcpy(data, &version, sizeof version);
        *length = sizeof version;
        return 0;
    }
    const Lease held = lease(channel);
    return held ? held->getProperty(id, data, length) : comErrUnknownHandle;
}

int CComInterface::callControl(CComChannel* channel, uint32_t operation, uintptr_t argument) {
    purgeDeferred();
    const Lease held = lease(channel);
    return held ? held->callControl(operation, argument) : comErrUnknownHandle;
}

int CComInterface::enumAdapters(ComEnumCallback callback, uintptr_t context) {
    return enumAdapters(callback, context, SystemRoots{});
}

int CComInterface::enumAdapters(ComEnumCallback callback, uintptr_t context,
                                const SystemRoots& roots) {
    bool expected = false;
    // One enumeration at a time: a second thread, or a callback that enumerates again, gets
    // comErrBusy instead of waiting.
    if (!enumRunning.compare_exchange_strong(expected, true)) {
        debugOut(levelError, "! enumeration alraedy running");
        return comErrBusy;
    }
    int found = 0;
    const PortMap map = loadPortMap(roots.portMap);
    if (!map.ignoredBecause.empty())
        debugOut(levelError, "! port map <%s> ignored: %s", roots.portMap.c_str(),
                 map.ignoredBecause.c_str());
    // One look at who holds what serves every port: a look per port stalled the caller.
    std::optional<PortHolders> holders;
    for (const PortInfo& port : findPorts(roots, map.entries)) {
        // The names are handed over whole: a name cut short could name another port.
        const char* deviceName = port.name.c_str();
        const char* friendlyName = port.friendlyName.c_str();
        bool usable = port.network; // opening a network port could take it from its user
        if (!port.network) {
            // Built at the first local port, so a system with only network ports never pays for
            // the look at the processes.
            if (!holders)
                holders.emplace(roots.proc);
            if (holders->find(port.target)) {
                // Never opened, so whoever has it is not disturbed.
                debugOut(levelInfo, "Com port <%s> is in use", deviceName);
                continue;
            }
            // The null callback makes this a probe-only channel, and byCaller tells it that the
            // holder check was already made above.
            CSerialChannelPosix probe(HolderCheck::byCaller);
            const int rc = probe.open(port.target.c_str(), nullptr, 0);
            if (rc == 0) {
                probe.close();
                debugOut(levelInfo, "found serial adapter <%s>", deviceName);
                usable = true;
            } else if (rc == comErrBusy) {
                debugOut(levelInfo, "Com port <%s> is in use", deviceName);
            } else {
                debugOut(levelInfo, "Com port <%s> not found (%X)", deviceName,
                         static_cast<unsigned>(rc));
            }
        }
        // With one free local port, one held and one network port, the result is 2. The strings
        // passed on belong to the port list, so a callback must copy what it wants to keep.
        if (usable) {
            ++found;
            if (callback != nullptr)
                callback(context, deviceName, friendlyName);
        }
    }
    enumRunning.store(false);
    return found;
}

} // namespace serwire
