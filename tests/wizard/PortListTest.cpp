// The port list: its rules on the two kinds of string, then the port page on the real
// libserwire.so enumeration of a port map with ptys.
#include "ports/PortList.h"
#include "support/BuildPaths.h"
#include "support/HeldEnumeration.h"
#include "support/HoldingProcess.h"
#include "support/Languages.h"
#include "support/MessageBoxResponder.h"
#include "support/Pty.h"
#include "support/TextFit.h"
#include "support/WizardTestSupport.h"
#include "wizard/ComPortPage.h"
#include "wizard/PortList.h"
#include "wizard/SetupWizard.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTimer>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace wizard;
using namespace wizard_tests;

namespace {

std::vector<std::string> names(const std::vector<PortChoice>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
        out.push_back(c.name);
    return out;
}

} // namespace

TEST(PortListRules, CandidatesAreCheckedAndNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM3", "COM3"},    {"COM3)", "COM3"},  {"COM12", "COM12"}, {"COM10", "COM10"},
        {"COM123", "COM12"}, {"COM9x", "COM9"},  {"COM0", nullptr},  {"COMX", nullptr},
        {"COM", nullptr},    {"LPT1", nullptr},  {"com4", nullptr},  {"Com5", nullptr},
        {"", nullptr},       {"COM07", nullptr},
    };
    for (const auto& [candidate, want] : cases) {
        const auto got = normalisePortName(candidate);
        if (want)
            EXPECT_EQ(got, std::optional<std::string>(want)) << candidate;
        else
            EXPECT_FALSE(got) << candidate;
    }
}

TEST(PortListRules, EveryComInAFriendlyNameIsACandidate) {
    using V = std::vector<std::string>;
    EXPECT_EQ(friendlyNameCandidates("Communications Port (COM3)"), V{"COM3)"});
    EXPECT_EQ(friendlyNameCandidates("COM7 to COM8 bridge"), (V{"COM7 ", "COM8 "}));
    EXPECT_EQ(friendlyNameCandidates("COMCOM1"), (V{"COMCO", "COM1"}));
    EXPECT_EQ(friendlyNameCandidates("USB Serial Port"), V{});
}

TEST(PortListRules, ListIsOrderedByNumberWithoutRepeats) {
    struct Case {
        const char* what;
        std::vector<ports::PortEntry> ports;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"table and a friendly name",
         {{"COM10", ""}, {"COM1", ""}, {"COM3", ""}, {"/dev/ttyUSB0", "USB Serial Port (COM5)"}},
         {"COM1", "COM3", "COM5", "COM10"}},
        {"both sources name the same port", {{"COM4", "Serial port (COM4)"}}, {"COM4"}},
        {"lower case is no port name", {{"com4", ""}, {"COM2", ""}}, {"COM2"}},
        {"two in one friendly name", {{"/dev/x", "COM7 to COM8 bridge"}}, {"COM7", "COM8"}},
        {"the library's long form", {{"\\\\.\\COM12", "FT232R USB UART (COM12)"}}, {"COM12"}},
        {"nothing found", {}, {"COM1"}},
        {"nothing usable", {{"/dev/ttyS40", "Serial Port (/dev/ttyS40)"}}, {"COM1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(buildPortList(c.ports)), c.list) << c.what;
}

TEST(PortListRules, SelectionAndWhatTheEntryShows) {
    const std::vector<PortChoice> list = {{"COM1", "Communications Port (COM1)"},
                                          {"COM5", "FT232R USB UART (COM5)"},
                                          {"COM8", "COM7 to COM8 bridge"},
                                          {"COM9", ""}};
    EXPECT_EQ(selectPort(list, "COM5"), 1u);
    EXPECT_EQ(selectPort(list, "com5"), 0u) << "the stored port is compared exactly";
    EXPECT_EQ(selectPort(list, "COM2"), 0u);
    EXPECT_EQ(displayText(list[0]), "COM1 \u2013 Communications Port");
    EXPECT_EQ(displayText(list[1]), "COM5 \u2013 FT232R USB UART");
    EXPECT_EQ(displayText(list[2]), "COM8 \u2013 COM7 to COM8 bridge");
    EXPECT_EQ(displayText(list[3]), "COM9");
}

namespace {

class PortPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resources.loaded);
        workplace.writePortMap("COM10=" + ptys[0].slavePath() + "\nCOM3=" + ptys[1].slavePath() +
                               "\nCOM5=" + ptys[2].slavePath() + "\n");
    }

    // A mode-1 wizard on its port page, with `stored` as the stored port.
    QComboBox* openPortPage(const std::string& stored) {
        application->settings.ComPort = stored;
        application->settings.AppMode = 1;
        wizard = SetupWizard::build(*application);
        EXPECT_TRUE(wizard->prepare(nullptr));
        wizard->show();
        wizard->post(SheetCommand::next);
        return listShown();
    }
    // The port page's list, once the ports are known.
    QComboBox* listShown() {
        runPostedCalls();
        auto* page = qobject_cast<ComPortPage*>(wizard->GetActivePage());
        if (!page || !QTest::qWaitFor([page] { return !page->isListing(); }, 20000))
            return nullptr;
        return page->findChild<QComboBox*>(controls::controlName(ComPortPage::listControl));
    }

    std::vector<std::string> listed(const QComboBox* list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->itemData(i).toString().toStdString());
        return out;
    }

    ResourcesInUse resources;
    Workplace workplace;
    testing_support::Pty ptys[3];
    std::unique_ptr<app::ConfiguratorApp> application = workplace.makeApp();
    std::unique_ptr<SetupWizard> wizard;
};

} // namespace

TEST_F(PortPageTest, ListsTheEnumeratedPortsInOrderWithWhatTheyAre) {
    QComboBox* list = openPortPage("COM5");
    ASSERT_NE(list, nullptr);
    const auto ports = listed(list);
    // The machine's own serial hardware may be listed too; ours keep their order among them.
    std::vector<std::string> ours;
    for (const auto& p : ports)
        if (p == "COM3" || p == "COM5" || p == "COM10")
            ours.push_back(p);
    EXPECT_EQ(ours, (std::vector<std::string>{"COM3", "COM5", "COM10"}));
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.substr(3)) < std::stoi(b.substr(3));
    }));
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
    for (int i = 0; i < list->count(); ++i)
        if (list->itemData(i).toString() == "COM3") {
            EXPECT_EQ(list->itemText(i).toStdString(),
                      "COM3 \u2013 Serial port " + ptys[1].slavePath());
        }
    EXPECT_EQ(list->currentData().toString(), "COM5");
    EXPECT_EQ(application->settings.ComPort, "COM5");
}

TEST_F(PortPageTest, AStoredPortThatIsGoneGivesWayToTheFirstEntry) {
    QComboBox* list = openPortPage("COM42");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(application->settings.ComPort, list->itemData(0).toString().toStdString());
}

TEST_F(PortPageTest, AChoiceIsStoredAtOnceAsTheBareName) {
    QComboBox* list = openPortPage("COM3");
    ASSERT_NE(list, nullptr);
    const int at = list->findData(QStringLiteral("COM10"));
    ASSERT_GE(at, 0);
    list->setCurrentIndex(at);
    EXPECT_EQ(application->settings.ComPort, "COM10");
    list->setCurrentIndex(-1);
    EXPECT_EQ(application->settings.ComPort, "");
}

TEST_F(PortPageTest, WithoutTheLibraryOnlyCom1IsOffered) {
    testing_support::TempDir noLibrary;
    application = workplace.makeApp(noLibrary.path());
    application->settings.ComPort = "COM3";
    application->settings.AppMode = 1;
    wizard = SetupWizard::build(*application);
    ASSERT_TRUE(wizard->prepare(nullptr));
    wizard->post(SheetCommand::next);
    auto* list = listShown();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(listed(list), std::vector<std::string>{"COM1"});
    EXPECT_EQ(application->settings.ComPort, "COM1");
}

// Another search holding the library through the page's tries: the page says so in place of
// its hint, in words that fit, and offers the stored port, not COM1; Back and Next then look
// again.
TEST_F(PortPageTest, ASearchHoldingTheLibraryIsSaidAndTheStoredPortStays) {
    testing_support::LoadedSerwire library;
    ASSERT_TRUE(library.loaded());
    const auto hintShown = [this] {
        auto* hint = wizard->GetActivePage()->findChild<QLabel*>(QStringLiteral("hint"));
        return hint ? hint->text().toStdString() : std::string();
    };
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        resources.resources.setLanguage(QString::fromLatin1(language));
        auto held = std::make_unique<testing_support::HeldEnumeration>(library);
        ASSERT_TRUE(held->holding());
        QComboBox* list = openPortPage("COM5");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(listed(list), std::vector<std::string>{"COM5"});
        EXPECT_EQ(application->settings.ComPort, "COM5");
        EXPECT_EQ(hintShown(), app::loadString(336).toStdString());
        EXPECT_EQ(testing_support::textFaults(*wizard->GetActivePage()->pageWindow()),
                  std::vector<std::string>{});
        held.reset();
        wizard->post(SheetCommand::back);
        runPostedCalls();
        wizard->post(SheetCommand::next);
        list = listShown();
        ASSERT_NE(list, nullptr);
        for (const char* port : {"COM3", "COM5", "COM10"})
            EXPECT_GE(list->findData(QString::fromLatin1(port)), 0) << port;
        EXPECT_EQ(application->settings.ComPort, "COM5");
        EXPECT_NE(hintShown(), app::loadString(336).toStdString());
        EXPECT_FALSE(hintShown().empty());
    }
}

namespace {

QString pictureFolder() {
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
}

} // namespace

// The stored port held by another program (`sleep`, the pty open as its input): it is listed,
// greyed out with who holds it, and stays chosen; the hint says what to do instead of asking
// for the adapter. Choosing a free port brings the layout's hint back. The page goes into the
// build tree (screenshots/ports-held-<language>.png).
TEST_F(PortPageTest, APortHeldByAnotherProgramIsListedWithItsHolderAndStaysChosen) {
    const testing_support::HoldingProcess sleep(ptys[2].slavePath(), {"sleep", "1000"});
    const auto hint = [this] {
        return wizard->GetActivePage()->findChild<QLabel*>(QStringLiteral("hint"))->text();
    };
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        resources.resources.setLanguage(QString::fromLatin1(language));
        QComboBox* list = openPortPage("COM5");
        ASSERT_NE(list, nullptr);
        const int held = list->findData(QStringLiteral("COM5"));
        ASSERT_GE(held, 0) << "the held port is listed";
        const QString reason = app::loadString(370).arg(QStringLiteral("sleep")).arg(sleep.pid());
        EXPECT_EQ(list->itemText(held), QStringLiteral("COM5 \u2013 ") + reason);
        const auto* items = qobject_cast<const QStandardItemModel*>(list->model());
        ASSERT_NE(items, nullptr);
        EXPECT_FALSE(items->item(held)->isEnabled()) << "it cannot be chosen";
        EXPECT_EQ(list->currentIndex(), held);
        EXPECT_EQ(application->settings.ComPort, "COM5");
        const QString heldHint = app::loadString(373).arg(QStringLiteral("COM5"), reason);
        EXPECT_EQ(hint(), heldHint);
        for (const std::string& f : testing_support::textFaults(*wizard->GetActivePage()))
            ADD_FAILURE() << f;
        const QString picture = QStringLiteral("%1/ports-held-%2.png")
                                    .arg(pictureFolder(), QString::fromLatin1(language));
        EXPECT_TRUE(wizard->grab().save(picture)) << picture.toStdString();
        for (int i = 0; i < list->count(); ++i)
            EXPECT_EQ(items->item(i)->isEnabled(), i != held) << list->itemText(i).toStdString();
        list->setCurrentIndex(list->findData(QStringLiteral("COM3")));
        EXPECT_EQ(application->settings.ComPort, "COM3");
        EXPECT_NE(hint(), heldHint);
        EXPECT_FALSE(hint().isEmpty());
        // The keyboard passes over it.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(application->settings.ComPort, "COM10");
        QTest::keyClick(list, Qt::Key_Up);
        EXPECT_EQ(application->settings.ComPort, "COM3");
        wizard.reset();
    }
}

// The serial library names ports without a product name in its own English words; the list
// says them in the user's language (screenshots/ports-words-<language>.png).
TEST_F(PortPageTest, TheLibrarysWordsForAPortAreSaidInTheUsersLanguage) {
    workplace.writePortMap("COM3=" + ptys[1].slavePath() + "\nCOM9=rfc2217://127.0.0.1:7\n");
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        resources.resources.setLanguage(QString::fromLatin1(language));
        QComboBox* list = openPortPage("COM3");
        ASSERT_NE(list, nullptr);
        const auto textOf = [list](const char* port) {
            const int at = list->findData(QString::fromLatin1(port));
            return at < 0 ? QString() : list->itemText(at);
        };
        EXPECT_EQ(textOf("COM3"), QStringLiteral("COM3 \u2013 ") + app::loadString(377) +
                                      QStringLiteral(" ") +
                                      QString::fromStdString(ptys[1].slavePath()));
        EXPECT_EQ(textOf("COM9"), QStringLiteral("COM9 \u2013 ") + app::loadString(378) +
                                      QStringLiteral(" 127.0.0.1:7"));
        for (const std::string& f : testing_support::textFaults(*wizard->GetActivePage()))
            ADD_FAILURE() << f;
        const QString picture = QStringLiteral("%1/ports-words-%2.png")
                                    .arg(pictureFolder(), QString::fromLatin1(language));
        EXPECT_TRUE(wizard->grab().save(picture)) << picture.toStdString();
        wizard.reset();
    }
}

// The port page on a serwire whose enumeration answers only when the test lets it, in each
// language; the page while it waits goes into the build tree
// (screenshots/ports-listing-<language>.png).
class PortPageListing : public ::testing::TestWithParam<const char*> {};

TEST_P(PortPageListing, ASlowEnumerationLeavesTheWindowFreeAndTheListComesWhenReady) {
    ResourcesInUse resources(GetParam());
    ASSERT_TRUE(resources.loaded);
    Workplace workplace;
    testing_support::MessageBoxResponder boxes;
    // Held loaded by the test, so that the page's own loading finds the same copy.
    void* slow = dlopen(QUENTA_SLOW_SERWIRE_DIR "/libserwire.so", RTLD_NOW);
    ASSERT_NE(slow, nullptr) << dlerror();
    const auto waiting = reinterpret_cast<int (*)()>(dlsym(slow, "enumerationsWaiting"));
    const auto release = reinterpret_cast<void (*)()>(dlsym(slow, "releaseEnumerations"));
    ASSERT_TRUE(waiting && release);
    const std::unique_ptr<void, int (*)(void*)> unload(slow, dlclose);
    auto application = workplace.makeApp(QUENTA_SLOW_SERWIRE_DIR);
    application->settings.ComPort = "COM3";
    application->settings.AppMode = 1;
    auto wizard = SetupWizard::build(*application);
    // However the test ends, no enumeration is left waiting for the wizard's worker to join.
    struct Release {
        void (*release)();
        ~Release() { release(); }
    } releaseAtEnd{release};
    ASSERT_TRUE(wizard->prepare(nullptr));
    wizard->show();
    wizard->post(SheetCommand::next);
    // The enumeration has begun and waits for its slow name, and this thread meanwhile runs
    // the window: a timer fires and the page is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting() == 1; }, 20000));
    bool timerRan = false;
    QTimer::singleShot(0, wizard.get(), [&] { timerRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 20000));
    ASSERT_EQ(wizard->GetActivePage()->templateId(), ComPortPage::templateId);
    auto* list = wizard->GetActivePage()->findChild<QComboBox*>(
        controls::controlName(ComPortPage::listControl));
    ASSERT_NE(list, nullptr);
    auto* page = qobject_cast<ComPortPage*>(wizard->GetActivePage());
    EXPECT_TRUE(page->isListing());
    EXPECT_EQ(list->currentText(), app::loadString(335));
    for (const std::string& f : testing_support::textFaults(*wizard->GetActivePage()))
        ADD_FAILURE() << f;
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString picture =
        QStringLiteral("%1/ports-listing-%2.png").arg(folder, QString::fromLatin1(GetParam()));
    EXPECT_TRUE(wizard->grab().save(picture)) << picture.toStdString();
    EXPECT_EQ(application->settings.ComPort, "COM3") << "the stored choice stays meanwhile";
    // A Next meanwhile opens the port the list will select, once it is known.
    wizard->button(SheetCommand::next)->click();
    runPostedCalls();
    EXPECT_EQ(wizard->GetActivePage()->templateId(), ComPortPage::templateId);
    EXPECT_TRUE(boxes.seen.empty());
    release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isListing(); }, 20000));
    // The machine's own ports that another program holds (a console's getty) are listed too.
    EXPECT_EQ(list->currentData().toString(), "COM7");
    EXPECT_EQ(application->settings.ComPort, "COM7");
    // Then the Next goes on: it tries the listed port (which this serwire cannot open).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.seen.empty(); }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Languages, PortPageListing, testing_support::everyLanguage,
                         testing_support::languageCaseName);
