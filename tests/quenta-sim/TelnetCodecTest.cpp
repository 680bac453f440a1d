#include "TelnetCodec.h"

#include <gtest/gtest.h>

#include <random>

namespace qsim {
namespace {

using namespace telnet;

struct Recorder final : TelnetCodec::Handler {
    std::vector<std::uint8_t> data, raw;
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> commands;
    int enabled = 0;
    void onTelnetData(std::span<const std::uint8_t> b) override {
        data.insert(data.end(), b.begin(), b.end());
    }
    void onComPortCommand(std::uint8_t c, std::span<const std::uint8_t> p) override {
        commands.push_back({c, {p.begin(), p.end()}});
    }
    void onComPortEnabled() override { ++enabled; }
    void sendRaw(std::span<const std::uint8_t> b) override {
        raw.insert(raw.end(), b.begin(), b.end());
    }
};

TEST(TelnetCodec, SplitsDataCommandsAndNegotiation) {
    Recorder r;
    TelnetCodec codec(r);
    // Data with an escaped 0xFF, COM-PORT offered, an unknown option asked for, a
    // SET-BAUDRATE whose value holds an escaped 0xFF, all cut at awkward places.
    std::vector<std::uint8_t> in = {
        'a', IAC,          IAC, 'b', IAC, WILL, OPT_COM_PORT, IAC, DO,  24, IAC,
        SB,  OPT_COM_PORT, 1,   0,   0,   IAC,  IAC,          0,   IAC, SE, 'c'};
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        Recorder rr;
        TelnetCodec c(rr);
        c.feed(std::span(in).first(cut));
        c.feed(std::span(in).subspan(cut));
        EXPECT_EQ(rr.data, (std::vector<std::uint8_t>{'a', 0xFF, 'b', 'c'})) << "cut at " << cut;
        ASSERT_EQ(rr.commands.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(rr.commands[0].second, (std::vector<std::uint8_t>{0, 0, 0xFF, 0}));
        EXPECT_EQ(rr.raw, (std::vector<std::uint8_t>{IAC, DO, OPT_COM_PORT, IAC, WONT, 24}));
        EXPECT_EQ(rr.enabled, 1);
    }
}

TEST(TelnetCodec, RepeatedOffersAreAnsweredOnceSoNoNegotiationLoops) {
    Recorder r;
    TelnetCodec codec(r);
    std::vector<std::uint8_t> in;
    for (int i = 0; i < 5; ++i) {
        in.insert(in.end(), {IAC, WILL, OPT_COM_PORT, IAC, DO, OPT_BINARY});
    }
    codec.feed(in);
    EXPECT_EQ(r.raw, (std::vector<std::uint8_t>{IAC, DO, OPT_COM_PORT, IAC, WILL, OPT_BINARY}));
}

TEST(TelnetCodec, HostileInputIsAbsorbed) {
    Recorder r;
    TelnetCodec codec(r);
    // An endless sub-negotiation must not grow memory, and the stream recovers after it.
    std::vector<std::uint8_t> longSb = {IAC, SB, OPT_COM_PORT, 1};
    longSb.insert(longSb.end(), 100000, 7);
    longSb.insert(longSb.end(), {IAC, SE, 'x'});
    codec.feed(longSb);
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(r.data, std::vector<std::uint8_t>{'x'});

    std::mt19937 rng(42);
    std::vector<std::uint8_t> noise(200000);
    for (auto& b : noise) {
        // Heavy on IAC and command bytes to reach every state.
        int v = static_cast<int>(rng() % 12);
        b = v < 6 ? static_cast<std::uint8_t>(240 + rng() % 16) : static_cast<std::uint8_t>(rng());
    }
    codec.feed(noise);
    // Whatever state the noise left, a finished sub-negotiation and a NOP bring data back.
    codec.feed(std::vector<std::uint8_t>{IAC, SE, IAC, 241, IAC, 241});
    r.data.clear();
    codec.feed(std::vector<std::uint8_t>{'o', 'k'});
    EXPECT_EQ(r.data, (std::vector<std::uint8_t>{'o', 'k'}));
}

} // namespace
} // namespace qsim
