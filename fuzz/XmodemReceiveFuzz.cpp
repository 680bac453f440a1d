// The XMODEM sender's receive path: answers from a receiver in random chunks, through the
// real line without a port (the blocks go nowhere). The client checks what it is told.
#include "FuzzSupport.h"
#include "firmware/ReceiverLine.h"
#include "firmware/XmodemSender.h"
#include "serwire/serwire.h"

#include <cstdlib>

using firmware::XmodemEvent;
using firmware::XmodemSender;

namespace {

using fuzz::check;

// Plays the sender's client and keeps count of the transfer, with acked <= handedOut <= blocks
// throughout. Once ended is set, a further event fails the check in event().
struct Client {
    uint32_t blocks = 0;    // how many blocks the image has
    uint32_t lastCount = 1; // client bytes in the last one
    uint32_t handedOut = 0;
    uint32_t acked = 0;
    bool noMoreData = false;
    bool ended = false;

    static void event(void* context, XmodemEvent code, uintptr_t p1, uintptr_t p2) {
        auto* self = static_cast<Client*>(context);
        check(!self->ended);
        switch (code) {
        case XmodemEvent::xmEventNeedData: {
            // p2 points to a count used both ways: it arrives as the full block size and leaves as
            // the bytes supplied. The buffer at p1 is left unwritten, as its content does not
            // matter here.
            auto* count = reinterpret_cast<uint32_t*>(p2);
            check(p1 != 0 && *count == XmodemSender::dataSize);
            // A count of zero tells the sender that the image is over. With blocks 0 this is the
            // first answer.
            if (self->handedOut == self->blocks) {
                *count = 0;
                self->noMoreData = true;
                return;
            }
            // With blocks 3 and lastCount 10, the first two requests keep the full size and the
            // third answers 10.
            ++self->handedOut;
            *count = self->handedOut == self->blocks ? self->lastCount : *count;
            return;
        }
        case XmodemEvent::xmEventBlockAcked: {
            const uint32_t bytes = *reinterpret_cast<const uint32_t*>(p2);
            check(++self->acked <= self->handedOut);
            check(bytes >= 1 && bytes <= XmodemSender::dataSize);
            return;
        }
        case XmodemEvent::xmEventDone:
            // Success is allowed only after the zero count was given and each block was
            // acknowledged.
            check(self->noMoreData && self->acked == self->blocks);
            self->ended = true;
            return;
        case XmodemEvent::xmEventFailed:
        case XmodemEvent::xmEventCancelled:
            self->ended = true;
            return;
        }
        // Each listed event returns above, so only an unknown code gets here.
        abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Client client;
    client.blocks = in.ConsumeIntegralInRange<uint32_t>(0, 4);
    client.lastCount = in.ConsumeIntegralInRange<uint32_t>(1, 2048); // more than a block too
    firmware::ReceiverLine line(QUENTA_RUNTIME_DIR);
    line.setMode(engine::EngineMode::comEngineModeRaw);
    {
        // The inner scope destroys the sender while the line and the client it uses still exist.
        XmodemSender sender(line);
        sender.attach();
        check(sender.setClient(&Client::event, &client));
        sender.start();
        for (const auto& chunk : fuzz::chunks(in, 64))
            line.dispatchLibraryEvent(comeDataReceived, 0,
                                      reinterpret_cast<uintptr_t>(chunk.data()), chunk.size());
        // The final event and the idle state must agree: a transfer still waiting for answers has
        // not ended, and an idle sender must have said so.
        check(client.ended == (sender.state() == firmware::XmodemState::xmStateNone));
    }
    return 0;
}
