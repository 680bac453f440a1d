/**
 * @file serwire.h
 * serwire: serial ports as channels with one event callback each. C ABI.
 *
 * This header is the library's manual. libserwire.so exports the eight functions declared
 * at its end and nothing else; a program may link it or load it with dlopen()/dlsym().
 *
 * @section channels Channels
 * comOpen() opens a port and makes it a channel: an opaque handle (ComHandle), the callback
 * given with it, and two threads of the library's own, a receive thread and a transmit
 * thread. Everything that happens on the port reaches the program as an event of that
 * callback: the channel is open (comeOpened), bytes arrived (comeDataReceived), a write has
 * gone out (comeDataSent), a modem line changed, the adapter went away. comWrite() queues
 * bytes, comSetProperty() changes line settings and lines, comClose() ends the channel.
 *
 * Port names, as comOpen() and comEnumAdapters() take and give them:
 * - "COM7" or "\\.\COM12" (n from 1 to 255): looked up in the port map, the file named by
 *   $SERWIRE_PORTS, else $XDG_CONFIG_HOME/serwire/ports, else ~/.config/serwire/ports, with
 *   lines such as "COM7=/dev/ttyUSB3" or "COM9=rfc2217://127.0.0.1:7001". A COM name the map
 *   does not hold follows a fixed rule: COM1-32 are /dev/ttyS0-31, COM33-48 /dev/ttyUSB0-15,
 *   COM49-64 /dev/ttyACM0-15; any other has no device (ENOENT).
 * - An absolute path, used as it is, however long: "/dev/ttyUSB0", "/dev/serial/by-id/...".
 *   Only a tty is opened; anything else is refused with ENOTTY and left untouched.
 * - "rfc2217://host:port": a network serial port (RFC 2217, as ser2net serves it).
 *
 * A tty is opened exclusively (TIOCEXCL and flock()) and put into raw binary mode; its speed,
 * data bits, parity and stop bits stay as they were until a line property is set (see
 * comSetProperty). DTR is raised when the port opens; DTR and RTS are dropped when it closes.
 *
 * @section threads Threads and events
 * All functions may be called from any thread, also on one channel from several threads at
 * once. The callback is called on the library's threads, without any lock of the library
 * held, and the library serialises nothing for it: callbacks for one channel may run at the
 * same time on its receive thread, its transmit thread and a closing thread.
 *
 * - comeOpened (1): the receive thread, as its first act; possibly before comOpen() returns.
 * - comeClosed (2): the thread that closed the channel (inside comClose(), or at unload);
 *   after an unplug, the thread that noticed it.
 * - comeDataReceived (3), comeLineError (5), comeDsrChanged (17), comeDcdChanged (19),
 *   comeRingChanged (20): the receive thread.
 * - comeDataSent (4): the transmit thread.
 * - comeAdapterPlugin (80): the library's thread that watches the system's devices.
 * - comeAdapterPlugout (81): the receive thread when the channel noticed the loss itself,
 *   else the device-watching thread.
 *
 * comeAdapterSupspend (82) and comeAdapterResumed (83) are defined but never raised here.
 *
 * A callback should return soon: while it runs on the receive thread no further event of
 * that thread comes (received bytes wait in the system's buffer), and while any callback of
 * the channel runs, comClose() on that channel is refused. Inside a callback the program may
 * call comWrite(), comSetProperty(), comGetProperty(), comCallControl() and comOpen(), and
 * comClose() of other channels. It must not unload the library or end the process from there:
 * both wait for every callback to return.
 *
 * @section closing Closing, also from inside a callback
 * comClose() answers comErrBadState (23) while any callback of that channel runs, on any
 * thread, including the calling one; so a comClose() from inside the channel's own callback
 * always gets 23. The refused close has already begun closing: from then on the channel
 * delivers no received bytes (no more comeDataReceived) and refuses writes with 23, but its
 * port stays open, its threads run on and its handle stays valid, until comClose() is
 * repeated and answers 0. Repeat it outside the channel's callbacks: hand the handle to a
 * thread of the program's own (its main loop, say) and call comClose() there until it no
 * longer answers 23, pausing briefly between the calls, as closeChannel() of the example
 * below does. The library counts a callback as running until just after it has returned,
 * so the repeat may meet 23 a few times more. A close from another thread meets 23 in the
 * same way whenever a callback happens to run (events keep coming while data flows), and
 * is repeated the same way.
 *
 * comClose() stops the channel's threads, waiting up to 200 ms for the transmit thread and
 * 1000 ms for the receive thread, closes the port and raises comeClosed on the calling
 * thread. From then on no callback of the channel starts: an event that would come later,
 * such as comeAdapterPlugout for an unplug noticed at that very moment, is dropped, and the
 * port is not reopened for a device that comes back. comClose() then waits up to a further
 * 1000 ms for callbacks that began before and are still running, on any thread, and returns
 * 0. When they return in time, none runs any more once comClose() has returned. A callback
 * still running after those waits is not killed: comClose() returns 0 all the same, and
 * that callback goes on running on its own thread after comClose() has returned, until it
 * returns by itself. Nothing of the channel starts after it, and the library frees the
 * channel once it has returned. A program whose callbacks can run that long must keep what
 * they use until they have returned, not only until comClose() has.
 *
 * @section signal A signal of the library's
 * The thread that watches a tty's modem lines waits for them in the kernel (TIOCMIWAIT), where
 * only a signal reaches it. For that the library takes the real-time signal SIGRTMAX - 2: the
 * first time it opens a tty with modem lines it installs a handler for it that does nothing
 * (without SA_RESTART) and keeps it for the rest of the process, and it sends the signal to
 * that one thread of its own when the channel closes. A program that handles or ignores
 * SIGRTMAX - 2 at that first time keeps its setting, and the library looks at the lines every
 * 20 ms instead. Leave the signal alone after that. A program that changes it all the same
 * (ignores it, puts its default back, handles it itself) or blocks it still gets its
 * channels closed: while the library wakes the watching thread the library's handler is put
 * back, and the program's setting is restored once that thread has ended (a SIGRTMAX - 2 that
 * arrives meanwhile meets the library's handler and is lost); the watching thread unblocks the
 * signal for itself, whatever mask it took from the thread that opened the port, and the
 * masks of the program's threads are never changed. A change of the signal's handling made on
 * another thread while a channel closes may be undone by that close.
 *
 * @section buffers Buffers
 * - comeDataReceived: p2 points into the channel's receive buffer and is valid only during
 *   the callback; the next read into it starts when the callback has returned. Copy what is
 *   needed. A chunk holds at most 1024 bytes and ends when the line has been silent for the
 *   read interval (10 ms unless propReadInterval says otherwise) or the buffer is full.
 * - comWrite(): the library does not copy the bytes. It keeps the pointer until comeDataSent
 *   gives the same pointer back, and the program keeps the bytes unchanged until then. A
 *   comWrite() that does not answer 0 keeps nothing. Writes still waiting when the channel
 *   closes are dropped without comeDataSent; the write under way then is reported with the
 *   bytes that went out. Once comClose() has returned 0, the library holds none of them.
 * - comEnumAdapters(): both texts are the library's and valid during the call only.
 *
 * @section handles Handles
 * A handle is valid from the comOpen() that stored it until the comClose() that answered 0.
 * Every function answers a handle that is not an open channel's, closed, never returned or
 * made up, with comErrUnknownHandle (21) and does nothing else; the library never touches
 * memory through such a value. A handle must not be used after its close all the same: a
 * later comOpen() may return the same value for another channel. A null handle means:
 * - comSetProperty(): the channel opened first of those still open (21 when none is);
 * - comGetProperty() with property 0: the library itself, which reports its interface
 *   version, 2 (see comGetProperty);
 * - everywhere else, and in comGetProperty() with any other property: 21.
 *
 * @section results Result codes and errno
 * Every function but comEnumAdapters() and debugCaptureOutput() returns 0 for success, one
 * of the codes of the enum below, or a system error: an errno value of <errno.h>, such as
 * ENOENT (2) for a port that does not exist, EACCES (13) for one the user may not open,
 * ENOTTY (25) for something that is not a tty, EINVAL (22) for a value the port cannot
 * take, ECONNREFUSED or ETIMEDOUT for a network port. The library's codes share their
 * numbers with errno values (1 EPERM, 5 EIO, 8 ENOEXEC, 16 EBUSY, 17 EEXIST, 21 EISDIR,
 * 23 ENFILE); a result is read as the library's code first. So that 5 from comOpen() always
 * means a port in use, opening reports EBUSY as 5 and EIO as ENXIO (6). EPERM (1) would read
 * as comAccepted, so no function returns it: an operation the system does not permit, as a
 * local firewall rule refuses a network port's connection, answers comErrNotPermitted
 * (4096) instead, and a comOpen() that gets it keeps no channel. A write the device refuses
 * returns its errno as it is: from comWrite(), 5 is EIO (the device has gone).
 *
 * @section trace Trace
 * Each function but comWrite() and debugCaptureOutput() writes a developer trace line as it
 * begins and another as it ends, and the channels trace what they do. The lines go nowhere
 * unless $SERWIRE_TRACE (or $QUENTACFG_TRACE) names a regular file, which they are appended
 * to, or "-" for standard error, or a program takes them with debugCaptureOutput().
 *
 * @section example Example
 * Opening a port, setting its speed, writing and closing:
 *
 *     #include <serwire/serwire.h>
 *     #include <semaphore.h>
 *     #include <stdio.h>
 *     #include <time.h>
 *
 *     static sem_t opened, sent;
 *
 *     static void onEvent(uintptr_t userData, uint32_t event, uintptr_t p1, uintptr_t p2,
 *                         uintptr_t p3) {
 *         (void)userData;
 *         (void)p1;
 *         if (event == comeOpened)
 *             sem_post(&opened);
 *         else if (event == comeDataSent)
 *             sem_post(&sent);
 *         else if (event == comeDataReceived)
 *             fwrite((const void*)p2, 1, p3, stdout); // valid during this call only
 *     }
 *
 *     // Never from inside a callback of the channel.
 *     static int32_t closeChannel(ComHandle h) {
 *         const struct timespec pause = {0, 1000000}; // 1 ms
 *         int32_t rc;
 *         for (int tries = 0; (rc = comClose(h)) == comErrBadState && tries < 1000; ++tries)
 *             nanosleep(&pause, NULL); // a callback is running
 *         return rc;
 *     }
 *
 *     int main(void) {
 *         static const char command[] = "AT\r"; // the library keeps it until comeDataSent
 *         const int32_t baud = 115200;
 *         ComHandle h = NULL;
 *         sem_init(&opened, 0, 0);
 *         sem_init(&sent, 0, 0);
 *         int32_t rc = comOpen("COM5", "", onEvent, 0, &h);
 *         if (rc != comOk) {
 *             fprintf(stderr, "cannot open COM5: %d\n", rc); // 5 in use, 2 no such port
 *             return 1;
 *         }
 *         sem_wait(&opened); // writes are accepted from comeOpened on
 *         comSetProperty(h, propBaudRate, &baud, sizeof baud);
 *         if (comWrite(h, command, sizeof command - 1) == comOk)
 *             sem_wait(&sent);
 *         return closeChannel(h) == comOk ? 0 : 1;
 *     }
 */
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

/** An open channel, as comOpen() stores it; opaque. See @ref handles. */
typedef struct ComChannel* ComHandle;

/**
 * Events: the second argument of the callback. p1, p2 and p3 are 0 where nothing is said;
 * @ref threads tells which thread each arrives on.
 */
enum {
    /** The channel is open: writes are accepted from now on. Also after a reopening (80). */
    comeOpened = 1,
    /** The port is closed: by comClose(), at unload, or after comeAdapterPlugout. Once per
        opening. */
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
/*
 * In detail:
 * - comeDataReceived: p2 the bytes, p3 their count (1 to 1024). Bytes that arrive while the
 *   channel is closing or has lost its port are dropped.
 * - comeDataSent: p2 the pointer given to comWrite(), p3 the bytes the port took; fewer than
 *   were given when the write failed on the way or was cut short by closing. One event per
 *   accepted write, in the order of the writes, but none for writes still waiting when the
 *   channel closes (see @ref buffers).
 * - comeLineError: p2 the line-error bits: 0x001 receive queue overflow, 0x002 receiver
 *   overrun, 0x004 parity error, 0x008 framing error, 0x010 break, 0x100 transmit queue
 *   full.
 * - comeDsrChanged, comeDcdChanged, comeRingChanged: p1 1 when the line is on, 0 when off,
 *   as it is when the event is raised (read afresh: it tells the line's state, not which line
 *   changed). Changes seen together are raised in the order DSR, ring, DCD. A pty has no
 *   lines and raises none; a network port reports the server's modem-state notices.
 * - comeAdapterPlugout: the adapter behind the channel went away (unplugged, hung up, or the
 *   network port's connection lost); comeClosed follows on the same thread. The handle stays
 *   valid, writes answer 23, and comClose() is still needed (it raises no second comeClosed).
 * - comeAdapterPlugin: a tty adapter that went away is back and the channel has reopened it
 *   (where the system reports devices: udev); comeOpened comes as well, before or after it.
 * - comeAdapterSupspend, comeAdapterResumed: defined for callers; never raised here.
 */

/** Properties of comSetProperty; the value is a 32-bit signed integer. */
enum {
    propBaudRate = 16,
    propDtr = 17,
    propRts = 18,
    propByteSize = 19,
    propParity = 20,   /* 0 none, 1 odd, 2 even, 3 mark, 4 space */
    propStopBits = 21, /* 1 or 2 */
    /* Milliseconds without a further byte that end a received chunk: 10 unless set; 0 hands
       each read over at once, for binary transfers that wait on single bytes. */
    propReadInterval = 22,
    /* Hands over what the port holds: the value is how many milliseconds to wait for it. */
    propDeliverPending = 23
};

/**
 * Result codes besides the system's errno values. See @ref results.
 * - comOk: success.
 * - comAccepted: comOpen() only; accepted like success: the channel is kept and its handle
 *   stored.
 * - comErrBusy: comOpen(): the port is in use, by this library, another program, or another
 *   client of a network port. comEnumAdapters(): an enumeration is already running.
 * - comErrNoResources: comWrite(): ten writes are outstanding (not yet given back by
 *   comeDataSent); comOpen(): the channel's events could not be made.
 * - comErrNotSupported: comCallControl(): serial channels have no call control.
 * - comErrNoChannel: comOpen(): no memory for the channel.
 * - comErrUnknownHandle: the handle is not an open channel's (see @ref handles).
 * - comErrBadState: comWrite() before comeOpened, while closing or after an unplug;
 *   comClose() while a callback of the channel runs (see @ref closing); comSetProperty() from
 *   a callback on the receive thread while the channel is being closed.
 * - comErrNotPermitted: the system did not permit the operation (EPERM, see @ref results);
 *   a number above every errno value, so that it is never read as another code.
 */
enum {
    comOk = 0,
    comAccepted = 1,
    comErrBusy = 5,
    comErrNoResources = 8,
    comErrNotSupported = 16,
    comErrNoChannel = 17,
    comErrUnknownHandle = 21,
    comErrBadState = 23,
    comErrNotPermitted = 4096
};

/** The channel's callback: (userData given to comOpen, event, p1, p2, p3). */
typedef void (*ComEventCallback)(uintptr_t userData, uint32_t event, uintptr_t p1, uintptr_t p2,
                                 uintptr_t p3);
/** One usable port of comEnumAdapters(): its name for comOpen() and what it is. */
typedef void (*ComEnumCallback)(uintptr_t context, const char* deviceName,
                                const char* friendlyName);
/** Receives one finished trace line, prefix and CR LF included, at most 255 characters. */
typedef void (*ComTraceOutput)(const char* line);

/**
 * Lists the serial ports that can be opened now, calling cb(context, deviceName,
 * friendlyName) for each, on the calling thread. deviceName is the name to give comOpen():
 * "COM5", "\\.\COM12", or the device path of a tty without a COM number; friendlyName says
 * what it is, such as "FT232R USB UART (COM33)". The ports are the ttys that the system shows
 * as serial hardware and the ports of the port map, in the order of their COM numbers.
 * A tty in use is left out; one that another process holds open is not even opened. Any
 * other tty is opened for a moment to see that it works (DTR is raised, then DTR and RTS are
 * dropped, and its settings are put back). Network ports are listed without being opened.
 *
 * @param cb      Called once per port; may be null to count only.
 * @param context Handed to cb as it is.
 * @return The number of ports reported, or comErrBusy (5) when another enumeration is
 *         running (a count of 5 looks the same: do not run two at once).
 */
SERWIRE_API int32_t comEnumAdapters(ComEnumCallback cb, uintptr_t context);

/**
 * Opens a port as a channel.
 *
 * @param portName     See @ref channels. Null counts as an empty name (ENOENT).
 * @param settingsText Options "key=value", separated by blanks or tabs, keys in any case:
 *                     baudrate (bits per second), bytesize (data bits), parity (0 none, 1 odd,
 *                     2 even, 3 mark, 4 space), stopbits (0 one, 1 one and a half, 2 two) and
 *                     eventMask (decimal: 16 DSR, 32 DCD, 128 line error, 256 ring, and 1
 *                     received character and 64 break, which raise no event of their own;
 *                     496 unless given). Unknown keys and words are ignored, a known key
 *                     without a value counts as 0, and only the first 127 characters are
 *                     read; null is an empty text. The four line settings reach the port
 *                     with the first line property (see comSetProperty).
 * @param cb           The channel's callback. Null opens the port as a probe: its settings
 *                     are read, no thread starts, no event ever comes and writes answer 23;
 *                     comClose() drops DTR and RTS and puts the port's settings back.
 * @param userData     Handed to every call of cb as its first argument.
 * @param handle       Receives the handle, or null when the open failed. Must not be null.
 * @return 0: the port is open and the channel's threads run; comeOpened arrives on the
 *         receive thread, possibly before comOpen() returns, and writes are accepted from
 *         then on. comAccepted (1): see @ref results. On failure the channel is gone, no
 *         event comes from a port that could not be opened, and the result says why:
 *         comErrBusy (5) the port is in use (also by another channel of this library);
 *         ENOENT no such port or host; EACCES no permission (on Debian: the dialout group);
 *         ENOTTY not a tty; ENXIO the device does not answer; EINVAL a null handle pointer
 *         or a malformed network address; ECONNREFUSED, ETIMEDOUT, EPROTONOSUPPORT (a Telnet
 *         server without the COM-PORT option) for a network port; comErrNotPermitted
 *         (4096) the system refused it (a firewall rule); comErrNoChannel no memory
 *         for the channel; comErrNoResources or a thread error when the library ran short
 *         after the port had opened (comeClosed is then raised before comOpen() returns).
 *         Opening a network port may take up to 3 s.
 */
SERWIRE_API int32_t comOpen(const char* portName, const char* settingsText, ComEventCallback cb,
                            uintptr_t userData, ComHandle* handle);

/**
 * Closes a channel: stops its threads, drops DTR and RTS, closes the port and raises
 * comeClosed on the calling thread. See @ref closing.
 *
 * @return 0: closed; the handle is no longer valid. comErrBadState (23): a callback of the
 *         channel runs (always so inside its own callback); the channel is closing but stays
 *         open under its handle: repeat the call outside its callbacks. comErrUnknownHandle
 *         (21): not an open channel's handle, null, or closed already.
 */
SERWIRE_API int32_t comClose(ComHandle h);

/**
 * Queues bytes for sending. Writes go out one at a time, in the order they were accepted;
 * each is given back by comeDataSent on the transmit thread. The bytes are not copied: see
 * @ref buffers. Writes nothing to the trace.
 *
 * @param h      An open channel.
 * @param data   The bytes; unchanged and valid until comeDataSent gives this pointer back.
 * @param length Their count; 0 is a write too, given back with 0.
 * @return 0: accepted. comErrBadState (23): the channel is not open (before comeOpened,
 *         closing, after an unplug, a probe). comErrNoResources (8): ten writes are
 *         outstanding; one more is accepted once a comeDataSent has come, also from inside
 *         that callback. comErrUnknownHandle (21). An errno value when the device refused the
 *         write at once (EIO, ENXIO or ENODEV: the device has gone; EPIPE, ECONNRESET: the
 *         network port's connection). A write not accepted is not sent, no comeDataSent comes
 *         for it and the library keeps nothing of it.
 */
SERWIRE_API int32_t comWrite(ComHandle h, const void* data, uint32_t length);

/**
 * Sets a property of a channel. data points to a 32-bit signed integer, whatever length
 * says; length is only traced.
 * - propBaudRate (16), propByteSize (19, 5 to 8), propParity (20), propStopBits (21, 1 or 2;
 *   another count leaves the stop bits as they are): the line settings. Setting any of the
 *   four writes all four wanted settings to the port together (as last set here, else as
 *   the settings text gave them, else 115200 baud, 8 data bits, no parity, one stop bit),
 *   and with them RTS/CTS hardware flow control on, XON/XOFF off, parity checking on and
 *   DTR on. A rate beyond the standard ones is set as it is. A value the port refuses is
 *   not kept: the port is given the earlier settings again, and the next change works.
 * - propDtr (17), propRts (18): a non-zero low byte raises the line, 0 drops it. Answers 0
 *   whatever the port did, also on a pty, which has no lines.
 * - propReadInterval (22): 0 to 1000 ms, else EINVAL. Takes effect with the next chunk.
 * - propDeliverPending (23): returns once every byte that had reached the port before the
 *   call has been delivered by comeDataReceived (a chunk being gathered ends at once), or
 *   after the value's milliseconds (0 to 10000, else EINVAL), answering ETIMEDOUT then: the
 *   receive thread did not get to it in time, as while one of its callbacks still runs. For a
 *   caller that judges a time-out: an answer that came before it is not missed because the
 *   receive thread had not yet been scheduled. Answers 0 at once on the receive thread
 *   itself, and on a channel that is not open (closing, its port lost, a probe).
 * - Any other id: nothing happens; 0.
 *
 * @param h A channel, or null for the channel opened first of those open (see @ref handles).
 * @return 0, comErrUnknownHandle (21), EINVAL for a value the port cannot take (a rate of 0,
 *         4 data bits, a parity above 4), EBADF when the port has gone, another errno value
 *         from the port (ETIMEDOUT, ECONNRESET, or EINVAL when a network port's server runs
 *         another rate than asked), or comErrBadState (23) from a callback on the receive
 *         thread while the channel is being closed.
 */
SERWIRE_API int32_t comSetProperty(ComHandle h, uint32_t property, const void* data,
                                   uint32_t length);

/**
 * Reads a property. *length holds the size of data on entry and receives the size of the
 * value; it never grows.
 * - A channel reports no values: for every property the answer is 0 and neither data nor
 *   *length is touched.
 * - comGetProperty(NULL, 0, data, length): the library's interface version, 2, stored as a
 *   uint32_t into data, and 4 into *length. With a *length below 4, or data or length null:
 *   EINVAL, and nothing is stored.
 * - A null handle with any other property, or an unknown handle: comErrUnknownHandle (21).
 */
SERWIRE_API int32_t comGetProperty(ComHandle h, uint32_t property, void* data, uint32_t* length);

/**
 * Call control of channels that make connections: operation 64 connect, 65 disconnect,
 * 66 listen, 67 accept, 68 hang up; argument is the operation's own. A serial channel has
 * none of them and answers comErrNotSupported (16) for these and every other operation.
 *
 * @return comErrNotSupported (16) for an open channel, comErrUnknownHandle (21) otherwise.
 */
SERWIRE_API int32_t comCallControl(ComHandle h, uint32_t operation, uintptr_t argument);

/**
 * Sends the library's trace lines to fn from now on, instead of where $SERWIRE_TRACE says
 * (see @ref trace). fn is called on whichever thread writes a line, several at once, and
 * must not call the library. Null restores the default.
 *
 * @return fn itself (not the function it replaces): null after a null.
 */
SERWIRE_API ComTraceOutput debugCaptureOutput(ComTraceOutput fn);

#ifdef __cplusplus
}
#endif

#endif
