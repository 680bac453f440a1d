// The bench window in English and German: every text fits, every control is reached by the
// keyboard and heard by its visible label, the lamps are heard with their state; and a picture
// of the window in each language goes into the build tree.
#include "BenchTestSupport.h"
#include "support/BuildPaths.h"
#include "support/TextFit.h"

#include <QDir>
#include <QLabel>
#include <set>

using namespace bench_tests;
using testing_support::accessibleName;
using testing_support::labelledBy;
using testing_support::plain;

namespace {

// Expected texts in UTF-8. The ampersands mark the keyboard shortcuts and belong to a label's raw
// text, so they must stay here; they are taken out where an accessible name is compared.
struct Words {
    const char* language;
    const char* title;
    const char* card;
    const char* power;
    const char* port;
    const char* transcript;
    const char* dsrOn;
    const char* linkNone;
};

const Words english{"en",           "Quenta bench", "Module 1: m1", "&Power on", "P&lugged into:",
                    "&Transcript:", "DSR on",       "No link"};
const Words german{"de",          "Quenta-Prüfstand", "Modul 1: m1", "&Eingeschaltet",
                   "&Steckt in:", "&Protokoll:",      "DSR ein",     "Keine Verbindung"};

void PrintTo(const Words& w, std::ostream* out) {
    *out << w.language;
}

class BenchText : public ::testing::TestWithParam<Words> {};

// Compares the whole text, ampersand included, and gives null when no label has it, so callers
// check the result before using it.
QLabel* labelWithText(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}

TEST_P(BenchText, EveryTextFitsAndEveryControlIsReachedAndHeard) {
    const Words& w = GetParam();
    // A pty and an RFC 2217 port: the pty's line says that it carries no modem lines.
    testing_support::TempDir dir;
    // The folder is declared before the bench, so it is removed only after the window is gone.
    const QString pty = QString::fromStdString((dir / "tty").string());
    // The order of the options fixes what follows: the pty becomes COM5 and the RFC 2217 port
    // COM6, module X gets card 1 and K2 card 2.
    Bench bench({simProgram,
                 {"--pty", pty, "--rfc2217", "127.0.0.1:0", "--module", "X", "--module", "K2"},
                 {}},
                QString::fromLatin1(w.language));
    ASSERT_TRUE(bench.live) << bench.window->message().toStdString();
    // Only module 1 is powered. Waiting for its lamp and its first transcript line means the texts
    // are measured in a window that is in use.
    QTest::mouseClick(bench.power(1), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return bench.lamp(1, "dsr")->state(); }));
    ASSERT_TRUE(waitFor([&] { return !bench.transcript(1).isEmpty(); }));
    // Resizes to the current texts and lets pending layout events run; measuring earlier could
    // judge stale sizes.
    bench.window->adjustSize();
    QCoreApplication::processEvents();

    EXPECT_EQ(bench.window->windowTitle(), QString::fromUtf8(w.title));
    const auto portLine = [&](const char* name) {
        return bench.window->header()->findChild<QLabel*>(QLatin1String(name))->text();
    };
    // COM5 is the pty, and its line mentions DSR to say that the modem lines are missing. COM6
    // carries them, so its line has no such note.
    EXPECT_TRUE(portLine("port1").startsWith("COM5 ") && portLine("port1").contains("DSR"))
        << portLine("port1").toStdString();
    EXPECT_TRUE(portLine("port2").startsWith("COM6 ") && !portLine("port2").contains("DSR"))
        << portLine("port2").toStdString();
    EXPECT_EQ(bench.window->card(1)->title(), QString::fromUtf8(w.card));
    for (const std::string& f : testing_support::textFaults(*bench.window->header()))
        ADD_FAILURE() << w.language << " header: " << f;

    std::vector<QWidget*> controls;
    for (int card : {1, 2}) {
        ModuleCard* c = bench.window->card(card);
        for (const std::string& f : testing_support::textFaults(*c))
            ADD_FAILURE() << w.language << " card " << card << ": " << f;
        // Heard by the words the user reads beside them.
        EXPECT_EQ(accessibleName(bench.power(card)), plain(QString::fromUtf8(w.power)));
        QLabel* portLabel = labelWithText(c, QString::fromUtf8(w.port));
        ASSERT_TRUE(portLabel);
        EXPECT_TRUE(labelledBy(bench.port(card), portLabel));
        auto* transcript = c->findChild<QPlainTextEdit*>(QStringLiteral("transcript"));
        QLabel* transcriptLabel = labelWithText(c, QString::fromUtf8(w.transcript));
        ASSERT_TRUE(transcriptLabel);
        EXPECT_TRUE(labelledBy(transcript, transcriptLabel));
        // Gathers three controls from each card for the Tab check below.
        controls.insert(controls.end(), {bench.power(card), bench.port(card), transcript});
    }
    // Module 1 is on and module 2 was never powered, so one lamp is heard as lit and the other as
    // having no link.
    EXPECT_EQ(accessibleName(bench.lamp(1, "dsr")), QString::fromUtf8(w.dsrOn));
    EXPECT_EQ(accessibleName(bench.lamp(2, "link")), QString::fromUtf8(w.linkNone));

    // Tab reaches every control.
    std::set<QWidget*> reached;
    QWidget* at = bench.power(1);
    // The focus chain is a ring, so any starting point will do. Inserting a widget already seen
    // returns false and ends the walk after one round; the limit of 50 stops a chain that never
    // comes back to a known widget.
    for (int i = 0; i < 50 && reached.insert(at).second; ++i)
        at = at->nextInFocusChain();
    for (QWidget* control : controls)
        EXPECT_TRUE(reached.count(control)) << control->objectName().toStdString();

    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    // mkpath also succeeds when the folder is already there, so repeated runs pass.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/bench-%1.png").arg(w.language);
    EXPECT_TRUE(bench.window->grab().save(file)) << file.toStdString();
}

// The language code becomes the end of the test's name and also names the picture, so the two runs
// write bench-en.png and bench-de.png without overwriting each other.
INSTANTIATE_TEST_SUITE_P(BothLanguages, BenchText, ::testing::Values(english, german),
                         [](const auto& instance) { return std::string(instance.param.language); });

} // namespace
