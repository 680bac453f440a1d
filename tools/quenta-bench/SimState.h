// The simulator's state lines ("port ..." and "module ..." from `state` and `watch`) as data.
#pragma once

#include <QString>
#include <optional>

namespace bench {

struct PortState {
    int index = 0; // from 1
    QString name;  // COM5
    QString address;
    bool hostOpen = false;
    QString module; // name, or "none"
};

enum class LinkState { none, pending, up };

struct ModuleState {
    int index = 0; // from 1
    QString name;
    QString type;
    QString address;
    bool power = false;
    QString mode;
    QString port; // name, or "none"
    bool dsr = false;
    bool dcd = false;
    LinkState link = LinkState::none;
    QString peer;
};

// Nothing when the line is of neither kind or lacks a word.
std::optional<PortState> parsePortLine(const QString& line);
std::optional<ModuleState> parseModuleLine(const QString& line);

// One transcript line ("12.345 WHO K TEXT"): who wrote it.
QString transcriptAuthor(const QString& line);

} // namespace bench
