/*
 * Turns one line of simulator state text into a struct, or into nothing when the line does not
 * fit. split() checks the kind and the index and gathers the key=value words. has() then insists
 * on the keys a parser needs, so the lookups after it find them; extra keys are ignored.
 */
#include "SimState.h"

#include <QHash>
#include <QStringList>

namespace bench {

namespace {

// "KIND N NAME key=value ...": the index, the name and the values, when KIND matches.
struct Words {
    int index = 0;
    QString name;
    QHash<QString, QString> values;
};

std::optional<Words> split(const QString& line, QLatin1String kind) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 3 || words[0] != kind) {
        return std::nullopt;
    }
    Words w;
    bool number = false;
    w.index = words[1].toInt(&number);
    // Indexes count from 1, so `module 0 X` is refused like `module a X`.
    if (!number || w.index < 1) {
        return std::nullopt;
    }
    w.name = words[2];
    for (qsizetype i = 3; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf(QLatin1Char('='));
        // The first '=' divides: `a=b=c` gives key `a` with value `b=c`. `peer=` is kept with an
        // empty value, `=x` is skipped.
        if (eq > 0) {
            w.values.insert(words[i].left(eq), words[i].mid(eq + 1));
        }
    }
    return w;
}

bool has(const Words& w, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        if (!w.values.contains(QLatin1String(k))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<PortState> parsePortLine(const QString& line) {
    auto w = split(line, QLatin1String("port"));
    if (!w || !has(*w, {"address", "host", "module"})) {
        return std::nullopt;
    }
    PortState p;
    p.index = w->index;
    p.name = w->name;
    p.address = w->values.value(QStringLiteral("address"));
    p.hostOpen = w->values.value(QStringLiteral("host")) == QLatin1String("open");
    p.module = w->values.value(QStringLiteral("module"));
    return p;
}

std::optional<ModuleState> parseModuleLine(const QString& line) {
    auto w = split(line, QLatin1String("module"));
    if (!w || !has(*w, {"type", "boad", "power", "mode", "port", "dsr", "dcd", "link", "peer"})) {
        return std::nullopt;
    }
    const auto value = [&](const char* key) {
        return w->values.value(QLatin1String(key));
    };
    const auto on = [&](const char* key) {
        return value(key) == QLatin1String("on");
    };
    ModuleState m;
    m.index = w->index;
    m.name = w->name;
    m.type = value("type");
    m.address = value("boad");
    m.power = on("power");
    m.mode = value("mode");
    m.port = value("port");
    m.dsr = on("dsr");
    m.dcd = on("dcd");
    const QString link = value("link");
    // Words other than these two read as no link, not as a bad line.
    m.link = link == QLatin1String("up")        ? LinkState::up
             : link == QLatin1String("pending") ? LinkState::pending
                                                : LinkState::none;
    m.peer = value("peer");
    return m;
}

QString transcriptAuthor(const QString& line) {
    // Sections count from 0, so `12.345 COM5 K TEXT` gives `COM5`; a line of one word gives an
    // empty string.
    return line.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty);
}

} // namespace bench
