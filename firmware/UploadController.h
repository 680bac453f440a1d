// One firmware upload without widgets: the file check, the loader start, the transfer and
// its progress. A dialog or a command line is a thin view on it.
#pragma once

#include "firmware/FirmwareFile.h"
#include "firmware/LoaderStart.h"
#include "firmware/XmodemSender.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>

namespace firmware {

enum class UploadPhase {
    idle,
    checking,
    waitingForLoader,
    transferring,
    done,
    failed,
};

enum class UploadFailure {
    none,
    fileRefused,    // nothing was sent to the module
    startNotSent,   // the loader start could not be written
    loaderSilent,   // no "C" within the wait
    transferFailed, // eleven rejections of one block, or 5 s of silence
    portLost,       // the port went away (adapter unplugged, network port closed)
    cancelled,      // stopped by cancel(): the receiver was sent the protocol's abort
};

// Resource ids of the texts that go with a state.
enum class UploadText : uint32_t {
    fileRefused = 138,
    loaderNotStarted = 139,
    transferring = 140,
    transferFailed = 141,
    done = 142,
    caption = 144,
    waitingForLoader = 143,
};

struct UploadStatus {
    UploadPhase phase = UploadPhase::idle;
    UploadFailure failure = UploadFailure::none;
    FileProblem fileProblem = FileProblem::none;
    uint32_t totalBytes = 0;
    uint32_t ackedBytes = 0;
    uint32_t blocksAcked = 0;
    uint32_t permille = 0;
    bool loaderReady = false; // the receiver asked for the first block
    // After a cancel: the abort has left the line (abortSent) or could not be written.
    bool abortEnded = false;
    bool abortSent = false;

    // The bar's position: the acknowledged share, half a percent ahead, at most 100.
    double percentShown() const;
    // 1 done, 0 refused before anything reached the module's loader, -1 failed later.
    int result() const;
    // The status text or message to show now.
    UploadText text() const;
    bool finished() const { return phase == UploadPhase::done || phase == UploadPhase::failed; }
};

// Called on the engine's, the timer's or the caller's thread, one call at a time; it must
// not wait for another thread that uses the controller (post to it instead).
class UploadListener {
public:
    virtual ~UploadListener() = default;
    virtual void uploadChanged(const UploadStatus& status) = 0;
};

class UploadController {
public:
    explicit UploadController(LoaderStart& loader);
    // Withdraws every callback into this object. The line's port must be closed first, or
    // the line otherwise quiet, as for the sender.
    ~UploadController();
    UploadController(const UploadController&) = delete;
    UploadController& operator=(const UploadController&) = delete;

    void setListener(UploadListener* listener);
    // The sender's wait for each answer (XmodemSender::setResponseTimeout).
    void setResponseTimeout(std::chrono::milliseconds timeout) {
        sender_.setResponseTimeout(timeout);
    }
    // Checks and loads the file, then starts the loader. false: refused or not started; the
    // status says which. The rest follows on the engine's and the timer's threads.
    bool begin(const std::filesystem::path& path,
               FirmwareFile::Accept accept = FirmwareFile::Accept::moduleImage);
    // Ends an upload under way at once: whatever was still to come is not sent, and a
    // receiver that may be listening (the loader started, or blocks going) gets the abort.
    // The status turns failed at once; abortEnded follows when the abort has left.
    void cancel();
    UploadStatus status() const;
    // Waits until the upload is done or failed; false when the time ran out first.
    bool waitUntilFinished(std::chrono::milliseconds timeout);
    const FirmwareFile& file() const { return file_; }

private:
    static void activation(void* context, int timedOut);
    static void senderEvent(void* context, XmodemEvent code, uintptr_t p1, uintptr_t p2);
    // edit returns false to leave the status as it is.
    bool change(const std::function<bool(UploadStatus&)>& edit);

    LoaderStart& loader_;
    FirmwareFile file_;
    mutable std::mutex mutex_; // only while status_ changes; never held across a call out
    std::condition_variable changed_;
    UploadStatus status_;
    UploadStatus published_;   // what the listener has heard
    std::mutex listenerMutex_; // one notice at a time, in order
    UploadListener* listener_ = nullptr;
    // Last, so that it goes first: its events use the fields above.
    XmodemSender sender_;
};

} // namespace firmware
