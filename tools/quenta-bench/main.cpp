// quenta-bench: a window on the modules quenta-sim plays.
#include "BenchOptions.h"
#include "BenchTexts.h"
#include "BenchWindow.h"
#include "QuitOnSignal.h"
#include "app/ProgramLocation.h"
#include "app/QtTranslations.h"
#include "app/Resources.h"
#include "controls/ComboBoxAccessible.h"

#include <QApplication>
#include <cstdio>
#include <string_view>

namespace {

// --help is answered before the application starts, so it needs no display.
bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h")
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const QString language = app::userLanguage();
    const bench::Texts texts(language);
    if (asksForHelp(argc, argv)) {
        std::fputs(texts(bench::Text::usage).toLocal8Bit().constData(), stdout);
        return 0;
    }
    // The application takes its own options (-geometry, -platform, ...) off the list first.
    QApplication application(argc, argv);
    // Its list boxes are heard by their labels, as the program's are.
    controls::useComboBoxAccessibility();
    const app::QtTranslations qtTexts(language);
    const auto beside = app::programFilePath().parent_path() / "quenta-sim";
    const bench::CommandLine line = bench::parseCommandLine(
        QApplication::arguments().mid(1), QString::fromStdString(beside.string()));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(texts(bench::Text::badOption).arg(line.error)));
        return 2;
    }
    // Ended by a signal, the window still ends the simulator it started.
    bench::QuitOnSignal quitOnSignal;
    bench::BenchWindow window(line.options, language);
    window.show();
    return application.exec();
}
