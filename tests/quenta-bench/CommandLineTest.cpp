// quenta-bench's command line, and its messages in the user's language.
#include "BenchOptions.h"
#include "support/BuildPaths.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

using namespace bench;

namespace {

// Handed to parseCommandLine as the fallback program, so a row that gives no `--sim` expects this
// path back in its options.
const QString kDefaultSim = QStringLiteral("/opt/quenta-sim");

// One command line and what parsing it must give. `options` is compared only when `error` is
// empty, so rows with an error leave it as `{}`.
struct Case {
    QStringList args;
    bool help;
    QString error;
    BenchOptions options;
};

TEST(BenchCommandLine, OptionsAndTheirErrors) {
    const QString rfc = QStringLiteral("--rfc2217");
    const QString any = QStringLiteral("127.0.0.1:0");
    // The rows fix how words are consumed. Whatever follows `--` goes to the simulator untouched,
    // so `--help` and `--attach` there are plain arguments. An option takes the next word even if
    // that begins with dashes: `--sim --attach` names a program called `--attach`. Of two `--sim`
    // the last one wins. `-geometry` is passed over together with its value, while `-display`
    // without one is an error, as is `--attach` combined with `--sim` or `--`.
    const std::vector<Case> cases{
        {{}, false, {}, {kDefaultSim, defaultSimArgs(), {}}},
        {{"--sim", "/x/sim", "--", rfc, any}, false, {}, {"/x/sim", {rfc, any}, {}}},
        {{"--", rfc, any, "--help"}, false, {}, {kDefaultSim, {rfc, any, "--help"}, {}}},
        {{"--attach", "/run/ctl"}, false, {}, {kDefaultSim, defaultSimArgs(), "/run/ctl"}},
        {{"-geometry", "+10+10", "--attach", "/run/ctl"},
         false,
         {},
         {kDefaultSim, defaultSimArgs(), "/run/ctl"}},
        {{"--help"}, true, {}, {kDefaultSim, defaultSimArgs(), {}}},
        {{"--attach", "/run/ctl", "--", rfc, any}, false, "--attach, --sim --", {}},
        {{"--attach", "/run/ctl", "--sim", "/x"}, false, "--attach, --sim --", {}},
        {{"--sim"}, false, "--sim ?", {}},
        {{"--attach"}, false, "--attach ?", {}},
        {{"--bogus"}, false, "--bogus", {}},
        {{"-h"}, true, {}, {kDefaultSim, defaultSimArgs(), {}}},
        {{"--sim", "/x/sim", "--sim", "/y/sim"}, false, {}, {"/y/sim", defaultSimArgs(), {}}},
        {{"--", "--attach", "/run/ctl"}, false, {}, {kDefaultSim, {"--attach", "/run/ctl"}, {}}},
        {{"--sim", "--attach"}, false, {}, {"--attach", defaultSimArgs(), {}}},
        {{"/x/sim"}, false, "/x/sim", {}},
        {{"--attach", "/run/ctl", "stray"}, false, "stray", {}},
        {{"-display"}, false, "-display", {}},
        {{"--attach", "/run/ctl", "--sim"}, false, "--sim ?", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine line = parseCommandLine(c.args, kDefaultSim);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.error, c.error);
        if (c.error.isEmpty()) {
            EXPECT_EQ(line.options.simProgram, c.options.simProgram);
            EXPECT_EQ(line.options.simArgs, c.options.simArgs);
            EXPECT_EQ(line.options.attachTo, c.options.attachTo);
        }
    }
}

// The program picks its language as the configurator does (LANGUAGE first, then LC_ALL, ...).
TEST(BenchCommandLine, TheProgramAnswersInTheUsersLanguage) {
    // `environment` is the whole environment of the run apart from the platform setting added
    // below, and `output` is a piece of text that must occur somewhere in what the program prints.
    struct Run {
        QStringList environment;
        QStringList args;
        int status;
        const char* output;
    };
    // In the first row LANGUAGE=de must win over an English LANG, in the second LC_ALL over a
    // German LANG. The last two rows set LANG alone.
    const std::vector<Run> runs{
        {{"LANGUAGE=de", "LANG=en_US.UTF-8"},
         {"--bogus"},
         2,
         "quenta-bench: --bogus (siehe --help)"},
        {{"LC_ALL=en_GB.UTF-8", "LANG=de_DE.UTF-8"},
         {"--bogus"},
         2,
         "quenta-bench: --bogus (try --help)"},
        {{"LANG=de_DE.UTF-8"}, {"--help"}, 0, "Aufruf:"},
        {{"LANG=C"}, {"--help"}, 0, "Usage:"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.environment.join(' ').toStdString());
        QProcess p;
        // setEnvironment replaces the inherited environment instead of adding to it, so the
        // language settings of whoever runs the test cannot change the result. The offscreen
        // platform lets the program start without a display.
        p.setEnvironment(r.environment + QStringList{"QT_QPA_PLATFORM=offscreen"});
        p.start(QString::fromUtf8(testing_support::runtimeDir()) + QStringLiteral("/quenta-bench"),
                r.args);
        // This is also false when the program could not be started. The test stops here because an
        // exit code would then mean nothing.
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), r.status);
        // Both streams are joined, so a row need not say whether its text comes on standard output
        // (help) or standard error (refusals).
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_TRUE(out.contains(QString::fromUtf8(r.output))) << out.toStdString();
    }
}

} // namespace

namespace {

// The quenta-sim that the program `pid` started, or 0 while there is none.
pid_t simulatorOf(qint64 pid) {
    // The kernel lists here the children created by one thread, in this case the main one, whose
    // thread id equals the process id.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    // The list ends with a space, so the last piece is empty. It yields the path /proc//comm,
    // which does not open, and is passed over.
    for (const QByteArray& child : children.readAll().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child.trimmed())));
        // comm ends in a newline, hence the trim. A child that has been forked but has not yet
        // executed the simulator still bears its parent's name, so it does not match until the
        // simulator really runs.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "quenta-sim")
            return child.trimmed().toInt();
    }
    return 0;
}

// Gone, or a zombie that nobody has reaped yet: it runs no more.
bool hasEnded(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The third field of stat is the state, as in `123 (quenta-sim) Z ...`. Splitting at spaces
    // finds it because the program's name contains none.
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().split(' ').value(2) == "Z";
}

TEST(BenchCommandLine, TheProgramEndsItsSimulatorHoweverItIsEnded) {
    // SIGTERM and SIGINT can be handled by the program. SIGKILL cannot, so in that round the
    // simulator has to end without any cleanup code of its parent running.
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        QProcess bench;
        bench.setEnvironment({QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        bench.start(QString::fromUtf8(testing_support::runtimeDir()) +
                    QStringLiteral("/quenta-bench"));
        ASSERT_TRUE(bench.waitForStarted(20000));
        pid_t sim = 0;
        // The simulator's pid has to be learned while the bench still lives: once the parent is
        // gone, its list of children is gone too. The lambda stores the pid in `sim` for the check
        // after the kill.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return (sim = simulatorOf(bench.processId())) != 0; }, 20000));
        ::kill(static_cast<pid_t>(bench.processId()), signal);
        ASSERT_TRUE(bench.waitForFinished(20000));
        // The simulator is polled separately, since it may end a little later than the bench does.
        EXPECT_TRUE(QTest::qWaitFor([&] { return hasEnded(sim); }, 20000));
        if (signal != SIGKILL) { // cleaned up, not killed
            // Qt reports NormalExit when a process exits by itself and CrashExit when a signal
            // ends it, so this shows that the signal was handled.
            EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit);
        }
    }
}

} // namespace
