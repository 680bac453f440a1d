/*
 * Runs a firmware upload as a series of phases kept in one status record. begin loads the file and
 * asks for the loader, activation takes the outcome and starts the sender, and the sender then
 * pulls file data and reports acknowledgements and its end through senderEvent. Every edit of the
 * status goes through change, which tells the listener first and wakes waiters afterwards. Cancel,
 * port loss and sender events can race, so their edits test the phase before they end an upload. A
 * finished controller can begin again.
 */
#include "UploadController.h"

#include "trace/Trace.h"

#include <algorithm>

namespace firmware {

using namespace trace;

double UploadStatus::percentShown() const {
    // Permille 0 shows as 0.5 and 409 as 41.4; from 995 up the cap holds it at 100.
    return std::min(100.0, (permille + 5) * 0.1);
}

// An upload that is idle or still running also gives 0, so 0 means a refusal only once finished()
// is true.
int UploadStatus::result() const {
    if (phase == UploadPhase::done)
        return 1;
    if (phase == UploadPhase::failed &&
        (failure == UploadFailure::loaderSilent || failure == UploadFailure::transferFailed ||
         failure == UploadFailure::portLost || failure == UploadFailure::cancelled))
        return -1;
    return 0;
}

UploadText UploadStatus::text() const {
    switch (phase) {
    case UploadPhase::idle:
    case UploadPhase::checking:
    case UploadPhase::waitingForLoader:
        return UploadText::waitingForLoader;
    case UploadPhase::transferring:
        return UploadText::transferring;
    case UploadPhase::done:
        return UploadText::done;
    case UploadPhase::failed:
        break;
    }
    switch (failure) {
    case UploadFailure::fileRefused:
        return UploadText::fileRefused;
    case UploadFailure::transferFailed:
        return UploadText::transferFailed;
    case UploadFailure::portLost:
    case UploadFailure::cancelled:
        // The same failure reads differently by how far the upload got: loaderReady is set when
        // the receiver answers and stays set until the next begin.
        return loaderReady ? UploadText::transferFailed : UploadText::loaderNotStarted;
    case UploadFailure::none:
    case UploadFailure::startNotSent:
    case UploadFailure::loaderSilent:
        break;
    }
    return UploadText::loaderNotStarted;
}

UploadController::UploadController(LoaderStart& loader) : loader_(loader), sender_(loader.line()) {}

UploadController::~UploadController() {
    loader_.withdraw();
    // Takes the sender's mutex, so a sender callback running on another thread ends before the
    // members go.
    sender_.clearClient();
}

void UploadController::setListener(UploadListener* listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = listener;
}

UploadStatus UploadController::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool UploadController::waitUntilFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Tests published_ rather than status_: status() may already say failed while the listener is
    // still being told, and this keeps waiting until that call returns.
    return changed_.wait_for(lock, timeout, [&] { return published_.finished(); });
}

// Lock order is listenerMutex_, then mutex_. The listener runs with listenerMutex_ held and mutex_
// free, so it may call status(), but a call from it to begin, cancel or setListener would block on
// its own thread.
bool UploadController::change(const std::function<bool(UploadStatus&)>& edit) {
    // Held across the notice, so that listeners hear the changes in the order they happened.
    std::lock_guard order(listenerMutex_);
    UploadStatus now;
    {
        std::lock_guard lock(mutex_);
        if (!edit(status_))
            return false;
        now = status_;
    }
    if (listener_ != nullptr)
        listener_->uploadChanged(now);
    // Waiters wake after the listener has heard, so a view is up to date when they do.
    {
        std::lock_guard lock(mutex_);
        published_ = now;
    }
    changed_.notify_all();
    return true;
}

bool UploadController::begin(const std::filesystem::path& path, FirmwareFile::Accept accept) {
    // Test and move to checking are one edit, so of two simultaneous calls only one goes on. The
    // loser leaves the status untouched.
    const bool idle = change([](UploadStatus& s) {
        if (s.phase != UploadPhase::idle && !s.finished())
            return false;
        s = UploadStatus{};
        s.phase = UploadPhase::checking;
        return true;
    });
    if (!idle)
        return false;
    if (!file_.load(path, accept)) {
        change([&](UploadStatus& s) {
            s.phase = UploadPhase::failed;
            s.failure = UploadFailure::fileRefused;
            s.fileProblem = file_.problem();
            return true;
        });
        return false;
    }
    // Clears the cancel mark of an earlier upload, without which the sender's start() would do
    // nothing.
    sender_.attach();
    sender_.setClient(&UploadController::senderEvent, this);
    // The loader may answer before startLoader returns.
    change([&](UploadStatus& s) {
        s.phase = UploadPhase::waitingForLoader;
        s.totalBytes = file_.size();
        return true;
    });
    if (loader_.startLoader(&UploadController::activation, this))
        return true;
    debugOut(levelError, "! upload: the loader start was not sent");
    change([](UploadStatus& s) {
        s.phase = UploadPhase::failed;
        s.failure = UploadFailure::startNotSent;
        return true;
    });
    return false;
}

void UploadController::cancel() {
    // The sender is called only after change has returned. Its callbacks enter change with the
    // sender's mutex held, so calling it from inside an edit would take the locks in the opposite
    // order and could deadlock.
    const bool underWay = change([](UploadStatus& s) {
        if (s.phase != UploadPhase::waitingForLoader && s.phase != UploadPhase::transferring)
            return false;
        s.phase = UploadPhase::failed;
        s.failure = UploadFailure::cancelled;
        return true;
    });
    // A late "C" finds the upload failed and starts nothing; the sender refuses to start.
    if (underWay)
        sender_.cancel();
}

void UploadController::activation(void* context, int timedOut) {
    auto* self = static_cast<UploadController*>(context);
    if (timedOut == LoaderStart::portLost) {
        // Nothing answers any more: the upload ends now, not after the sender's 5 s.
        self->sender_.clearClient();
        self->change([](UploadStatus& s) {
            if (s.phase != UploadPhase::waitingForLoader && s.phase != UploadPhase::transferring)
                return false;
            s.phase = UploadPhase::failed;
            s.failure = UploadFailure::portLost;
            return true;
        });
        return;
    }
    if (timedOut != 0 && timedOut != 1)
        return;
    // Only the first word counts: a receiver that answers after the time-out is too late.
    const bool taken = self->change([&](UploadStatus& s) {
        if (s.phase != UploadPhase::waitingForLoader)
            return false;
        if (timedOut == 1) {
            s.phase = UploadPhase::failed;
            s.failure = UploadFailure::loaderSilent;
        } else {
            s.phase = UploadPhase::transferring;
            s.loaderReady = true;
            s.ackedBytes = 0;
        }
        return true;
    });
    if (taken && timedOut == 0)
        self->sender_.start();
}

void UploadController::senderEvent(void* context, XmodemEvent code, uintptr_t p1, uintptr_t p2) {
    auto* self = static_cast<UploadController*>(context);
    switch (code) {
    case XmodemEvent::xmEventNeedData: {
        // On entry the count is the room in the sender's block, on return the bytes read. Zero
        // makes the sender end the transfer with EOT.
        auto* count = reinterpret_cast<uint32_t*>(p2);
        *count = self->file_.read({reinterpret_cast<uint8_t*>(p1), *count});
        break;
    }
    case XmodemEvent::xmEventBlockAcked: {
        const uint32_t bytes = *reinterpret_cast<const uint32_t*>(p2);
        self->change([&](UploadStatus& s) {
            s.ackedBytes += bytes;
            ++s.blocksAcked;
            // The bytes exclude the padding of the last block: a 2500-byte file goes as 1024, 1024
            // and 452, giving 409, 819 and 1000.
            s.permille = s.totalBytes == 0 ? 0 : s.ackedBytes * 1000u / s.totalBytes;
            return true;
        });
        break;
    }
    case XmodemEvent::xmEventCancelled:
        // The phase is already failed here, so this notice can reach the listener after
        // waitUntilFinished has returned.
        self->sender_.clearClient();
        self->change([&](UploadStatus& s) {
            s.abortEnded = true;
            s.abortSent = p1 != 0;
            return true;
        });
        break;
    case XmodemEvent::xmEventFailed:
    case XmodemEvent::xmEventDone:
        self->sender_.clearClient();
        self->change([&](UploadStatus& s) {
            // An upload already ended by cancel or port loss keeps that failure.
            if (s.phase != UploadPhase::transferring)
                return false;
            if (code == XmodemEvent::xmEventDone) {
                s.phase = UploadPhase::done;
            } else {
                s.phase = UploadPhase::failed;
                s.failure = UploadFailure::transferFailed;
            }
            return true;
        });
        break;
    }
}

} // namespace firmware
