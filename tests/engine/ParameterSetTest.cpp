// The module's parameters one by one in AT mode, and the serial set written back in one
// transfer, with every failed command word recorded in order.
#include "support/EngineTestSupport.h"
#include "trace/Trace.h"

namespace engine::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each test starts with the module identified over a simulated port, which fills the engine's
// parameter records. The engine holds a pointer to the listener, which is declared first and so
// destroyed last, after the engine.
class Identified : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override {
        sim = std::make_unique<SimPort>(GetParam());
        engine = makeEngine(&listener);
        engine->setPortName(sim->portName());
        ASSERT_TRUE(engine->openForDetection());
        ASSERT_EQ(sim->call("power on"), "ok");
        ASSERT_TRUE(listener.waitForIdentification());
        ASSERT_EQ(listener.counts().identified, 1);
        // Drops what identification sent, so that sent() and the transcript searches below see
        // only the test's own commands.
        ASSERT_EQ(sim->call("transcript clear"), "ok");
    }
    void TearDown() override {
        if (engine->isPortOpen()) {
            EXPECT_TRUE(engine->closePort());
        }
    }
    // The "< " and the line end anchor both ends of the command: sent("AT**bname=") is not met by
    // "AT**bname=Lab-1".
    bool sent(const std::string& command) { return sim->transcriptHas("< " + command + "\n"); }

    RecordingListener listener;
    std::unique_ptr<SimPort> sim;
    std::unique_ptr<ModuleEngine> engine;
};

TEST_P(Identified, GettersReadTheModuleInAtMode) {
    ModuleParameters& p = engine->parameters();
    // The working settings of the connection, as identification left them.
    const std::pair<int32_t (ModuleParameters::*)(), int32_t> numbers[] = {
        {&ModuleParameters::getBr, 8},    {&ModuleParameters::getDbits, 8},
        {&ModuleParameters::getSbits, 1}, {&ModuleParameters::getPrty, 0},
        {&ModuleParameters::getFlc, 0},   {&ModuleParameters::getCcts, 1},
        {&ModuleParameters::getCdcd, 0},  {&ModuleParameters::getCdsr, 0},
        {&ModuleParameters::getCdtr, 0},  {&ModuleParameters::getCmds, 0},
        {&ModuleParameters::getBpsm, 0},  {&ModuleParameters::getBrestr, 0},
    };
    for (const auto& [getter, value] : numbers)
        EXPECT_EQ((p.*getter)(), value);
    EXPECT_EQ(p.getBoad(), "0012F3C0DE01");
    EXPECT_EQ(p.getBrad(), "000000000000");
    EXPECT_EQ(p.getBname(), "QuentaX-DE01");
    EXPECT_EQ(p.getInfo(), "QuentaX Bluetooth serial module");
    EXPECT_EQ(p.getInfo99(), "4.21");
    EXPECT_EQ(p.getInfo77(), "Build 1187 2006-03-14");
    EXPECT_EQ(p.getInfo4(), "HW QX-1 rev C");
    EXPECT_EQ(p.getInfo6(), "BT 1.2 class 2 SPP");
    // Identification's commands were cleared from the transcript, so this word comes from getCdsr
    // above: the getter asks the module instead of returning a recorded value.
    EXPECT_TRUE(sent("AT**cdsr"));

    // Failures have values of their own: a refused text reads as empty, a number whose answer
    // comes too late as -1. The slowdown comes last because it would hold up the other getters
    // too.
    ASSERT_EQ(sim->call("fault error bname"), "ok");
    EXPECT_EQ(p.getBname(), "");
    ASSERT_EQ(sim->call("fault slow 1000"), "ok");
    EXPECT_EQ(p.getBr(), -1);
}

TEST_P(Identified, SettersSendTheWordAndTheValue) {
    ModuleParameters& p = engine->parameters();
    EXPECT_EQ(p.setBname(""), 1);
    EXPECT_TRUE(sent("AT**bname="));
    EXPECT_EQ(p.setBname("Lab-1"), 1);
    EXPECT_EQ(p.setBrad("0012F3C0DE99"), 1);
    EXPECT_EQ(p.setBpsm(2), 1);
    EXPECT_EQ(p.setBrestr(1), 1);
    EXPECT_EQ(p.setCri(1), 1);
    EXPECT_TRUE(sim->statusHas("brad=0012F3C0DE99 bname=Lab-1 bpin=7294 bpsm=2 brestr=1 cri=1"));
    EXPECT_EQ(p.setBpsm(7), 0); // the module refuses the code
}

std::vector<std::string>* capturedLines = nullptr;
// The trace hook is a plain function without state, so the lines go through capturedLines, which
// must point to a live vector while the capture is on.
void captureLine(const char* line) {
    capturedLines->emplace_back(line);
}

// The first change names a wrong old PIN and is refused, the second is accepted. Both carry 5555,
// so the search covers the failing path as well as the good one.
TEST_P(Identified, ThePinChangeSendsBothPinsButNeverTracesThem) {
    std::vector<std::string> lines;
    capturedLines = &lines;
    trace::captureOutput(&captureLine);
    const int wrong = engine->parameters().setBpin("0000", "5555");
    const int right = engine->parameters().setBpin("7294", "5555");
    trace::captureOutput(nullptr);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(right, 1);
    EXPECT_TRUE(sent("AT**bpin=7294,5555"));
    EXPECT_TRUE(sim->statusHas("bpin=5555"));
    // An empty capture would let the loop below pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("5555"), std::string::npos) << line;
        EXPECT_EQ(line.find("7294"), std::string::npos) << line;
    }
}

// The clock spans the whole call, exchange and pause together, and only a lower bound of 100 ms is
// checked. The name is changed first to give the reset something to undo.
TEST_P(Identified, FactoryResetPausesAfterTheAnswer) {
    ASSERT_EQ(engine->parameters().setBname("Lab-1"), 1);
    const auto start = Clock::now();
    EXPECT_EQ(engine->parameters().restoreFactorySettings(), 1);
    EXPECT_GE(std::chrono::duration_cast<Ms>(Clock::now() - start).count(), 100);
    EXPECT_TRUE(sim->statusHas("bname=QuentaX-DE01"));
}

TEST_P(Identified, TheSetIsWrittenAndSavedInOneTransfer) {
    SerialSettings& record = engine->parameters().serial;
    record.br = 8;
    record.flc = 3;
    record.cdcd = 2;
    record.cmds = 6;
    // The -1 leaves cmds to the record, so 6 is saved. cdsr is not set here: its saved 1 comes
    // from the record, although getCdsr reads 0 from the running connection.
    EXPECT_TRUE(engine->writeParameterSet(-1));
    EXPECT_FALSE(listener.failed.failed());
    EXPECT_TRUE(sim->statusHas("saved br=8 dbits=8 sbits=1 prty=0 flc=3 ccts=1 cdcd=2 cdsr=1 "
                               "cdtr=0 cmds=6"));
    EXPECT_TRUE(sent("go"));
    // The engine stays where the module left it; no "AT" check follows.
    EXPECT_EQ(engine->mode(), EngineMode::comEngineModeConf);
}

TEST_P(Identified, AGivenConnectionBehaviourReplacesTheRecordedOne) {
    for (const int32_t cmds : {12, 8}) {
        SCOPED_TRACE(cmds);
        // br 8 is the speed the connection already runs at, so the second round still reaches the
        // module after the first one's "go". The recorded cmds 0 differs from both arguments,
        // which shows which of the two was sent.
        engine->parameters().serial.br = 8;
        engine->parameters().serial.cmds = 0;
        engine->setMode(EngineMode::comEngineModeAT);
        EXPECT_TRUE(engine->writeParameterSet(cmds));
        EXPECT_TRUE(sent("cmds=" + std::to_string(cmds)));
        EXPECT_TRUE(sim->statusHas("cmds=" + std::to_string(cmds) + " brad"));
    }
}

TEST_P(Identified, FailuresAreRecordedAndTheRestIsStillSent) {
    engine->parameters().serial.prty = 5;  // no parity the module knows
    engine->parameters().serial.cdtr = -1; // no value: sent as it is, refused by the module
    ASSERT_EQ(sim->call("fault error save"), "ok");
    EXPECT_FALSE(engine->writeParameterSet(-1));
    // The words stand in the order they were sent. "save" is tried despite the refusals, and "go"
    // follows even though saving failed.
    EXPECT_EQ(listener.failed.text(), "prty, cdtr, save");
    EXPECT_TRUE(sent("cdtr=-1"));
    EXPECT_TRUE(sent("cmds=0"));
    EXPECT_TRUE(sent("go"));
}

// Identification left the working values (br 8, cdcd 0, cdsr 0) in the module; a refused
// value must not let "save" store them.
TEST_P(Identified, ARefusedValueKeepsTheModulesEarlierSavedOne) {
    const std::string earlier = "saved br=4 dbits=8 sbits=1 prty=0 flc=0 ccts=1 cdcd=1 cdsr=1";
    ASSERT_TRUE(sim->statusHas(earlier));
    struct Case {
        const char* word;
        int32_t SerialSettings::*field;
        int32_t refused;
    };
    // Both fields have a working value that differs from the saved one (br 8 against 4, cdcd 0
    // against 1), so a save without the earlier value put back would show in the status.
    for (const Case& c :
         {Case{"br", &SerialSettings::br, 999}, Case{"cdcd", &SerialSettings::cdcd, 7}}) {
        SCOPED_TRACE(c.word);
        listener.reset();
        engine->setMode(EngineMode::comEngineModeAT);
        SerialSettings& record = engine->parameters().serial;
        // Starting from the saved set undoes the refused value the previous case left in the
        // record.
        record = engine->parameters().saved;
        record.*c.field = c.refused;
        record.flc = 3; // asked for too, and accepted
        EXPECT_FALSE(engine->writeParameterSet(-1));
        EXPECT_EQ(listener.failed.text(), c.word);
        EXPECT_EQ(listener.counts().kept, std::vector<std::string>{c.word});
        EXPECT_TRUE(
            sim->statusHas("saved br=4 dbits=8 sbits=1 prty=0 flc=3 ccts=1 cdcd=1 cdsr=1 cdtr=0"))
            << sim->call("status");
        EXPECT_EQ(engine->parameters().saved.flc, 3);
        // Both copies of the saved flow control, the simulator's and the engine's, go back to 0 so
        // that the next case starts from the same state.
        ASSERT_EQ(sim->call("set saved flc 0"), "ok");
        engine->parameters().saved.flc = 0;
        ASSERT_TRUE(engine->setBaudRate(9600)); // the module runs at its saved speed again
    }
}

TEST_P(Identified, AfterAFactoryResetARefusedValueKeepsTheFactoryOneAndIsSaved) {
    // Saved once with flow control, so that identification's record differs from the factory.
    engine->setMode(EngineMode::comEngineModeAT);
    engine->parameters().serial = engine->parameters().saved;
    engine->parameters().serial.flc = 3;
    ASSERT_TRUE(engine->writeParameterSet(-1));
    ASSERT_TRUE(sim->statusHas("saved br=4 dbits=8 sbits=1 prty=0 flc=3"));
    // The module takes its saved speed once it has read "go"; the host follows after that.
    ASSERT_TRUE(sim->statusHas("mode=at line=9600"));
    ASSERT_TRUE(engine->setBaudRate(9600));
    engine->setMode(EngineMode::comEngineModeAT);
    ASSERT_NE(engine->parameters().restoreFactorySettings(), 0);
    ASSERT_TRUE(sim->statusHas("saved br=4 dbits=8 sbits=1 prty=0 flc=0"));
    listener.reset();
    // The first write sent flc=3 itself; without this the search at the end would find it.
    ASSERT_EQ(sim->call("transcript clear"), "ok");
    SerialSettings& record = engine->parameters().serial;
    // Two earlier values could be put back here: 3, saved before the reset, and the factory's 0.
    // The test expects 0, and br=6 in the status shows that the save took place.
    record.flc = 999; // refused
    record.br = 6;
    EXPECT_FALSE(engine->writeParameterSet(-1));
    EXPECT_EQ(listener.failed.text(), "flc");
    EXPECT_EQ(listener.counts().kept, std::vector<std::string>{"flc"});
    EXPECT_EQ(listener.counts().notSaved, 0);
    // Not the flow control saved before the reset: the user never asked for it again.
    EXPECT_TRUE(sim->statusHas("saved br=6 dbits=8 sbits=1 prty=0 flc=0")) << sim->call("status");
    EXPECT_EQ(sim->transcript().find("< flc=3"), std::string::npos);
}

// With prty neither set nor restored, "save" is left out, so the accepted flc=3 is not stored
// either; "go" is still sent.
TEST_P(Identified, AValueThatCannotBePutBackLeavesTheSetUnsaved) {
    engine->parameters().serial.flc = 3;
    ASSERT_EQ(sim->call("fault error prty"), "ok"); // refuses the earlier value as well
    EXPECT_FALSE(engine->writeParameterSet(-1));
    EXPECT_EQ(listener.failed.text(), "prty");
    EXPECT_EQ(listener.counts().notSaved, 1);
    EXPECT_TRUE(sim->statusHas("saved br=4 dbits=8 sbits=1 prty=0 flc=0 ccts=1 cdcd=1 cdsr=1"));
    EXPECT_EQ(sim->transcript().find("< save"), std::string::npos);
    EXPECT_TRUE(sent("go"));
}

// The settings and "save" need configuration mode, so a refused "conf" must be the only failure
// recorded, not followed by one for each setting.
TEST_P(Identified, ARefusedConfigurationModeSendsNothingElse) {
    ASSERT_EQ(sim->call("fault error conf"), "ok");
    EXPECT_FALSE(engine->writeParameterSet(-1));
    EXPECT_EQ(listener.failed.words(), std::vector<std::string>{"conf"});
    EXPECT_EQ(sim->transcript().find("< br="), std::string::npos);
    EXPECT_EQ(sim->transcript().find("save"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, Identified, ::testing::Values(Line::pty, Line::rfc2217), lineName);

} // namespace
} // namespace engine::test
