#include "app/MessageBox.h"
#include "app/Resources.h"
#include "support/BuildPaths.h"
#include "support/MessageBoxResponder.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(app::showMessage(123, 202, 48), 1);
    ASSERT_EQ(responder.seen.size(), 1u);
    EXPECT_EQ(responder.seen[0].text, "");
    EXPECT_EQ(responder.seen[0].title, "Startup Error");
}
