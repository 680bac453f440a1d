// The bench window on real quenta-sim processes: one the window starts, one the test starts
// for --attach, and the simulator's own view asked over its control socket.
#pragma once

#include "BenchWindow.h"
#include "ModuleCard.h"
#include "controls/LedIndicator.h"
#include "support/BuildPaths.h"
#include "support/ControlSocket.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace bench_tests {

using namespace bench;

inline constexpr int waitMs = 20000; // generous: suites run side by side, sanitized too
inline const QString simProgram =
    QString::fromUtf8(testing_support::runtimeDir()) + QStringLiteral("/quenta-sim");

inline bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, waitMs);
}

// The simulator's own state, asked until it shows `text` (or the wait is over).
inline bool simShows(const QString& socket, const std::string& text) {
    return waitFor([&] {
        return testing_support::controlRequest(socket.toStdString(), "state").find(text) !=
               std::string::npos;
    });
}

// A quenta-sim the test runs itself, two modules and one RFC 2217 port; killed when it goes.
class OwnSim {
public:
    OwnSim() {
        process_.start(simProgram,
                       {QStringLiteral("--control"), socket(), QStringLiteral("--no-stdin"),
                        QStringLiteral("--rfc2217"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--module"), QStringLiteral("X"), QStringLiteral("--module"),
                        QStringLiteral("K2")});
        started_ = process_.waitForReadyRead(waitMs);
    }
    ~OwnSim() {
        process_.kill();
        process_.waitForFinished(waitMs);
    }
    bool started() const { return started_; }
    QString socket() const { return QString::fromStdString((dir_ / "control").string()); }
    std::string ask(const std::string& command) const {
        return testing_support::controlRequest(socket().toStdString(), command);
    }
    bool waitForEnd() {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(waitMs);
    }

private:
    testing_support::TempDir dir_;
    QProcess process_;
    bool started_ = false;
};

// The window with its cards, as the user sees them once the simulator answered.
struct Bench {
    explicit Bench(const BenchOptions& options, const QString& language = QStringLiteral("en"))
        : window(std::make_unique<BenchWindow>(options, language)) {
        window->show();
        const auto ready = [&] {
            return window->isLive() && window->card(1) && window->card(2);
        };
        waitFor([&] { return ready() || window->hasEnded(); });
        live = ready();
    }
    static BenchOptions started() { return {simProgram, defaultSimArgs(), {}}; }
    static BenchOptions attachedTo(const OwnSim& sim) { return {{}, {}, sim.socket()}; }

    template <typename T> T* in(int card, const char* name) const {
        return window->card(card)->findChild<T*>(QLatin1String(name));
    }
    QCheckBox* power(int card) const { return in<QCheckBox>(card, "power"); }
    QComboBox* port(int card) const { return in<QComboBox>(card, "port"); }
    controls::LedIndicator* lamp(int card, const char* name) const {
        return in<controls::LedIndicator>(card, name);
    }
    QString transcript(int card) const {
        return in<QPlainTextEdit>(card, "transcript")->toPlainText();
    }
    std::string ask(const std::string& command) const {
        return testing_support::controlRequest(window->socketPath().toStdString(), command);
    }

    std::unique_ptr<BenchWindow> window;
    bool live = false;
};

} // namespace bench_tests
