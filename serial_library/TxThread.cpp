#include "TxThread.h"

#include "trace/Trace.h"

#include <cerrno>
#include <poll.h>

namespace serwire {

using namespace trace;

CTxThread::~CTxThread() {
    joinForDestruction();
}

int CTxThread::start(SerialDevice* dev, NotifyFunction fn, void* context) {
    if (abandoned() && !threadEnded())
        return EBUSY; // the last thread still runs with the old event
    device_ = dev;
    notifyFunction = fn;
    notifyContext = context;
    if (!writeDoneEvent->valid())
        return writeDoneEvent->error();
    writeDoneEvent->reset();
    // Topped up rather than added to, so that reopening after each unplug does not grow it.
    while (freeNodes.count() + pending.count() + inFlight.count() < poolSize)
        freeNodes._insertTail(new CDataNode);
    addHandle(writeDoneEvent.get()); // before the thread starts waiting on the handles
    return CWorkThread::start(0);
}

int CTxThread::stop(uint32_t timeoutMs) {
    // The write event stays for the life of the object: a comWrite racing the close may
    // still signal it.
    return CWorkThread::stop(timeoutMs);
}

int CTxThread::queueWrite(const void* data, uint32_t length) {
    auto* node = freeNodes.removeHeadAs<CDataNode>();
    if (node == nullptr) {
        debugOut(levelError, "! cannot alloc dataNode for write");
        return comErrNoResources;
    }
    node->reset();
    node->data = data;
    node->length = length;
    pending._insertTail(node);
    return startNextWrite();
}

bool CTxThread::sendSome(CDataNode& node, int& error) {
    while (node.sent < node.length) {
        const auto* bytes = static_cast<const uint8_t*>(node.data) + node.sent;
        const IoResult r = device_->write({bytes, node.length - node.sent.load()});
        if (r.status == IoResult::Status::done) {
            node.sent += static_cast<uint32_t>(r.bytes);
            continue;
        }
        if (r.status == IoResult::Status::wouldBlock)
            return true;
        error = r.error != 0 ? r.error : EIO;
        return false;
    }
    return true;
}

int CTxThread::startNextWrite() {
    for (;;) {
        std::unique_lock lock(writeMutex_);
        if (inFlight.count() != 0)
            return 0;
        auto* node = pending.removeHeadAs<CDataNode>();
        if (node == nullptr)
            return 0;
        inFlight._insertTail(node);
        int error = 0;
        if (sendSome(*node, error)) {
            lock.unlock();
            writeDoneEvent->set();
            return 0;
        }
        debugOut(levelError, "WriteFile() failed %X", error);
        inFlight.remove(node);
        if (!onThisThread()) {
            freeNodes._insertTail(node);
            return error; // comWrite reports it; the caller's bytes are free at once
        }
        // Nobody waits for a code here: the caller still gets its pointer back, with 0 bytes.
        const void* data = node->data;
        freeNodes._insertTail(node);
        lock.unlock();
        notifyFunction(notifyContext, comeDataSent, 0, reinterpret_cast<uintptr_t>(data), 0);
        if (stopRequested())
            return error;
    }
}

void CTxThread::finishWrite(CDataNode& node) {
    int error = 0;
    const int stopFd = stopSignalFd();
    while (node.sent < node.length && sendSome(node, error) && node.sent < node.length) {
        pollfd fds[2] = {{device_->pollFd(), POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            break; // closing: report what went out
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
    }
}

void CTxThread::onEvent(int index) {
    if (index != 1) {
        debugOut(levelError, "! dispatch event %d not supported", index);
        return;
    }
    auto* node = inFlight.headAs<CDataNode>();
    if (node == nullptr) {
        debugOut(levelError, "! message in txQueue expected");
        startNextWrite();
        return;
    }
    // Not under the lock: a caller's comWrite must never wait for the line.
    finishWrite(*node);
    uint32_t sent;
    const void* data;
    {
        std::lock_guard lock(writeMutex_);
        sent = node->sent;
        data = node->data;
        inFlight.remove(node);
        // Back in the pool before the event, so that a write issued on it is accepted.
        freeNodes._insertTail(node);
    }
    notifyFunction(notifyContext, comeDataSent, 0, reinterpret_cast<uintptr_t>(data), sent);
    if (!stopRequested())
        startNextWrite();
}

} // namespace serwire
