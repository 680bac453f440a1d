// screen-grab OUT.png [X Y WIDTH HEIGHT]: what the X display shows, or that part of it, as a
// picture. Windows side by side come out as the screen shows them, which no grab of a single
// window gives.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <array>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 2 && args.size() != 6) {
        std::fputs("usage: screen-grab OUT.png [X Y WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    // The whole screen unless a part is named.
    std::array<int, 4> part{0, 0, -1, -1};
    for (qsizetype i = 2; i < args.size(); ++i) {
        bool ok = false;
        part[static_cast<size_t>(i - 2)] = args[i].toInt(&ok);
        if (!ok) {
            std::fprintf(stderr, "screen-grab: not a number: %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fputs("screen-grab: no screen\n", stderr);
        return 1;
    }
    const QPixmap picture = screen->grabWindow(0, part[0], part[1], part[2], part[3]);
    if (picture.isNull() || !picture.save(args[1], "PNG")) {
        std::fprintf(stderr, "screen-grab: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
