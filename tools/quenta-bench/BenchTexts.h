// Every text the bench window shows, in English and German.
#pragma once

#include <QString>
#include <QStringList>

namespace bench {

enum class Text {
    title,
    usage,
    badOption,
    starting,
    attaching,
    running,
    attached,
    ended,
    endedWithStatus,
    exitStatus,
    killed,
    unreachable,
    commandFailed,
    ports,
    portLine,
    hostOpen,
    hostClosed,
    noModemLines,
    moduleTitle,
    type,
    address,
    mode,
    power,
    port,
    notPlugged,
    dsr,
    dcd,
    link,
    lampOn,
    lampOff,
    linkUp,
    linkPending,
    linkNone,
    transcript,
    modeOff,
    modeBooting,
    modeWindow,
    modeConfig,
    modeAt,
    modeLoader,
};

// The texts in one language: "de" gives German, anything else English.
class Texts {
public:
    explicit Texts(const QString& language);
    QString operator()(Text id) const;
    bool german() const { return german_; }
    // A simulator mode word ("config", ...) as the user reads it; unknown words as they are.
    QString modeName(const QString& word) const;
    // The names of every mode, for room that fits them all.
    QStringList modeNames() const;

private:
    bool german_;
};

} // namespace bench
