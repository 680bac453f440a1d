#include "BenchOptions.h"

namespace bench {

QStringList defaultSimArgs() {
    return {QStringLiteral("--rfc2217"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--module"),
            QStringLiteral("X"),         QStringLiteral("--module"),    QStringLiteral("K2")};
}

CommandLine parseCommandLine(const QStringList& args, const QString& defaultSim) {
    CommandLine c;
    c.options.simProgram = defaultSim;
    bool simGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            c.help = true;
        } else if (a == QLatin1String("--sim") && hasValue) {
            c.options.simProgram = args[++i];
            simGiven = true;
        } else if (a == QLatin1String("--attach") && hasValue) {
            c.options.attachTo = args[++i];
        } else if ((a == QLatin1String("-geometry") || a == QLatin1String("-display")) &&
                   hasValue) {
            ++i; // X11's own, left over on a platform that does not take them
        } else if (a == QLatin1String("--")) {
            c.options.simArgs = args.mid(i + 1);
            break;
        } else {
            c.error = a == QLatin1String("--sim") || a == QLatin1String("--attach")
                          ? a + QStringLiteral(" ?")
                          : a;
            return c;
        }
    }
    if (!c.options.attachTo.isEmpty() && (simGiven || !c.options.simArgs.isEmpty())) {
        c.error = QStringLiteral("--attach, --sim --");
    } else if (c.options.simArgs.isEmpty()) {
        c.options.simArgs = defaultSimArgs();
    }
    return c;
}

} // namespace bench
