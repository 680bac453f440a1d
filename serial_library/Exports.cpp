// The library's exported functions and what happens when it is loaded and unloaded.
#include "ComInterface.h"
#include "serwire/serwire.h"
#include "trace/Trace.h"

#include <cerrno>
#include <dlfcn.h>

using namespace serwire;
using namespace trace;

namespace {

// Set by libraryLoaded() and cleared by libraryUnloaded(). The exported functions use it without a
// null check, so they may only be called between the two.
CComInterface* comInterface = nullptr;

// Looks up the module that contains this very function, which gives the library's load address for
// the trace lines.
unsigned long moduleHandle() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&moduleHandle), &info);
    return reinterpret_cast<unsigned long>(info.dli_fbase);
}

unsigned long handleValue(const void* p) {
    return reinterpret_cast<unsigned long>(p);
}

// A plain cast that checks nothing. The result must go to CComInterface, which looks it up in its
// list before using it.
CComChannel* channelOf(ComHandle h) {
    return reinterpret_cast<CComChannel*>(h);
}

// EPERM shares its number with comAccepted: a refusal must never read as success.
int32_t resultOf(int32_t rc) {
    // Only EPERM is replaced; 0 and all other codes pass unchanged. It must not be applied to
    // counts, where the same number is an ordinary value.
    return rc == EPERM ? comErrNotPermitted : rc;
}

bool traceCalls() {
    return maskHas(maskStateLines);
}

// Runs when the library is loaded, before the application can call an export, so the interface
// object already exists then.
__attribute__((constructor)) void libraryLoaded() {
    comInterface = new CComInterface();
    initialise("serwire", __DATE__, __TIME__, reinterpret_cast<void*>(&libraryLoaded));
    debugOut(levelInfo, "DLL_PROCESS_ATTACH, handle %lX", moduleHandle());
}

__attribute__((destructor)) void libraryUnloaded() {
    debugOut(levelInfo, "DLL_PROCESS_DETACH, handle %lX", moduleHandle());
    // Deleted before shutdown(), because the destructor still writes trace lines. It also waits
    // for running callbacks, so unloading can block until they return.
    delete comInterface;
    comInterface = nullptr;
    shutdown();
}

} // namespace

extern "C" {

SERWIRE_API int32_t comEnumAdapters(ComEnumCallback cb, uintptr_t context) {
    if (traceCalls())
        debugOut(levelEntry, "comEnumAdapters(), enter");
    // A count of adapters or an error code. It skips resultOf(), which would turn one adapter
    // found into comErrNotPermitted.
    const int32_t found = comInterface->enumAdapters(cb, context);
    if (traceCalls())
        debugOut(levelExit, "comEnumAdapters(), exit, %d adapters found", found);
    return found;
}

SERWIRE_API int32_t comOpen(const char* portName, const char* settingsText, ComEventCallback cb,
                            uintptr_t userData, ComHandle* handle) {
    if (traceCalls())
        debugOut(levelEntry, "comOpen() <%s>,<%s>", portName != nullptr ? portName : "",
                 settingsText != nullptr ? settingsText : "");
    int32_t rc;
    CComChannel* channel = nullptr;
    // Checked before anything is created, since without a place for the handle the caller could
    // never close the channel.
    if (handle == nullptr) {
        rc = EINVAL;
    } else if ((rc = comInterface->open(&channel)) != 0) {
        *handle = nullptr;
    } else {
        *handle = reinterpret_cast<ComHandle>(channel);
        // The settings text is stored before open() so that it is there when the device is opened.
        // The handle is already filled in as well, for callbacks that run during the open.
        channel->setSettingsText(settingsText);
        rc = resultOf(channel->open(portName != nullptr ? portName : "", cb, userData));
        if (rc != 0 && rc != comAccepted) {
            // The channel is already in the interface's list, so it goes back through close(),
            // which also copes with a callback or thread that has not ended.
            comInterface->close(channel);
            *handle = nullptr;
            channel = nullptr;
        } else if (cb != nullptr && channel->hasLocalDevice()) {
            // Without a callback nobody could be told of a plug event, and a network port has no
            // local device, so neither starts the monitor.
            comInterface->channelOpened();
        }
    }
    if (traceCalls())
        debugOut(levelExit, "comOpen() exit %X, new handle %lX", static_cast<unsigned>(rc),
                 handleValue(channel));
    return rc;
}

SERWIRE_API int32_t comClose(ComHandle h) {
    if (traceCalls())
        debugOut(levelEntry, "comClose() handle %lX", handleValue(h));
    // Success means the handle is no longer valid; the object itself may live on until its last
    // callback has ended.
    const int32_t rc = resultOf(comInterface->close(channelOf(h)));
    if (traceCalls())
        debugOut(levelExit, "comClose() exit %X", static_cast<unsigned>(rc));
    return rc;
}

SERWIRE_API int32_t comWrite(ComHandle h, const void* data, uint32_t length) {
    // The interface holds the channel for the whole write, so a comClose() on another thread
    // cannot destroy it underneath.
    return resultOf(comInterface->write(channelOf(h), data, length));
}

SERWIRE_API int32_t comSetProperty(ComHandle h, uint32_t property, const void* data,
                                   uint32_t length) {
    if (traceCalls())
        debugOut(levelEntry, "comSetProperty() hCom %lX,property %X, len %d enter", handleValue(h),
                 property, static_cast<int>(length));
    // A null handle is not refused here: the interface applies the property to its first channel.
    const int32_t rc = resultOf(comInterface->setProperty(channelOf(h), property, data, length));
    if (traceCalls())
        debugOut(levelExit, "comSetProperty() exit %X", static_cast<unsigned>(rc));
    return rc;
}

SERWIRE_API int32_t comGetProperty(ComHandle h, uint32_t property, void* data, uint32_t* length) {
    // length may be null at this point, so it is traced as 0 and left for the call below to judge.
    if (traceCalls())
        debugOut(levelEntry, "comGetProperty() hCom %lX,property %X, len %d enter", handleValue(h),
                 property, length != nullptr ? static_cast<int>(*length) : 0);
    const int32_t rc = resultOf(comInterface->getProperty(channelOf(h), property, data, length));
    if (traceCalls())
        debugOut(levelExit, "comGetProperty() exit %X", static_cast<unsigned>(rc));
    return rc;
}

SERWIRE_API int32_t comCallControl(ComHandle h, uint32_t operation, uintptr_t argument) {
    if (traceCalls())
        debugOut(levelEntry, "comCallControl()  %X enter", operation);
    // Passed on without resultOf(), which would turn comAccepted into comErrNotPermitted because
    // it has the same number as EPERM.
    const int32_t rc = comInterface->callControl(channelOf(h), operation, argument);
    if (traceCalls())
        debugOut(levelExit, "comCallControl() exit %X", static_cast<unsigned>(rc));
    return rc;
}

SERWIRE_API ComTraceOutput debugCaptureOutput(ComTraceOutput fn) {
    return captureOutput(fn);
}

} // extern "C"
