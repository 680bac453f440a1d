// From the power-on banner to an identified module: configuration-mode entry, the address,
// the parameter-set read, the working settings and the device type.
#include "support/BuildPaths.h"
#include "support/EngineTestSupport.h"

namespace engine::test {
namespace {

constexpr const char* kWorking =
    "working br=8 dbits=8 sbits=1 prty=0 flc=0 ccts=1 cdcd=0 cdsr=0 cdtr=0 cmds=0";

class Detection : public ::testing::TestWithParam<Line> {
protected:
    void start(qsim::ModuleDescription description = {}) {
        engine.reset();
        sim.reset();
        sim = std::make_unique<SimPort>(GetParam(),
                                        std::vector<qsim::ModuleDescription>{description});
        engine = makeEngine(&listener);
        engine->setPortName(sim->portName());
    }
    void TearDown() override {
        if (engine && engine->isPortOpen()) {
            EXPECT_TRUE(engine->closePort());
        }
    }

    RecordingListener listener;
    std::unique_ptr<SimPort> sim;
    std::unique_ptr<ModuleEngine> engine;
};

TEST_P(Detection, EveryTypeIsIdentifiedAndSetUpForTheConnection) {
    struct Case {
        qsim::DeviceKind kind;
        const char* info;
        DeviceType type;
    };
    const Case cases[] = {
        {qsim::DeviceKind::x, "", DeviceType::quentaX},
        {qsim::DeviceKind::m, "", DeviceType::quentaM},
        {qsim::DeviceKind::k2, "", DeviceType::quentaK2},
        {qsim::DeviceKind::other, "", DeviceType::quentaOther},
        {qsim::DeviceKind::x, "QuentaM with QuentaX inside", DeviceType::quentaX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info[0] ? c.info : qsim::profileOf(c.kind).info);
        qsim::ModuleDescription description;
        description.kind = c.kind;
        description.info = c.info;
        start(description);
        // Saved settings other than the factory ones show that the record comes from the
        // module, read before the working settings are written.
        ASSERT_EQ(sim->call("set saved br 6"), "ok");
        ASSERT_EQ(sim->call("set saved flc 3"), "ok");
        ASSERT_TRUE(engine->openForDetection());
        EXPECT_EQ(engine->state(), EngineState::beStateInitialization);
        ASSERT_EQ(sim->call("power on"), "ok");
        ASSERT_TRUE(listener.waitForIdentification());

        const auto counts = listener.counts();
        EXPECT_EQ(counts.identified, 1);
        EXPECT_EQ(counts.unsupported, 0);
        EXPECT_EQ(counts.type, c.type);
        EXPECT_EQ(engine->mode(), EngineMode::comEngineModeAT);
        EXPECT_EQ(engine->state(), EngineState::beStateNone);
        SerialSettings saved;
        saved.br = 6;
        saved.dbits = 8;
        saved.sbits = 1;
        saved.prty = 0;
        saved.flc = 3;
        saved.ccts = 1;
        saved.cdcd = 1;
        saved.cdsr = 1;
        saved.cdtr = 0;
        saved.cmds = 0;
        EXPECT_EQ(engine->parameters().serial, saved);
        EXPECT_TRUE(sim->statusHas(kWorking));
        EXPECT_TRUE(sim->statusHas("saved br=6"));
        EXPECT_TRUE(sim->statusHas("mode=at line=115200"));
        EXPECT_TRUE(engine->closePort());
        listener.reset();
    }
}

TEST_P(Detection, AModuleOfNoKnownTypeIsReportedWithItsText) {
    qsim::ModuleDescription description;
    description.kind = qsim::DeviceKind::unsupported;
    start(description);
    ASSERT_TRUE(engine->openForDetection());
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(listener.waitForIdentification());
    const auto counts = listener.counts();
    EXPECT_EQ(counts.unsupported, 1);
    EXPECT_EQ(counts.identified, 0);
    EXPECT_EQ(counts.unsupportedText, "SPP-Link Bluetooth serial adapter");
}

TEST_P(Detection, ABannerInTwoPiecesIsStillRecognised) {
    start();
    ASSERT_EQ(sim->call("banner split"), "ok");
    ASSERT_TRUE(engine->openForDetection());
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(listener.waitForIdentification());
    EXPECT_EQ(listener.counts().type, DeviceType::quentaX);
}

TEST_P(Detection, NoiseBeforeTheBannerDoesNotHideIt) {
    start();
    ASSERT_TRUE(engine->openForDetection());
    // The noise leaves at once, the banner a tenth of a second after power-on.
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_EQ(sim->call("garbage 65536"), "ok");
    ASSERT_TRUE(listener.waitForIdentification());
    EXPECT_EQ(listener.counts().type, DeviceType::quentaX);
}

// "Switch it off and on again" must work after any failed start-up.
TEST_P(Detection, AFailedStartUpIsReportedAndTheNextPowerOnIsNoticed) {
    struct Case {
        std::string fault;
        const char* cutPowerAfter; // a transcript line; null leaves the module on
        StartupFailure why;
    };
    // The lines before the type query: boad, the set read, the working settings, go, AT.
    constexpr int kLinesBeforeInfo = 1 + 2 * static_cast<int>(SerialSettings::words.size()) + 2;
    const Case cases[] = {
        {"fault no-prompt on", nullptr, StartupFailure::noPrompt},
        {"fault error dbits", nullptr, StartupFailure::errorAnswer},
        // Each answer takes 0.3 s, so the power goes while identification runs.
        {"fault slow 300", "< br\n", StartupFailure::wentSilent},
        // Late in identification, already in AT mode at the working rate: the type query is
        // refused, or the power goes as it arrives.
        {"fault error i", nullptr, StartupFailure::errorAnswer},
        {"fault cut-after " + std::to_string(kLinesBeforeInfo + 1), nullptr,
         StartupFailure::wentSilent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        start();
        listener.reset();
        // No prompt will come: the failure, not the length of the wait, is checked here.
        if (c.why == StartupFailure::noPrompt)
            engine->setEscapePromptWait(Ms(200));
        ASSERT_EQ(sim->call(c.fault), "ok");
        ASSERT_TRUE(engine->openForDetection());
        ASSERT_EQ(sim->call("power on"), "ok");
        if (c.cutPowerAfter != nullptr) {
            ASSERT_TRUE(sim->transcriptHas(c.cutPowerAfter));
            ASSERT_EQ(sim->call("power off"), "ok");
        }
        ASSERT_TRUE(listener.waitFor([](const auto& n) { return !n.startupFailures.empty(); }));
        EXPECT_EQ(listener.counts().startupFailures, std::vector<StartupFailure>{c.why});
        EXPECT_EQ(engine->state(), EngineState::beStateInitialization);
        EXPECT_EQ(engine->mode(), EngineMode::comEngineModeConf);

        ASSERT_EQ(sim->call("fault none"), "ok");
        ASSERT_EQ(sim->call("power off"), "ok");
        ASSERT_EQ(sim->call("power on"), "ok");
        ASSERT_TRUE(listener.waitForIdentification());
        EXPECT_EQ(listener.counts().identified, 1);
        EXPECT_EQ(listener.counts().startupFailures.size(), 1u);
        EXPECT_TRUE(engine->closePort());
    }
}

TEST_P(Detection, ClosingDuringActivationStopsTheWorkerFirst) {
    start();
    ASSERT_EQ(sim->call("fault no-prompt on"), "ok");
    ASSERT_TRUE(engine->openForDetection());
    ASSERT_EQ(sim->call("power on"), "ok");
    ASSERT_TRUE(sim->transcriptHas("escape ignored"));
    EXPECT_TRUE(engine->closePort());
    engine.reset(); // nothing of the worker may outlive the engine
    EXPECT_EQ(listener.counts().identified + listener.counts().unsupported, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, Detection, ::testing::Values(Line::pty, Line::rfc2217), lineName);

TEST(DetectionOutsideInitialization, ABannerIsIgnored) {
    SimPort sim(Line::pty);
    RecordingListener listener;
    auto engine = makeEngine(&listener);
    engine->setPortName(sim.portName());
    ASSERT_TRUE(engine->openForAtCommands());
    ASSERT_TRUE(engine->setBaudRate(9600)); // so that the banner arrives readable
    ASSERT_EQ(sim.call("power on"), "ok");
    ASSERT_TRUE(sim.transcriptHas("banner"));
    EXPECT_FALSE(listener.waitForIdentification(Ms(1500)));
    EXPECT_EQ(sim.transcript().find("CR CR ESC ESC"), std::string::npos);
    EXPECT_EQ(engine->state(), EngineState::beStateNone);
}

// What reaches the engine's receive path, chunk by chunk, with the state the engine was in.
class ReceivingEngine : public ModuleEngine {
public:
    struct Chunk {
        std::string bytes;
        EngineState state;
    };
    ReceivingEngine() : ModuleEngine(testing_support::runtimeDir()) {}
    ~ReceivingEngine() override {
        if (isPortOpen())
            closePort();
    }
    std::vector<Chunk> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

protected:
    void onDataReceived(std::span<const uint8_t> bytes) override {
        {
            std::lock_guard lock(mutex_);
            chunks_.push_back({std::string(bytes.begin(), bytes.end()), state()});
        }
        ModuleEngine::onDataReceived(bytes);
    }

private:
    std::mutex mutex_;
    std::vector<Chunk> chunks_;
};

// The pause between banner and escape must not hold up the library's receive thread: what
// the module sends meanwhile reaches the engine then, in order, not once the pause is over.
TEST(DetectionPause, BytesAfterTheBannerArriveBeforeTheEscape) {
    constexpr size_t kAfterBanner = 48;
    const std::string banner = "configurator +++\r\n";
    for (const Line line : {Line::pty, Line::rfc2217}) {
        SCOPED_TRACE(line == Line::pty ? "pty" : "RFC 2217");
        SimPort sim(line);
        RecordingListener listener;
        ReceivingEngine engine;
        engine.setListener(&listener);
        ASSERT_TRUE(engine.loadSerialLibrary());
        engine.setPortName(sim.portName());
        ASSERT_TRUE(engine.openForDetection());
        ASSERT_EQ(sim.call("power on"), "ok");
        // The banner has been seen: the engine now waits before its escape.
        ASSERT_TRUE(eventually([&] { return engine.state() == EngineState::beStateNone; }));
        ASSERT_EQ(sim.call("garbage " + std::to_string(kAfterBanner)), "ok");
        ASSERT_TRUE(listener.waitForIdentification());
        EXPECT_EQ(listener.counts().type, DeviceType::quentaX);

        const auto chunks = engine.chunks();
        std::string upToBanner;
        size_t i = 0;
        while (i < chunks.size() && upToBanner.find(banner) == std::string::npos)
            upToBanner += chunks[i++].bytes;
        const size_t bannerAt = upToBanner.find(banner);
        ASSERT_NE(bannerAt, std::string::npos);
        // Activation begins with the state change, before the escape goes out.
        size_t beforeActivation = upToBanner.size() - bannerAt - banner.size();
        for (; i < chunks.size() && chunks[i].state == EngineState::beStateNone; ++i)
            beforeActivation += chunks[i].bytes.size();
        EXPECT_EQ(beforeActivation, kAfterBanner);
        ASSERT_LT(i, chunks.size());
        EXPECT_NE(chunks[i].bytes.find('#'), std::string::npos) << "the prompt came next";
        EXPECT_TRUE(engine.closePort());
    }
}

// A module that needs two tries before it tells its whole address.
TEST(DetectionAddress, AShortAnswerIsAskedAgain) {
    std::atomic<int> boads{0};
    bool config = false; // the module's thread only
    ScriptedModule module([&](const std::string& command) -> std::string {
        if (command == ScriptedModule::kEsc) {
            config = true;
            return "\r\n#";
        }
        if (!config) {
            if (command == "AT")
                return "AT\r\nOK\r\n";
            if (command == "ATi")
                return "ATi\r\nQuentaX test module\r\nOK\r\n";
            return "";
        }
        if (command == "boad")
            return ++boads == 1 ? "boad\r\n0012F3C0DE0\r\n#" : "boad\r\n0012F3C0DE01\r\n#";
        if (command == "go") {
            config = false;
            return "go\r\n";
        }
        return command + "\r\n" + (command.find('=') == std::string::npos ? "4\r\n#" : "#");
    });
    RecordingListener listener;
    auto engine = makeEngine(&listener);
    engine->setPortName(module.path());
    ASSERT_TRUE(engine->openForDetection());
    module.send("\r\nQuenta Bluetooth module\r\nconfigurator +++\r\n");
    ASSERT_TRUE(listener.waitForIdentification());
    EXPECT_EQ(listener.counts().type, DeviceType::quentaX);
    EXPECT_EQ(boads.load(), 2);
    EXPECT_TRUE(engine->closePort());
}

} // namespace
} // namespace engine::test
