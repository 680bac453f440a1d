// The port list: its rules on the two kinds of string and on typed ports, then the port page
// on the real libserwire.so enumeration of a port map with ptys, listed again on Refresh and on
// plug notices, and ports typed into its field.
#include "ports/PortList.h"
#include "support/BuildPaths.h"
#include "support/HeldEnumeration.h"
#include "support/HoldingProcess.h"
#include "support/Languages.h"
#include "support/MessageBoxResponder.h"
#include "support/Pty.h"
#include "support/SocatPair.h"
#include "support/TextFit.h"
#include "support/WizardOnSim.h"
#include "support/WizardTestSupport.h"
#include "wizard/ComPortPage.h"
#include "wizard/PortList.h"
#include "wizard/PortPlugWatch.h"
#include "wizard/SetupWizard.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTimer>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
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

TEST(PortListRules, TypedPortsAreTakenOnlyInTheirPlainForm) {
    using enum TypedPort;
    const std::pair<std::string, TypedPort> cases[] = {
        {"/dev/ttyUSB0", devicePath},
        {"/dev/pts/3", devicePath},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12-if00-port0", devicePath},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", devicePath},
        {"/dev/rfcomm0", devicePath},
        {"rfc2217://127.0.0.1:7001", networkPort},
        {"RFC2217://bench-7.example.org:4001", networkPort},
        {"rfc2217://[::1]:65535", networkPort},
        {"rfc2217://host:1", networkPort},
        {"", notAPort},
        {"COM3", notAPort},
        {"ttyUSB0", notAPort},
        {"dev/ttyUSB0", notAPort},
        {"$(reboot)", notAPort},
        {"telnet://host:23", notAPort},
        {"/tmp/ttyUSB0", badDevicePath},
        {"/dev", badDevicePath},
        {"/dev/", badDevicePath},
        {"/dev/../etc/passwd", badDevicePath},
        {"/dev/./ttyS0", badDevicePath},
        {"/dev//ttyS0", badDevicePath},
        {"/dev/ttyS0/", badDevicePath},
        {"/dev/tty USB0", badDevicePath},
        {"/dev/ttyUSB0;reboot", badDevicePath},
        {"/dev/ttyUSB0`id`", badDevicePath},
        {"/dev/ttyUSB0\n", badDevicePath},
        {"/dev/tty\xc3\xa4", badDevicePath},
        {"/dev/" + std::string(251, 'a'), badDevicePath},
        {"/dev/" + std::string(250, 'a'), devicePath},
        {"rfc2217://", badNetworkAddress},
        {"rfc2217://host", badNetworkAddress},
        {"rfc2217://host:", badNetworkAddress},
        {"rfc2217://:7001", badNetworkAddress},
        {"rfc2217://host:0", badNetworkAddress},
        {"rfc2217://host:007", badNetworkAddress},
        {"rfc2217://host:65536", badNetworkAddress},
        {"rfc2217://host:7001/", badNetworkAddress},
        {"rfc2217://host:7001?x=1", badNetworkAddress},
        {"rfc2217://user@host:7001", badNetworkAddress},
        {"rfc2217://-host:7001", badNetworkAddress},
        {"rfc2217://ho st:7001", badNetworkAddress},
        {"rfc2217://[::1]7001", badNetworkAddress},
        {"rfc2217://[zz]:7001", badNetworkAddress},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(classifyTypedPort(text), kind) << text;
}

TEST(PortListRules, AStoredTypedPortIsKeptAtTheEndAndStaysChosen) {
    struct Case {
        const char* what;
        std::string stored;
        std::vector<std::string> list;
        std::string chosen;
    };
    const Case cases[] = {
        {"a device path", "/dev/pts/3", {"COM1", "COM3", "/dev/pts/3"}, "/dev/pts/3"},
        {"a network port",
         "rfc2217://127.0.0.1:7001",
         {"COM1", "COM3", "rfc2217://127.0.0.1:7001"},
         "rfc2217://127.0.0.1:7001"},
        {"a listed name", "COM3", {"COM1", "COM3"}, "COM3"},
        {"a name not listed", "COM42", {"COM1", "COM3"}, "COM1"},
        {"no port", "/tmp/x", {"COM1", "COM3"}, "COM1"},
    };
    for (const Case& c : cases) {
        std::vector<PortChoice> list = {{"COM1", {}}, {"COM3", {}}};
        keepTypedPort(list, c.stored);
        EXPECT_EQ(names(list), c.list) << c.what;
        EXPECT_EQ(list[selectPort(list, c.stored)].name, c.chosen) << c.what;
        EXPECT_EQ(displayText(list.back()), list.back().name) << c.what;
    }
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

    // The same in the language, the sheet's buttons set for the page.
    QComboBox* openPortPageIn(const char* language, const std::string& stored) {
        resources.resources.setLanguage(QString::fromLatin1(language));
        QComboBox* list = openPortPage(stored);
        runPostedCalls();
        return list;
    }
    ComPortPage* page() const { return qobject_cast<ComPortPage*>(wizard->GetActivePage()); }
    QString hintShown() const {
        auto* hint = wizard->GetActivePage()->findChild<QLabel*>(QStringLiteral("hint"));
        return hint ? hint->text() : QString();
    }
    bool nextEnabled() const { return wizard->button(SheetCommand::next)->isEnabled(); }
    // Into the list's field, over what it holds, as a user types.
    static void typeInto(QComboBox* list, const QString& text) {
        QLineEdit* field = list->lineEdit();
        ASSERT_NE(field, nullptr) << "the list takes typed ports";
        list->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
        ASSERT_EQ(list->currentText(), text);
        // The sheet's buttons follow with the posted calls.
        runPostedCalls();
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

// Refresh, by its mnemonic as the keyboard gives it, lists a port made since the page came
// (a socat pair, added to the port map) and keeps the port the user chose; the page with the
// new port goes into the build tree (screenshots/ports-refresh-<language>.png).
TEST_F(PortPageTest, RefreshListsAPortMadeSinceAndKeepsTheChoice) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        resources.resources.setLanguage(QString::fromLatin1(language));
        workplace.writePortMap("COM3=" + ptys[1].slavePath() + "\nCOM5=" + ptys[2].slavePath() +
                               "\n");
        QComboBox* list = openPortPage("COM5");
        ASSERT_NE(list, nullptr);
        EXPECT_LT(list->findData(QStringLiteral("COM12")), 0);
        list->setCurrentIndex(list->findData(QStringLiteral("COM3")));
        const testing_support::SocatPair pair;
        // By the pty's own name, which is short enough to fit in the list.
        const std::string madePort = std::filesystem::canonical(pair.a).string();
        workplace.writePortMap("COM3=" + ptys[1].slavePath() + "\nCOM5=" + ptys[2].slavePath() +
                               "\nCOM12=" + madePort + "\n");
        auto* refresh = wizard->GetActivePage()->findChild<QPushButton*>(QStringLiteral("refresh"));
        ASSERT_NE(refresh, nullptr);
        EXPECT_EQ(refresh->text(), app::loadString(410));
        const QChar key = testing_support::mnemonic(refresh->text());
        ASSERT_FALSE(key.isNull());
        wizard->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
        QTest::keyClick(QApplication::focusWidget(), key.toLatin1(), Qt::AltModifier);
        // The button shows itself pressed for a moment, then lists the ports again.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !page()->isListing() && list->findData(QStringLiteral("COM12")) >= 0; },
            20000))
            << "Alt+" << key.toLatin1() << " lists the new port";
        const int added = list->findData(QStringLiteral("COM12"));
        EXPECT_EQ(list->itemText(added), QStringLiteral("COM12 \u2013 ") + app::loadString(377) +
                                             QStringLiteral(" ") +
                                             QString::fromStdString(madePort));
        EXPECT_EQ(list->currentData().toString(), "COM3");
        EXPECT_EQ(application->settings.ComPort, "COM3");
        EXPECT_TRUE(nextEnabled());
        for (const std::string& f : testing_support::textFaults(*wizard->GetActivePage()))
            ADD_FAILURE() << f;
        list->setCurrentIndex(added);
        const QString picture = QStringLiteral("%1/ports-refresh-%2.png")
                                    .arg(pictureFolder(), QString::fromLatin1(language));
        EXPECT_TRUE(wizard->grab().save(picture)) << picture.toStdString();
        wizard.reset();
    }
}

// A plug notice lists the ports again without the user asking, and the chosen port stays. The
// notices come from inotify on a folder of the test's, where the test makes and removes a
// tty node as the kernel does in /dev; a real adapter's udev event cannot be made here.
TEST_F(PortPageTest, APlugOrUnplugListsThePortsAgainByItself) {
    QComboBox* list = openPortPage("COM5");
    ASSERT_NE(list, nullptr);
    testing_support::TempDir devices;
    auto watch = watchDeviceFolder(devices.path());
    ASSERT_NE(watch, nullptr);
    page()->watchPlugs(std::move(watch));
    const testing_support::Pty plugged;
    const std::string lines = "COM3=" + ptys[1].slavePath() + "\nCOM5=" + ptys[2].slavePath();
    const auto listedAfterNotice = [&](bool wanted) {
        return QTest::qWaitFor(
            [&] {
                return !page()->isListing() &&
                       (list->findData(QStringLiteral("COM12")) >= 0) == wanted;
            },
            20000);
    };
    workplace.writePortMap(lines + "\nCOM12=" + plugged.slavePath() + "\n");
    { std::ofstream(devices / "ttyUSB7"); }
    EXPECT_TRUE(listedAfterNotice(true)) << "plugged in";
    EXPECT_EQ(list->currentData().toString(), "COM5");
    workplace.writePortMap(lines + "\n");
    std::filesystem::remove(devices / "ttyUSB7");
    EXPECT_TRUE(listedAfterNotice(false)) << "pulled out";
    EXPECT_EQ(list->currentData().toString(), "COM5");
    EXPECT_EQ(application->settings.ComPort, "COM5");
}

// Text in the list's field that names no port: the hint says what is wrong with it, Next is
// held back and the stored port stays; a listed name or an entry chosen again lets Next go.
// The page with a wrong path goes into the build tree (screenshots/ports-typed-bad-<language>.png).
TEST_F(PortPageTest, TypedTextThatNamesNoPortSaysWhyAndHoldsNextBack) {
    const std::pair<const char*, int> cases[] = {
        {"ttyUSB0", 412},
        {"$(reboot)", 412},
        {"/dev/../etc/passwd", 413},
        {"/dev/tty USB0", 413},
        {"/home/me/port", 413},
        {"rfc2217://bench", 414},
        {"rfc2217://bench:70000", 414},
        {"", 415},
    };
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        QComboBox* list = openPortPageIn(language, "COM5");
        ASSERT_NE(list, nullptr);
        for (const auto& [text, why] : cases) {
            SCOPED_TRACE(text);
            typeInto(list, QString::fromUtf8(text));
            EXPECT_EQ(hintShown(), app::loadString(why));
            EXPECT_FALSE(nextEnabled());
            if (*text) {
                EXPECT_EQ(application->settings.ComPort, "COM5");
            }
            for (const std::string& f : testing_support::textFaults(*wizard->GetActivePage()))
                ADD_FAILURE() << f;
            if (why == 413 && QString::fromUtf8(text).contains(QLatin1Char(' '))) {
                const QString picture = QStringLiteral("%1/ports-typed-bad-%2.png")
                                            .arg(pictureFolder(), QString::fromLatin1(language));
                EXPECT_TRUE(wizard->grab().save(picture)) << picture.toStdString();
            }
        }
        // Return does not pass a Next held back.
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
        runPostedCalls();
        EXPECT_EQ(wizard->GetActivePage()->templateId(), ComPortPage::templateId);
        typeInto(list, QStringLiteral("COM3"));
        EXPECT_TRUE(nextEnabled());
        EXPECT_EQ(application->settings.ComPort, "COM3");
        typeInto(list, QStringLiteral("/dev/ttyUSB0 x"));
        EXPECT_FALSE(nextEnabled());
        list->setCurrentIndex(list->findData(QStringLiteral("COM10")));
        runPostedCalls();
        EXPECT_TRUE(nextEnabled());
        EXPECT_EQ(application->settings.ComPort, "COM10");
        EXPECT_NE(hintShown(), app::loadString(413));
        // Text that names no port is never stored: Back and on again offer the entry.
        typeInto(list, QStringLiteral("rfc2217://bench"));
        wizard->post(SheetCommand::back);
        runPostedCalls();
        wizard->post(SheetCommand::next);
        list = listShown();
        ASSERT_NE(list, nullptr);
        runPostedCalls();
        EXPECT_EQ(list->currentData().toString(), QStringLiteral("COM10"));
        EXPECT_EQ(application->settings.ComPort, "COM10");
        EXPECT_TRUE(nextEnabled());
        wizard.reset();
    }
}

// A port typed as its device path is the stored port, said as typed; it stays through a
// listing (a plug, Refresh) and is offered in the list the next time the settings are read.
// (screenshots/ports-typed-<language>.png).
TEST_F(PortPageTest, ATypedPortIsStoredAndOfferedAgain) {
    const testing_support::Pty typed;
    const QString path = QString::fromStdString(typed.slavePath());
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        QComboBox* list = openPortPageIn(language, "COM5");
        ASSERT_NE(list, nullptr);
        typeInto(list, path);
        EXPECT_EQ(application->settings.ComPort, typed.slavePath());
        EXPECT_EQ(hintShown(), app::loadString(411));
        EXPECT_TRUE(nextEnabled());
        for (const std::string& f : testing_support::textFaults(*wizard->GetActivePage()))
            ADD_FAILURE() << f;
        const QString picture = QStringLiteral("%1/ports-typed-%2.png")
                                    .arg(pictureFolder(), QString::fromLatin1(language));
        EXPECT_TRUE(wizard->grab().save(picture)) << picture.toStdString();
        page()->refreshList();
        list = listShown();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->currentText(), path);
        EXPECT_EQ(list->currentData().toString(), path) << "listed as an entry of its own";
        EXPECT_EQ(application->settings.ComPort, typed.slavePath());
        ASSERT_TRUE(application->settings.save());
        wizard.reset();
        application = workplace.makeApp();
        ASSERT_TRUE(application->settings.load());
        EXPECT_EQ(application->settings.ComPort, typed.slavePath());
        list = openPortPage(application->settings.ComPort);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->currentData().toString(), path);
        EXPECT_TRUE(nextEnabled());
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

// The pass through a typed port, past the port map (emptied, so that COM5 leads nowhere): the
// simulator's pty by its /dev/pts path, or its RFC 2217 side by its address.
class TypedPortPass : public ::testing::TestWithParam<SimLine> {};

TEST_P(TypedPortPass, TheTypedPortIsOpenedForThePass) {
    WizardOnSim bench(GetParam());
    ASSERT_TRUE(bench.resources.loaded);
    const std::string target =
        bench.sim->portMap().at(0).substr(bench.sim->portMap().at(0).find('=') + 1);
    const std::string typed =
        GetParam() == SimLine::pty ? std::filesystem::canonical(target).string() : target;
    ASSERT_TRUE(isTypedPort(typed)) << typed;
    bench.workplace.writePortMap("");
    bench.start(1);
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(portListShown(*bench.wizard));
    auto* list = bench.wizard->GetActivePage()->findChild<QComboBox*>(
        controls::controlName(ComPortPage::listControl));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->lineEdit(), nullptr);
    list->setFocus();
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), QString::fromStdString(typed));
    EXPECT_EQ(bench.application->settings.ComPort, typed);
    ASSERT_TRUE(bench.click(SheetCommand::next));
    ASSERT_TRUE(bench.reaches(PowerPage::singleModuleTemplateId));
    EXPECT_TRUE(bench.hostThere());
    EXPECT_EQ(bench.application->settings.ComPort, typed);
}

INSTANTIATE_TEST_SUITE_P(Lines, TypedPortPass, ::testing::Values(SimLine::pty, SimLine::rfc2217),
                         simLineName);
