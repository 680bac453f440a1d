// The XMODEM-1K sender's protocol against receivers that answer as the tests script it:
// resends, both endings, and receivers that answer nonsense.
#include "support/BuildPaths.h"
#include "support/UploadTestSupport.h"

#include "firmware/ReceiverLine.h"
#include "firmware/XmodemSender.h"

namespace firmware::test {
namespace {

constexpr char kAck = 0x06, kNak = 0x15, kCan = 0x18;

uint16_t crc16(std::span<const uint8_t> bytes) {
    return qsim::crc16Xmodem(bytes);
}

// A standard receiver on a pty, reached through serwire; the upload starts on its "C".
class ScriptedUpload : public ::testing::Test {
protected:
    void run(ScriptedReceiver::Handler handler, const std::vector<uint8_t>& image,
             Ms answerWait = Ms(XmodemSender::responseTimeoutMs), bool ask = true) {
        peer = std::make_unique<ScriptedReceiver>(std::move(handler));
        line = std::make_unique<ReceiverLine>(testing_support::runtimeDir());
        ASSERT_TRUE(line->loadSerialLibrary());
        line->setPortName(peer->path());
        ASSERT_TRUE(line->openAt(115200));
        controller = std::make_unique<UploadController>(*line);
        controller->setListener(&log);
        controller->setResponseTimeout(answerWait);
        ASSERT_TRUE(controller->begin(writeFile(dir, "image.bin", image)));
        if (ask)
            peer->send("C");
    }
    void TearDown() override {
        if (line)
            line->closePort();
        controller.reset();
    }
    std::vector<uint8_t> blockNumbers() {
        std::vector<uint8_t> out;
        for (const auto& a : peer->arrivals())
            if (!a.eot)
                out.push_back(a.number);
        return out;
    }

    TempDir dir;
    StatusLog log;
    std::unique_ptr<ScriptedReceiver> peer;
    std::unique_ptr<ReceiverLine> line;
    std::unique_ptr<UploadController> controller;
};

TEST_F(ScriptedUpload, BlocksCarryNumberComplementAndCrc) {
    const auto image = makeImage(1500);
    run([](const ScriptedReceiver::Arrival&) { return std::string(1, kAck); }, image);
    ASSERT_TRUE(controller->waitUntilFinished(kLong));
    const auto arrivals = peer->arrivals();
    ASSERT_EQ(arrivals.size(), 3u);
    const auto expected = padded(image);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(arrivals[i].number, i + 1);
        EXPECT_EQ(arrivals[i].complement, 254 - i);
        EXPECT_TRUE(std::equal(arrivals[i].data.begin(), arrivals[i].data.end(),
                               expected.begin() + i * 1024));
        EXPECT_EQ(arrivals[i].crc, crc16(arrivals[i].data));
    }
    EXPECT_TRUE(arrivals[2].eot);
}

TEST_F(ScriptedUpload, ABlockRejectedTenTimesIsSentElevenTimesAndTheTransferGoesOn) {
    run(
        [](const ScriptedReceiver::Arrival& a) {
            return std::string(1, a.index < 10 ? kNak : kAck);
        },
        makeImage(2048));
    ASSERT_TRUE(controller->waitUntilFinished(kLong));
    EXPECT_EQ(controller->status().phase, UploadPhase::done);
    EXPECT_EQ(blockNumbers(), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
    const auto arrivals = peer->arrivals();
    for (int i = 1; i < 11; ++i)
        EXPECT_EQ(arrivals[i].data, arrivals[0].data) << "resend " << i;
}

TEST_F(ScriptedUpload, BothEndingsAreDoneAndLateAcksAreIgnored) {
    struct Case {
        const char* what;
        std::vector<std::string> eotAnswers; // to the first EOT, the second, ...
        std::size_t eots;
    };
    const Case cases[] = {
        {"ACK at once, as lrzsz rx does", {std::string(1, kAck)}, 1},
        {"ACK twice, as U-Boot does", {std::string(2, kAck)}, 1},
        {"NAK, then ACK, as the module's loader does",
         {std::string(1, kNak), std::string(1, kAck)},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int eot = 0;
        run(
            [&](const ScriptedReceiver::Arrival& a) {
                if (!a.eot)
                    return std::string(1, kAck);
                return c.eotAnswers[std::min<std::size_t>(eot++, c.eotAnswers.size() - 1)];
            },
            makeImage(100));
        ASSERT_TRUE(controller->waitUntilFinished(kLong));
        EXPECT_EQ(controller->status().phase, UploadPhase::done);
        // A stray ACK after the end changes nothing and draws no answer.
        peer->send(std::string(1, kAck));
        peer->send("C");
        EXPECT_FALSE(peer->waitForArrivals(c.eots + 2, Ms(300)));
        EXPECT_EQ(peer->arrivals().size(), c.eots + 1);
        EXPECT_EQ(controller->status().phase, UploadPhase::done);
        TearDown();
    }
}

// Each chunk arrives whole: the receiver writes an answer in one go.
TEST_F(ScriptedUpload, BytesBeforeTheAnswerAreNoiseAndBytesAfterItAreIgnored) {
    const std::string ack(1, kAck), nak(1, kNak);
    struct Case {
        const char* what;
        std::vector<std::string> answers; // to each arrival in turn, the last one repeated
        std::vector<uint8_t> blocks;      // the block numbers the receiver sees
    };
    const Case cases[] = {
        {"noise before every answer, EOTs too", {"\x01x\x7F" + ack}, {1, 2, 3, 4}},
        {"a late \"C\" before the ACK", {"C" + ack}, {1, 2, 3, 4}},
        {"a 0x00 before the ACK", {std::string(1, '\0') + ack}, {1, 2, 3, 4}},
        {"\"C\" and noise before a NAK: the block is sent again",
         {"CC\xFE" + nak, ack},
         {1, 1, 2, 3, 4}},
        {"NAK and garbage: one resend, the garbage is no answer",
         {nak + "garbage" + ack, ack},
         {1, 1, 2, 3, 4}},
        {"ACK twice: the second is not taken for the next block",
         {ack + ack, nak, ack},
         {1, 2, 2, 3, 4}},
        {"ACK and NAK: the NAK does not resend the next block",
         {ack + nak, nak, ack},
         {1, 2, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run(
            [&](const ScriptedReceiver::Arrival& a) {
                return c.answers[std::min<std::size_t>(a.index, c.answers.size() - 1)];
            },
            makeImage(4096));
        ASSERT_TRUE(controller->waitUntilFinished(kLong));
        const UploadStatus s = controller->status();
        EXPECT_EQ(s.phase, UploadPhase::done);
        EXPECT_EQ(s.blocksAcked, 4u);
        EXPECT_EQ(blockNumbers(), c.blocks);
        const auto arrivals = peer->arrivals();
        const auto expected = padded(makeImage(4096));
        for (const auto& a : arrivals) {
            if (a.eot)
                continue;
            EXPECT_TRUE(
                std::equal(a.data.begin(), a.data.end(), expected.begin() + (a.number - 1) * 1024))
                << "block " << int(a.number) << " arrival " << a.index;
        }
        TearDown();
    }
}

// These end by the time-out; what ends them, not how long it is, is checked here, so they
// wait less than the real five seconds.
TEST_F(ScriptedUpload, AnswersThatAreNoAnswerEndInFailure) {
    struct Case {
        const char* what;
        std::string answer; // to every block
        std::string stream; // sent over and over while the upload runs
    };
    const Case cases[] = {
        {"CAN CAN", std::string(2, kCan), ""},
        {"CAN, then ACK: the CAN is the answer", std::string(1, kCan) + kAck, ""},
        {"a receiver that goes on asking with \"C\"", "", "C"},
        {"noise", "", "\x01x\x7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run([&](const ScriptedReceiver::Arrival&) { return c.answer; }, makeImage(4096), Ms(500));
        while (!controller->waitUntilFinished(Ms(200)))
            if (!c.stream.empty())
                peer->send(c.stream);
        const UploadStatus s = controller->status();
        EXPECT_EQ(s.failure, UploadFailure::transferFailed);
        EXPECT_EQ(s.blocksAcked, 0u);
        EXPECT_EQ(blockNumbers(), std::vector<uint8_t>{1});
        TearDown();
    }
}

// A cancel while the receiver waits for an answer, or before it asked at all: the abort
// follows whatever was on the line whole, and nothing follows the abort, not even for an ACK
// or a "C" that comes afterwards.
TEST_F(ScriptedUpload, ACancelSendsTheAbortLastAndEndsTheTransfer) {
    const std::string abort(XmodemSender::abortSequence.begin(), XmodemSender::abortSequence.end());
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "after block 2 went out" : "before the receiver asked");
        // Block 2 gets no answer: the sender waits for it when the cancel comes.
        run(
            [](const ScriptedReceiver::Arrival& a) {
                return a.index == 0 ? std::string(1, kAck) : "";
            },
            makeImage(4096), Ms(XmodemSender::responseTimeoutMs), asked);
        if (asked) {
            ASSERT_TRUE(peer->waitForArrivals(2));
        }
        controller->cancel();
        ASSERT_TRUE(peer->waitForStrays(abort));
        // The line reports the abort written once it has left, which may be after it arrived.
        ASSERT_TRUE(log.waitFor([](const UploadStatus& s) { return s.abortEnded; }));
        EXPECT_TRUE(log.statuses().back().abortSent);
        const UploadStatus s = controller->status();
        EXPECT_EQ(s.phase, UploadPhase::failed);
        EXPECT_EQ(s.failure, UploadFailure::cancelled);
        EXPECT_EQ(s.loaderReady, asked);
        EXPECT_EQ(s.blocksAcked, asked ? 1u : 0u);
        peer->send(std::string(1, kAck));
        peer->send("C");
        EXPECT_FALSE(peer->waitForArrivals(asked ? 3 : 1, Ms(300)));
        EXPECT_EQ(peer->strays(), abort);
        EXPECT_EQ(blockNumbers(), asked ? (std::vector<uint8_t>{1, 2}) : std::vector<uint8_t>{});
        TearDown();
    }
}

// The sender alone with a client of the test's, into the simulator's loader.
struct OneByteClient {
    static void event(void* context, XmodemEvent code, uintptr_t p1, uintptr_t p2) {
        auto* self = static_cast<OneByteClient*>(context);
        std::lock_guard lock(self->mutex);
        if (code == XmodemEvent::xmEventNeedData) {
            auto* count = reinterpret_cast<uint32_t*>(p2);
            *count = self->sent ? 0 : 1;
            if (!self->sent)
                *reinterpret_cast<uint8_t*>(p1) = 0x5A;
            self->sent = true;
        } else if (code == XmodemEvent::xmEventBlockAcked) {
            self->acked.push_back(*reinterpret_cast<const uint32_t*>(p2));
        } else {
            self->end = code;
            self->ended.notify_all();
        }
    }
    static void ready(void* context, int timedOut) {
        auto* self = static_cast<OneByteClient*>(context);
        if (timedOut == 0)
            self->sender->start();
    }
    XmodemSender* sender = nullptr;
    std::mutex mutex;
    std::condition_variable ended;
    bool sent = false;
    std::vector<uint32_t> acked;
    std::optional<XmodemEvent> end;
};

TEST(XmodemSender, OneByteGoesOutAsAFullBlockOfFF) {
    SimModule module;
    OneByteClient client;
    XmodemSender sender(*module.engine);
    client.sender = &sender;
    EXPECT_FALSE(sender.setClient(&OneByteClient::event, nullptr));
    ASSERT_TRUE(sender.setClient(&OneByteClient::event, &client));
    sender.attach();
    ModuleLoader loader(*module.engine);
    const ClosesFirst closes{*module.engine};
    ASSERT_TRUE(loader.startLoader(&OneByteClient::ready, &client));
    {
        std::unique_lock lock(client.mutex);
        ASSERT_TRUE(client.ended.wait_for(lock, kLong, [&] { return client.end.has_value(); }));
        EXPECT_EQ(*client.end, XmodemEvent::xmEventDone);
        EXPECT_EQ(client.acked, std::vector<uint32_t>{1});
    }
    ASSERT_TRUE(module.transcriptHas("no firmware marker"));
    std::vector<uint8_t> expected(1024, 0xFF);
    expected[0] = 0x5A;
    EXPECT_EQ(module.receivedImage(), expected);
    EXPECT_EQ(sender.state(), XmodemState::xmStateNone);
}

// The engine refuses every write (its port is not open): a stray ACK must not count as the
// answer to a block that never went out, or the image would lose that block unnoticed.
TEST(XmodemSender, AnAckWhileTheBlockWasRefusedIsNoAnswer) {
    ReceiverLine line(testing_support::runtimeDir());
    ASSERT_TRUE(line.loadSerialLibrary());
    line.setMode(engine::EngineMode::comEngineModeRaw);
    OneByteClient client;
    XmodemSender sender(line);
    client.sender = &sender;
    ASSERT_TRUE(sender.setClient(&OneByteClient::event, &client));
    sender.attach();
    sender.start();
    for (const uint8_t answer : {uint8_t{kAck}, uint8_t{kNak}, uint8_t{kAck}})
        line.dispatchLibraryEvent(comeDataReceived, 0, reinterpret_cast<uintptr_t>(&answer), 1);
    EXPECT_EQ(sender.state(), XmodemState::xmStateTransmit);
    EXPECT_EQ(sender.blockNumber(), 1);
    std::lock_guard lock(client.mutex);
    EXPECT_TRUE(client.acked.empty());
    EXPECT_FALSE(client.end.has_value());
}

} // namespace
} // namespace firmware::test
