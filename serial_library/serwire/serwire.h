/* serwire: serial ports as channels with one event callback each. C ABI. */
#ifndef SERWIRE_SERWIRE_H
#define SERWIRE_SERWIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SERWIRE_BUILDING)
#define SERWIRE_API __attribute__((visibility("default")))
#else
#define SERWIRE_API
#endif

typedef struct ComChannel* ComHandle;

/* Events (second argument of the callback). */
enum {
    comeOpened = 1,
    comeClosed = 2,
    comeDataReceived = 3, /* p2: bytes (valid during the call), p3: count */
    comeDataSent = 4,     /* p2: the pointer given to comWrite, p3: bytes transferred */
    comeLineError = 5,    /* p2: line-error bits */
    comeDsrChanged = 17,  /* p1: 1 on, 0 off */
    comeDcdChanged = 19,
    comeRingChanged = 20,
    comeAdapterPlugin = 80,
    comeAdapterPlugout = 81,
    comeAdapterSupspend = 82,
    comeAdapterResumed = 83
};

/* Properties of comSetProperty; the value is a 32-bit signed integer. */
enum {
    propBaudRate = 16,
    propDtr = 17,
    propRts = 18,
    propByteSize = 19,
    propParity = 20,   /* 0 none, 1 odd, 2 even, 3 mark, 4 space */
    propStopBits = 21, /* 1 or 2 */
    /* Milliseconds without a further byte that end a received chunk: 10 unless set; 0 hands
       each read over at once, for binary transfers that wait on single bytes. */
    propReadInterval = 22
};

/* Result codes besides the system's errno values. */
enum {
    comOk = 0,
    comAccepted = 1,
    comErrBusy = 5,
    comErrNoResources = 8,
    comErrNotSupported = 16,
    comErrNoChannel = 17,
    comErrUnknownHandle = 21,
    comErrBadState = 23
};

typedef void (*ComEventCallback)(uintptr_t userData, uint32_t event, uintptr_t p1, uintptr_t p2,
                                 uintptr_t p3);
typedef void (*ComEnumCallback)(uintptr_t context, const char* deviceName,
                                const char* friendlyName);
typedef void (*ComTraceOutput)(const char* line);

SERWIRE_API int32_t comEnumAdapters(ComEnumCallback cb, uintptr_t context);
SERWIRE_API int32_t comOpen(const char* portName, const char* settingsText, ComEventCallback cb,
                            uintptr_t userData, ComHandle* handle);
SERWIRE_API int32_t comClose(ComHandle h);
SERWIRE_API int32_t comWrite(ComHandle h, const void* data, uint32_t length);
SERWIRE_API int32_t comSetProperty(ComHandle h, uint32_t property, const void* data,
                                   uint32_t length);
SERWIRE_API int32_t comGetProperty(ComHandle h, uint32_t property, void* data, uint32_t* length);
SERWIRE_API int32_t comCallControl(ComHandle h, uint32_t operation, uintptr_t argument);
SERWIRE_API ComTraceOutput debugCaptureOutput(ComTraceOutput fn);

#ifdef __cplusplus
}
#endif

#endif
