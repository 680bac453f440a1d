// Test main for widget tests on the X server that the test command starts (xvfb-run), not on
// the offscreen platform: a real window system places the windows, and only its key map makes
// the keys a keyboard sends. One QApplication for all tests of the program.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
