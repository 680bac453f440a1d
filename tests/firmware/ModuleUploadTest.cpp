// Uploads into the simulator's module loader through the engine: the loader start, the
// hand-over on "CC", the transfer with its progress, and every way it can fail.
#include "support/UploadTestSupport.h"

namespace firmware::test {
namespace {

// Builds a simulated module, its loader and the controller anew for each test. The controller
// refers to the loader and the loader to the module's engine, so they are taken down in the
// opposite order.
class ModuleUpload : public ::testing::Test {
protected:
    void SetUp() override { make({}); }
    // A test that needs faults calls this again and thereby replaces the module from SetUp. The
    // controller and the loader go first, since the old engine they refer to is destroyed with the
    // old module.
    void make(const std::vector<std::string>& setup) {
        controller.reset();
        loader.reset();
        module = std::make_unique<SimModule>(setup);
        loader = std::make_unique<ModuleLoader>(*module->engine);
        controller = std::make_unique<UploadController>(*loader);
        controller->setListener(&log);
    }
    void TearDown() override {
        // The port closes before the controller goes, so that no event can reach it later.
        module->engine->closePort();
        controller.reset();
    }
    // Runs one upload to its end, successful or not. The checks do not stop the test, so a failed
    // begin shows up in the returned status as well.
    UploadStatus upload(const std::vector<uint8_t>& image) {
        EXPECT_TRUE(controller->begin(writeFile(module->dir, "image.bin", image)));
        EXPECT_TRUE(controller->waitUntilFinished(kLong));
        return controller->status();
    }

    // Declared first and so destroyed last: the controller keeps a pointer to it as its listener.
    StatusLog log;
    std::unique_ptr<SimModule> module;
    std::unique_ptr<ModuleLoader> loader;
    std::unique_ptr<UploadController> controller;
};

TEST_F(ModuleUpload, ImagesArriveWholePaddedWithFF) {
    struct Case {
        const char* what;
        std::size_t size;
        uint32_t blocks;
    };
    // 300 * 1024 - 7 is 307193 bytes, which needs 300 blocks, the last one seven bytes short. The
    // block number is a single byte starting at 1, so block 256 goes out as number 0.
    const Case cases[] = {
        {"1500 bytes: a full block and a short one", 1500, 2},
        {"2048 bytes: two full blocks", 2048, 2},
        {"300 blocks: the numbers wrap to 0", 300 * 1024 - 7, 300},
        {"524288 bytes: 512 full blocks", 524288, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case uses the module from SetUp. Later ones need a new one, because the
        // previous round has flashed its module and given up its controller.
        if (&c != &cases[0])
            make({});
        const auto image = makeImage(c.size);
        const UploadStatus s = upload(image);
        EXPECT_EQ(s.phase, UploadPhase::done);
        EXPECT_EQ(s.result(), 1);
        EXPECT_EQ(s.text(), UploadText::done);
        EXPECT_EQ(s.blocksAcked, c.blocks);
        // The padding is not counted: 1500 bytes in two blocks are 1500 acknowledged bytes, not
        // 2048.
        EXPECT_EQ(s.ackedBytes, c.size);
        EXPECT_EQ(s.permille, 1000u);
        ASSERT_TRUE(module->transcriptHas("restarting with firmware 4.30"));
        EXPECT_EQ(module->receivedImage(), padded(image));
        EXPECT_EQ(module->count("EOT"), 2u) << "NAK on the first EOT, ACK on the second";
        if (c.blocks == 300) {
            EXPECT_TRUE(module->transcriptHas("block 0 (1024 bytes) -> ACK"));
        }
        // Closes this round's port before make replaces the module. The framework calls it once
        // more after the last round, when the controller is already gone.
        TearDown();
    }
}

TEST_F(ModuleUpload, ProgressIsTheAcknowledgedShareHalfAPercentAhead) {
    upload(makeImage(1500));
    // The second block brings the share to 1000 of 1000, and the half per cent ahead is not added
    // on top: the last value is 100.0, not 100.5.
    EXPECT_EQ(log.percents(), (std::vector<double>{68.7, 100.0}));
    std::vector<UploadPhase> phases;
    for (const auto& s : log.statuses())
        if (phases.empty() || phases.back() != s.phase)
            phases.push_back(s.phase);
    EXPECT_EQ(phases,
              (std::vector<UploadPhase>{UploadPhase::checking, UploadPhase::waitingForLoader,
                                        UploadPhase::transferring, UploadPhase::done}));
    // The fixed indexes hold only if checking and waiting are reported once each before the
    // transfer begins.
    EXPECT_EQ(log.statuses()[1].text(), UploadText::waitingForLoader);
    EXPECT_EQ(log.statuses()[2].text(), UploadText::transferring);
}

TEST_F(ModuleUpload, ARefusedFileSendsNothing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        FileProblem problem;
    };
    const Case cases[] = {
        {"524289 bytes", makeImage(524289), FileProblem::tooBig},
        {"no marker", makeImage(2048, false), FileProblem::noMarker},
        {"empty", {}, FileProblem::empty},
    };
    // One controller takes all three files in turn, so a refusal must not keep it from accepting
    // the next begin.
    for (const auto& c : cases) {
        EXPECT_FALSE(controller->begin(writeFile(module->dir, "image.bin", c.bytes))) << c.what;
        const UploadStatus s = controller->status();
        EXPECT_EQ(s.phase, UploadPhase::failed) << c.what;
        EXPECT_EQ(s.failure, UploadFailure::fileRefused) << c.what;
        EXPECT_EQ(s.fileProblem, c.problem) << c.what;
        EXPECT_EQ(s.result(), 0) << c.what;
        EXPECT_EQ(s.text(), UploadText::fileRefused) << c.what;
    }
    std::string answer;
    EXPECT_EQ(module->engine->query("", answer), 1) << "the module is still in AT mode";
    EXPECT_EQ(module->count("flash"), 0u);
}

TEST_F(ModuleUpload, AStartThatCannotBeSentIsRefused) {
    module->engine->closePort();
    EXPECT_FALSE(controller->begin(writeFile(module->dir, "image.bin", makeImage(100))));
    const UploadStatus s = controller->status();
    EXPECT_EQ(s.failure, UploadFailure::startNotSent);
    // The result is 0 as for a refused file, because the loader was not started. Failures after
    // the start went out give -1.
    EXPECT_EQ(s.result(), 0);
    EXPECT_EQ(s.text(), UploadText::loaderNotStarted);
}

TEST_F(ModuleUpload, ElevenRejectionsOfABlockFailAfterAnEot) {
    make({"fault nak 1"});
    const UploadStatus s = upload(makeImage(3000));
    EXPECT_EQ(s.phase, UploadPhase::failed);
    EXPECT_EQ(s.failure, UploadFailure::transferFailed);
    EXPECT_EQ(s.result(), -1);
    EXPECT_EQ(s.text(), UploadText::transferFailed);
    EXPECT_EQ(s.blocksAcked, 0u);
    ASSERT_TRUE(module->transcriptHas("EOT"));
    // Eleven is the first sending and ten repeats. 3000 bytes would make three blocks, but the
    // second is not tried once the first is given up.
    EXPECT_EQ(module->count("block 1 (1024 bytes) -> NAK (fault)"), 11u);
    EXPECT_EQ(module->count("block 2"), 0u);
}

TEST_F(ModuleUpload, ALoaderThatFallsSilentFailsTheTransfer) {
    make({"fault upload-silence 2"});
    const UploadStatus s = upload(makeImage(5000));
    EXPECT_EQ(s.failure, UploadFailure::transferFailed);
    EXPECT_EQ(s.result(), -1);
    EXPECT_EQ(s.blocksAcked, 2u) << "the third block's answer never came";
}

TEST_F(ModuleUpload, ALostPortFailsTheTransferWithThatCause) {
    // The upload below blocks this thread, so another one pulls the port once block 2 shows in the
    // transcript. The image has 100 blocks, which leaves plenty still to send at that moment. The
    // jthread joins at the end of the test body, before TearDown closes the port.
    std::jthread unplug([&] {
        if (module->transcriptHas("block 2"))
            module->sim->call("drop");
    });
    const UploadStatus s = upload(makeImage(100 * 1024));
    EXPECT_EQ(s.failure, UploadFailure::portLost);
    EXPECT_TRUE(s.loaderReady);
    EXPECT_EQ(s.result(), -1);
    EXPECT_EQ(s.text(), UploadText::transferFailed);
    EXPECT_TRUE(module->engine->closePort());
}

TEST_F(ModuleUpload, ALoaderThatAnswersTooLateFailsAndIsNotStartedAfterwards) {
    // The wait is shortened, the loader still comes two seconds after it.
    make({"fault loader-delay 3"});
    // Has to follow make, which creates a new engine with its own wait.
    module->engine->setLoaderWait(Ms(1000));
    ASSERT_TRUE(controller->begin(writeFile(module->dir, "image.bin", makeImage(2048))));
    ASSERT_TRUE(controller->waitUntilFinished(kLong));
    UploadStatus s = controller->status();
    EXPECT_EQ(s.failure, UploadFailure::loaderSilent);
    EXPECT_EQ(s.result(), -1);
    EXPECT_EQ(s.text(), UploadText::loaderNotStarted);
    // The late "CC" still switches the engine, but no block follows.
    auto* engine = module->engine.get();
    // The switch to raw mode shows that the late request was taken in. Without waiting for it,
    // finding no block in the transcript would prove nothing.
    ASSERT_TRUE(module->sim->eventually(
        [&] { return engine->mode() == engine::EngineMode::comEngineModeRaw; }, kLong));
    EXPECT_EQ(controller->status().phase, UploadPhase::failed);
    EXPECT_EQ(module->count("block"), 0u);
}

} // namespace
} // namespace firmware::test
