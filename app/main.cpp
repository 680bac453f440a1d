// QuentaCfg: the configurator program. No main window: the wizard and the settings sheet are
// modal dialogs that the main sequence shows one after the other.
#include "app/ConfiguratorApp.h"
#include "app/MessageBox.h"
#include "app/ProgramDialogs.h"
#include "app/QtTranslations.h"
#include "app/Resources.h"
#include "controls/StringLookup.h"
#include "engine/ProgramFolder.h"

#include <QApplication>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* helpText = R"(Usage: quentacfg [OPTION]

Sets up serial Bluetooth modules of the Quenta family. A wizard finds a module on a serial
port when it is switched on, identifies it, sets its baud rate, flow control and PIN, sets up
a second module to connect to the first and tests the link; the settings sheet edits every
parameter of an identified module, and new firmware is uploaded over XMODEM-1K.

Options:
  --help       print this help and exit
  --version    print the version and exit
Qt's own options (-platform NAME, -style NAME, ...) are taken as well.

Environment:
  SERWIRE_PORTS    the port map that gives COM names their devices (default
                   ~/.config/serwire/ports)
  QUENTACFG_TRACE  write the developer trace to this file (- for standard error)
  LANGUAGE, LC_ALL, LC_MESSAGES, LANG
                   German texts when the first of the user's languages that the
                   program knows is German, else English

Files:
  The command quentacfg runs the program QuentaCfg in its folder (/usr/lib/quentacfg for
  the package). The resource library libQuentaCfgRes.so, the serial library libserwire.so
  and the help folder quentacfg.help lie beside the program. The settings file quentacfg.ini
  lies beside it too when the program was unpacked into a folder the user can write, else
  (and always for an installed copy) in $XDG_CONFIG_HOME/QuentaCfg/ (~/.config/QuentaCfg/).
)";

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts: they need no display, so help2man and a shell without one
    // can ask.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(helpText, stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("quentacfg (QuentaCfg) %s\n", QUENTA_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    // The menu entry's name: a Wayland desktop matches the window to its entry and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quenta.QuentaCfg"));
    // Between the dialogs of a pass no window is open; that must not end the program.
    application.setQuitOnLastWindowClosed(false);

    app::ResourceLibrary resources;
    if (!resources.load(engine::programFolder())) {
        app::showMessage(app::startupErrorTextId, app::startupErrorCaptionId,
                         app::MessageFlags::iconStop);
        return -1;
    }
    app::setCurrentResources(&resources);
    // Qt's own buttons and dialogs speak the language of the program's texts.
    const app::QtTranslations qtTexts(resources.language());
    controls::setStringLookup(app::loadString);
    application.setWindowIcon(resources.windowIcon(130));

    int exitCode = 0;
    {
        app::ConfiguratorApp configurator(std::make_unique<app::ProgramDialogs>());
        configurator.runMainSequence();
        exitCode = application.exec();
    }
    controls::setStringLookup({});
    app::setCurrentResources(nullptr);
    return exitCode;
}
