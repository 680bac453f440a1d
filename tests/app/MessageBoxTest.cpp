/*
 * Checks how showMessage turns string numbers and flags into a message box and the user's answer
 * into a result number. Each test shows real boxes, while a MessageBoxResponder presses the
 * buttons and records what was visible. The texts come from the current resource library, and the
 * captions of the buttons from Qt's own translations. The library is a local object made current
 * by pointer, so a test resets that pointer before it ends.
 */
#include "app/MessageBox.h"
#include "app/QtTranslations.h"
#include "app/Resources.h"
#include "support/BuildPaths.h"
#include "support/MessageBoxResponder.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <gtest/gtest.h>
#include <map>
#include <string>

using testing_support::MessageBoxResponder;
using SB = QMessageBox::StandardButton;

TEST(ShowMessage, FlagsChooseIconAndButtonsAndTheButtonPressedIsReturned) {
    struct Case {
        int flags;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        SB press; // NoButton: closed as Escape closes it
        int result;
    };
    // The flags combine an icon with a set of buttons: 48 gives a warning with OK, and 49, one
    // more, adds Cancel; 64 and 65 differ in the same way. The results are 1 for OK, 2 for Cancel,
    // 6 for Yes and 7 for No. Escape counts as the negative button, so a question gives 7 and OK
    // with Cancel gives 2, while a box with only OK gives 1.
    const Case cases[] = {
        {16, QMessageBox::Critical, SB::Ok, SB::Ok, 1},
        {36, QMessageBox::Question, SB::Yes | SB::No, SB::Yes, 6},
        {36, QMessageBox::Question, SB::Yes | SB::No, SB::No, 7},
        {36, QMessageBox::Question, SB::Yes | SB::No, SB::NoButton, 7},
        {48, QMessageBox::Warning, SB::Ok, SB::NoButton, 1},
        {49, QMessageBox::Warning, SB::Ok | SB::Cancel, SB::Ok, 1},
        {49, QMessageBox::Warning, SB::Ok | SB::Cancel, SB::NoButton, 2},
        {64, QMessageBox::Information, SB::Ok, SB::Ok, 1},
        {65, QMessageBox::Information, SB::Ok | SB::Cancel, SB::Cancel, 2},
    };
    app::ResourceLibrary resources;
    ASSERT_TRUE(resources.load(testing_support::runtimeDir()));
    resources.setLanguage("en");
    app::setCurrentResources(&resources);
    for (const Case& c : cases) {
        // A new responder for each case, so that seen holds just the one box of this case.
        MessageBoxResponder responder;
        responder.answers.push_back(c.press);
        EXPECT_EQ(app::showMessage(149, 148, c.flags), c.result) << c.flags;
        ASSERT_EQ(responder.seen.size(), 1u);
        EXPECT_EQ(responder.seen[0].icon, c.icon) << c.flags;
        EXPECT_EQ(responder.seen[0].buttons, c.buttons) << c.flags;
        EXPECT_EQ(responder.seen[0].title, "Help");
        EXPECT_TRUE(responder.seen[0].text.startsWith("The help could not be opened."));
    }
    app::setCurrentResources(nullptr);
}

TEST(ShowMessage, AMissingStringGivesAnEmptyText) {
    MessageBoxResponder responder;
    app::setCurrentResources(nullptr);
    // The first number is the text and the second the title. With no library current, 202 is still
    // known as a start-up text while 123 is not, so the box appears with a title and an empty
    // text.
    EXPECT_EQ(app::showMessage(123, 202, 48), 1);
    ASSERT_EQ(responder.seen.size(), 1u);
    EXPECT_EQ(responder.seen[0].text, "");
    EXPECT_EQ(responder.seen[0].title, "Startup Error");
}

TEST(ShowMessage, QtsOwnButtonsSpeakTheProgramsLanguage) {
    struct Case {
        const char* language;
        int flags;
        std::map<SB, std::string> buttons; // without their mnemonic marks
    };
    const Case cases[] = {
        {"en", 36, {{SB::Yes, "Yes"}, {SB::No, "No"}}},
        {"en", 65, {{SB::Ok, "OK"}, {SB::Cancel, "Cancel"}}},
        {"de", 36, {{SB::Yes, "Ja"}, {SB::No, "Nein"}}},
        {"de", 65, {{SB::Ok, "OK"}, {SB::Cancel, "Abbrechen"}}},
    };
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + "/qtbase_de.qm"))
        GTEST_SKIP() << "Qt's German texts are not installed in " << folder.toStdString()
                     << " (package qt6-translations-l10n)";
    // A picture of each box: screenshots/message-<language>-<flags>.png.
    const QString screenshots =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(screenshots));
    app::ResourceLibrary resources;
    ASSERT_TRUE(resources.load(testing_support::runtimeDir()));
    app::setCurrentResources(&resources);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.flags));
        resources.setLanguage(c.language);
        // Created after setLanguage, because it takes the language from resources. It lives for
        // one round, so the next language gets an object of its own.
        const app::QtTranslations qtTexts(resources.language());
        MessageBoxResponder responder;
        std::map<SB, std::string> shown;
        const QString picture = QStringLiteral("%1/message-%2-%3.png")
                                    .arg(screenshots, QString::fromLatin1(c.language))
                                    .arg(c.flags);
        bool pictured = false;
        // Runs while the box is on screen; afterwards the buttons could no longer be read. The
        // variables it captures by reference must live until showMessage returns.
        responder.whenShown = [&](QMessageBox& box) {
            for (const auto& entry : c.buttons)
                if (QAbstractButton* b = box.button(entry.first))
                    shown[entry.first] = b->text().remove(QLatin1Char('&')).toStdString();
            pictured = box.grab().save(picture);
        };
        app::showMessage(149, 148, c.flags);
        ASSERT_EQ(responder.seen.size(), 1u);
        EXPECT_EQ(shown, c.buttons);
        // Starts as false, so this also fails if the box was never shown.
        EXPECT_TRUE(pictured) << picture.toStdString();
    }
    app::setCurrentResources(nullptr);
}
