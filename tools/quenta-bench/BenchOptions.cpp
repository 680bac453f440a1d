#include "BenchOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

QStringList defaultSimArgs() {
    return {QStringLiteral("--rfc2217"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--module"),
            QStringLiteral("X"),         QStringLiteral("--module"),    QStringLiteral("K2")};
}

CommandLine parseCommandLine(const QStringList& args, const QString& defaultSim) {
    CommandLine c;
    c.options.simProgram = defaultSim;
    // Everything after "--" is the simulator's, options that look like ours too.
    const qsizetype separator = args.indexOf(QLatin1String("--"));
    const qsizetype ownEnd = separator < 0 ? args.size() : separator;
    if (separator >= 0)
        c.options.simArgs = args.mid(separator + 1);
    std::vector<std::string> own;
    for (qsizetype i = 0; i < ownEnd; ++i) {
        if ((args[i] == QLatin1String("-geometry") || args[i] == QLatin1String("-display")) &&
            i + 1 < args.size()) {
            ++i; // X11's own, left over on a platform that does not take them
            continue;
        }
        own.push_back(args[i].toStdString());
    }

    // The help is the program's own text in the user's language, so CLI11 only reads.
    CLI::App app{"", "quenta-bench"};
    app.set_help_flag();
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", c.help);
    std::string sim;
    std::string attach;
    const CLI::Option* simOption = app.add_option("--sim", sim);
    app.add_option("--attach", attach);
    const std::string last = own.empty() ? std::string() : own.back();
    std::reverse(own.begin(), own.end()); // CLI11 takes them last first
    try {
        app.parse(own);
    } catch (const CLI::ArgumentMismatch&) {
        // An option takes whatever follows it, so only the last one can lack its value.
        c.error = QString::fromStdString(last.substr(0, last.find('='))) + QStringLiteral(" ?");
        return c;
    } catch (const CLI::ParseError& e) {
        c.error = QString::fromStdString(e.what());
        return c;
    }
    if (const auto extra = app.remaining(); !extra.empty()) {
        c.error = QString::fromStdString(extra.front());
        return c;
    }
    if (simOption->count() > 0)
        c.options.simProgram = QString::fromStdString(sim);
    c.options.attachTo = QString::fromStdString(attach);

    if (!c.options.attachTo.isEmpty() && (simOption->count() > 0 || !c.options.simArgs.isEmpty())) {
        c.error = QStringLiteral("--attach, --sim --");
    } else if (c.options.simArgs.isEmpty()) {
        c.options.simArgs = defaultSimArgs();
    }
    return c;
}

} // namespace bench
