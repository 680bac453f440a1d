// Starting the module's loader: "at**flash", the loader's "CC", the hand-over to raw bytes and
// the 10-second time-out.
#include "support/EngineTestSupport.h"

namespace engine::test {
namespace {

// What the firmware callback and the client hear, in order.
class UploadClient {
public:
    // The context is the UploadClient itself, as handed over with the callback. The tests expect 0
    // here once the loader has started and 1 when the wait for it ran out. Each call is kept, so
    // the order of outcomes can be checked too.
    static void firmware(void* context, int timedOut) {
        auto* self = static_cast<UploadClient*>(context);
        std::lock_guard lock(self->mutex_);
        self->outcomes_.push_back(timedOut);
        self->changed_.notify_all();
    }
    static void client(void* context, uint32_t event, uintptr_t, uintptr_t p2, uintptr_t p3) {
        auto* self = static_cast<UploadClient*>(context);
        std::lock_guard lock(self->mutex_);
        // For this event p2 is the address of the bytes and p3 their count. Appending by count
        // keeps zero bytes, which a C string would end at.
        if (event == 3)
            self->bytes_.append(reinterpret_cast<const char*>(p2), p3);
        self->changed_.notify_all();
    }
    // Counts from the start of the test, not from the call: after one outcome, waiting for 2 means
    // waiting for one more. False means the time ran out.
    bool waitForOutcomes(size_t n, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return outcomes_.size() >= n; });
    }
    // Searches everything received so far, so the text may come split over several events.
    bool waitForBytes(const std::string& text, Ms timeout = kLong) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return bytes_.find(text) != std::string::npos; });
    }
    // Returns a copy, so the caller compares it without holding the lock.
    std::vector<int> outcomes() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> outcomes_;
    std::string bytes_;
};

class Activation : public ::testing::Test {
protected:
    // A module in normal operation at 115200 baud, as the upload finds it.
    void SetUp() override {
        engine = makeEngine();
        engine->setPortName(sim.portName());
        ASSERT_EQ(sim.call("set saved br 8"), "ok");
        ASSERT_TRUE(engine->openForAtCommands());
        ASSERT_EQ(sim.call("power on"), "ok");
        ASSERT_TRUE(sim.statusHas("mode=at line=115200"));
        ASSERT_TRUE(engine->setClientCallback(&UploadClient::client, &upload));
    }
    void TearDown() override { EXPECT_TRUE(engine->closePort()); }

    SimPort sim{Line::pty, {{}}, Ms(200)};
    UploadClient upload;
    // Declared last and so destroyed first: the engine holds the address of upload, which has to
    // outlive it.
    std::unique_ptr<ModuleEngine> engine;
};

TEST_F(Activation, TheLoadersCsSwitchTheEngineToRawBytes) {
    ASSERT_TRUE(engine->startFirmwareActivation(&UploadClient::firmware, &upload));
    // Checked before the wait, since the loader's answer moves the state on to beStateFwUpload.
    EXPECT_EQ(engine->state(), EngineState::beStateFwUploadActiviation);
    ASSERT_TRUE(upload.waitForOutcomes(1));
    EXPECT_EQ(upload.outcomes(), std::vector<int>{0});
    EXPECT_EQ(engine->state(), EngineState::beStateFwUpload);
    EXPECT_EQ(engine->mode(), EngineMode::comEngineModeRaw);
    EXPECT_TRUE(sim.transcriptHas("< at**flash"));
    // The loader goes on asking; its "C" now reaches the client as it is.
    EXPECT_TRUE(upload.waitForBytes("C"));
    // The preset text shows that a query refused in raw mode leaves the answer alone instead of
    // clearing it.
    std::string answer = "untouched";
    EXPECT_EQ(engine->query("i", answer), 0);
    EXPECT_EQ(answer, "untouched");
}

TEST_F(Activation, NeedsACallbackAndAContext) {
    EXPECT_FALSE(engine->startFirmwareActivation(nullptr, &upload));
    EXPECT_FALSE(engine->startFirmwareActivation(&UploadClient::firmware, nullptr));
    EXPECT_EQ(engine->state(), EngineState::beStateNone);
    // A client without context is refused and the one registered stays.
    EXPECT_FALSE(engine->setClientCallback(&UploadClient::client, nullptr));
    std::string answer;
    // An answered query shows that the refused calls left the engine in normal operation. It also
    // comes before the transcript is searched, so a flash command sent by them would be found
    // there.
    EXPECT_EQ(engine->query("", answer), 1);
    EXPECT_EQ(sim.transcript().find("flash"), std::string::npos);
}

TEST_F(Activation, ASilentLoaderTimesOutAndALateOneStillStarts) {
    // The wait is shortened, the loader still comes two seconds after it.
    engine->setLoaderWait(Ms(1000));
    ASSERT_EQ(sim.call("fault loader-delay 3"), "ok");
    ASSERT_TRUE(engine->startFirmwareActivation(&UploadClient::firmware, &upload));
    ASSERT_TRUE(upload.waitForOutcomes(1, Ms(20000)));
    EXPECT_EQ(upload.outcomes(), std::vector<int>{1});
    // The time-out is reported but does not end the activation: the wait ends after 1 s with
    // outcome 1, the loader comes at about 3 s and adds 0.
    EXPECT_EQ(engine->state(), EngineState::beStateFwUploadActiviation);
    ASSERT_TRUE(upload.waitForOutcomes(2, Ms(20000)));
    EXPECT_EQ(upload.outcomes(), (std::vector<int>{1, 0}));
    EXPECT_EQ(engine->mode(), EngineMode::comEngineModeRaw);
}

TEST(ActivationRawBytes, CarriageReturnAndZeroReachTheClientUnchanged) {
    ScriptedModule module([](const std::string& command) -> std::string {
        return command == "at**flash" ? "at**flash\r\nOK\r\nCC" : "";
    });
    UploadClient upload;
    auto engine = makeEngine();
    engine->setPortName(module.path());
    ASSERT_TRUE(engine->openForAtCommands());
    ASSERT_TRUE(engine->setClientCallback(&UploadClient::client, &upload));
    ASSERT_TRUE(engine->startFirmwareActivation(&UploadClient::firmware, &upload));
    ASSERT_TRUE(upload.waitForOutcomes(1));
    // Sent after the switch to raw bytes, because line handling would drop the carriage return,
    // line feed and zero. The length of 4 is given since the literal would otherwise end at its
    // zero, after one byte.
    module.send(std::string("\r\0\n\x15", 4));
    EXPECT_TRUE(upload.waitForBytes(std::string("\r\0\n\x15", 4)));
    EXPECT_TRUE(engine->closePort());
}

} // namespace
} // namespace engine::test
