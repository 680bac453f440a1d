// The bench window against real simulators: what the user does in it reaches the simulator,
// what changes there shows on the cards, and the window outlives its simulator.
#include "BenchTestSupport.h"
#include "support/ChannelEvents.h"
#include "support/Channels.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <csignal>

using namespace bench_tests;

namespace {

// A program that opens the module's port through the real serial library, as the configurator
// does; it closes the port when it goes.
class SerialHost {
public:
    explicit SerialHost(const std::string& address) {
        ok_ = comOpen(address.c_str(), "", testing_support::ChannelEvents::onEvent,
                      reinterpret_cast<uintptr_t>(&events), &handle_) == 0 &&
              events.waitFlag(events.opened);
        std::int32_t baud = 9600;
        ok_ = ok_ && comSetProperty(handle_, propBaudRate, &baud, sizeof baud) == 0;
    }
    ~SerialHost() {
        if (!handle_)
            return;
        testing_support::closeChannel(handle_);
        events.waitFlag(events.closed);
    }
    bool ok() const { return ok_; }
    bool write(std::string_view bytes) {
        return comWrite(handle_, bytes.data(), static_cast<uint32_t>(bytes.size())) == 0;
    }

    testing_support::ChannelEvents events;

private:
    ComHandle handle_ = nullptr;
    bool ok_ = false;
};

// The module port's address as the simulator's state names it.
std::string portAddress(const Bench& bench) {
    const std::string state = bench.ask("state");
    const auto at = state.find("address=") + 8;
    return state.substr(at, state.find(' ', at) - at);
}

TEST(BenchWindow, PowerAndPortChosenInTheWindowReachTheSimulator) {
    Bench bench(Bench::started());
    ASSERT_TRUE(bench.live) << bench.window->message().toStdString();
    EXPECT_NE(bench.window->simProcessId(), 0);

    // By keyboard, as a user without a mouse does it.
    bench.power(1)->setFocus();
    QTest::keyClick(bench.power(1), Qt::Key_Space);
    EXPECT_TRUE(
        simShows(bench.window->socketPath(), "module 1 m1 type=X boad=0012F3C0DE01 power=on"));
    EXPECT_TRUE(waitFor([&] { return bench.power(1)->isChecked(); }));

    // Module 2 into COM5: the first comes out of it.
    QComboBox* port = bench.port(2);
    ASSERT_EQ(port->currentText(), QStringLiteral("no port"));
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Up);
    EXPECT_TRUE(simShows(bench.window->socketPath(), "port 1 COM5"));
    EXPECT_TRUE(simShows(bench.window->socketPath(), "module=m2\n"));
    EXPECT_TRUE(simShows(bench.window->socketPath(), "port=COM5 dsr=off"));
    EXPECT_TRUE(waitFor([&] { return bench.port(1)->currentText() == QStringLiteral("no port"); }));
    EXPECT_EQ(port->currentText(), QStringLiteral("COM5"));

    // And out again through "no port".
    QTest::keyClick(port, Qt::Key_Down);
    EXPECT_TRUE(simShows(bench.window->socketPath(), "host=closed module=none\n"));
}

TEST(BenchWindow, LampsFollowDsrAndDcd) {
    OwnSim sim;
    ASSERT_TRUE(sim.started());
    Bench bench(Bench::attachedTo(sim));
    ASSERT_TRUE(bench.live) << bench.window->message().toStdString();
    const auto lampSays = [&](int card, const char* lamp, bool on, const QString& name) {
        return waitFor([&] {
            controls::LedIndicator* led = bench.lamp(card, lamp);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(led);
            return led->state() == on && a && a->text(QAccessible::Name) == name;
        });
    };
    EXPECT_TRUE(lampSays(1, "dsr", false, QStringLiteral("DSR off")));

    QTest::mouseClick(bench.power(1), Qt::LeftButton);
    EXPECT_TRUE(lampSays(1, "dsr", true, QStringLiteral("DSR on")));
    EXPECT_TRUE(lampSays(1, "dcd", false, QStringLiteral("DCD off")));

    // Module 1 calls module 2 (its remote address, the PIN they share): the link comes up.
    ASSERT_EQ(sim.ask("set 1 working cmds 8"), "ok\n");
    ASSERT_EQ(sim.ask("set 1 working brad 0012F3C0DE02"), "ok\n");
    QTest::mouseClick(bench.power(2), Qt::LeftButton);
    EXPECT_TRUE(lampSays(1, "dcd", true, QStringLiteral("DCD on"))) << sim.ask("state");
    EXPECT_TRUE(lampSays(1, "link", true, QStringLiteral("Link up with m2")));
    EXPECT_TRUE(lampSays(2, "dcd", true, QStringLiteral("DCD on")));

    QTest::mouseClick(bench.power(2), Qt::LeftButton);
    EXPECT_TRUE(simShows(sim.socket(), "module 2 m2 type=K2 boad=0012F3C0DE02 power=off"));
    EXPECT_TRUE(lampSays(2, "dsr", false, QStringLiteral("DSR off")));
    EXPECT_TRUE(lampSays(1, "dcd", false, QStringLiteral("DCD off")));
    EXPECT_TRUE(lampSays(1, "link", false, QStringLiteral("No link")));
}

TEST(BenchWindow, TranscriptShowsWhatTheHostSent) {
    Bench bench(Bench::started());
    ASSERT_TRUE(bench.live) << bench.window->message().toStdString();
    SerialHost host(portAddress(bench));
    ASSERT_TRUE(host.ok());
    auto* portLine = bench.window->header()->findChild<QLabel*>(QStringLiteral("port1"));
    EXPECT_TRUE(waitFor([&] { return portLine->text().endsWith("a program has the port open"); }))
        << portLine->text().toStdString();

    QTest::mouseClick(bench.power(1), Qt::LeftButton);
    ASSERT_TRUE(simShows(bench.window->socketPath(), "power=on"));
    ASSERT_TRUE(host.events.waitFor("+++"));
    ASSERT_TRUE(host.write("\r\r\x1b\x1b"));
    ASSERT_TRUE(host.events.waitFor("#"));
    ASSERT_TRUE(host.write("boad\r"));
    ASSERT_TRUE(host.events.waitFor("0012F3C0DE01"));
    EXPECT_TRUE(waitFor([&] { return bench.transcript(1).contains(" m1 < boad"); }))
        << bench.transcript(1).toStdString();
    EXPECT_TRUE(bench.transcript(1).contains(" m1 > 0012F3C0DE01"));
    // The port's own events show on the card of the module in it, not on the other.
    EXPECT_TRUE(bench.transcript(1).contains(" COM5 * host opened the port"));
    EXPECT_FALSE(bench.transcript(2).contains(" m1 "));
}

// However the simulator goes, the window says so, keeps the last state and takes no commands.
TEST(BenchWindow, SurvivesItsSimulatorEnding) {
    const auto checkEnded = [](Bench& bench, const char* how) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(waitFor([&] { return bench.window->hasEnded(); }));
        EXPECT_TRUE(bench.window->message().startsWith("The simulator has ended"))
            << bench.window->message().toStdString();
        EXPECT_FALSE(bench.power(1)->isEnabled());
        EXPECT_FALSE(bench.port(2)->isEnabled());
        EXPECT_TRUE(bench.power(1)->isChecked()); // the last state stays in view
        // A click now is no command and no crash.
        QTest::mouseClick(bench.power(1), Qt::LeftButton);
        QTest::keyClick(bench.port(2), Qt::Key_Up);
        QCoreApplication::processEvents();
        EXPECT_TRUE(bench.window->isVisible());
    };
    {
        Bench bench(Bench::started());
        ASSERT_TRUE(bench.live);
        QTest::mouseClick(bench.power(1), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return bench.power(1)->isChecked(); }));
        ASSERT_EQ(::kill(static_cast<pid_t>(bench.window->simProcessId()), SIGKILL), 0);
        checkEnded(bench, "its own simulator killed");
        EXPECT_TRUE(waitFor([&] { return bench.window->message().contains("signal"); }));
    }
    {
        OwnSim sim;
        ASSERT_TRUE(sim.started());
        Bench bench(Bench::attachedTo(sim));
        ASSERT_TRUE(bench.live);
        QTest::mouseClick(bench.power(1), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return bench.power(1)->isChecked(); }));
        ASSERT_EQ(sim.ask("quit"), "ok\n");
        checkEnded(bench, "the attached simulator quit");
        EXPECT_TRUE(sim.waitForEnd());
    }
}

// A window attached later shows what the transcript held before it came, on the right cards.
TEST(BenchWindow, AnAttachedWindowShowsTheTranscriptSoFar) {
    OwnSim sim;
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.ask("power on 2"), "ok\n");
    Bench bench(Bench::attachedTo(sim));
    ASSERT_TRUE(bench.live);
    EXPECT_TRUE(bench.transcript(1).contains(" COM5 * m1 plugged in"))
        << bench.transcript(1).toStdString();
    EXPECT_TRUE(bench.transcript(2).contains(" m2 * power on"))
        << bench.transcript(2).toStdString();
    EXPECT_FALSE(bench.transcript(1).contains(" m2 "));
}

TEST(BenchWindow, AttachedWindowLeavesTheSimulatorRunningAndAMissingOneIsSaid) {
    OwnSim sim;
    ASSERT_TRUE(sim.started());
    {
        // Named as a user in that folder names it.
        const QString here = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QFileInfo(sim.socket()).path()));
        Bench bench({{}, {}, QFileInfo(sim.socket()).fileName()});
        QDir::setCurrent(here);
        ASSERT_TRUE(bench.live) << bench.window->message().toStdString();
    }
    EXPECT_NE(sim.ask("state").find("module 1 m1"), std::string::npos);

    testing_support::TempDir nowhere;
    Bench lost({{}, {}, QString::fromStdString((nowhere / "control").string())});
    EXPECT_FALSE(lost.live);
    EXPECT_TRUE(waitFor([&] { return lost.window->hasEnded(); }));
    EXPECT_TRUE(lost.window->message().startsWith("The simulator cannot be reached"))
        << lost.window->message().toStdString();
}

TEST(BenchWindow, ASimulatorThatCannotStartIsSaid) {
    Bench bench({simProgram, {QStringLiteral("--no-such-option")}, {}});
    EXPECT_FALSE(bench.live);
    EXPECT_TRUE(waitFor([&] { return bench.window->hasEnded(); }));
    EXPECT_EQ(bench.window->message(),
              "The simulator has ended (exit status 2). The cards show its last state; the "
              "controls are off.");
}

} // namespace
