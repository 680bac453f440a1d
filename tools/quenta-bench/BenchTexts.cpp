/*
 * Turns a Text id, or one of the simulator's mode words, into a string in the language chosen when
 * the Texts object is built. One constant table pairs ids with their English and German wording,
 * the other maps mode words to ids, so a mode word takes two lookups and its wording stands in one
 * place only. Placeholders come back unfilled, for the caller's arg(). A failed lookup raises no
 * error: an id without an entry gives an empty string, and an unknown mode word comes back
 * unchanged.
 */
#include "BenchTexts.h"

#include <array>
#include <utility>

namespace bench {

namespace {

// Plain pointers to literals keep this a literal type, which the constexpr table below needs; a
// QString member would rule that out. Both wordings of an entry must use the same placeholder
// numbers, because the caller fills them without knowing the language.
struct Entry {
    Text id;
    const char* english;
    const char* german;
};

// %1, %2 are filled in by the caller.
constexpr std::array entries{
    Entry{Text::title, "Quenta bench", "Quenta-Prüfstand"},
    Entry{Text::usage,
          "Usage:\n"
          "  quenta-bench [--sim PATH] [-- SIM-ARGS...]\n"
          "      starts quenta-sim (PATH, or the one beside quenta-bench) with a control\n"
          "      socket of its own and SIM-ARGS, and ends it when the window closes;\n"
          "      without SIM-ARGS: --rfc2217 127.0.0.1:0 --module X --module K2\n"
          "  quenta-bench --attach SOCKET\n"
          "      shows the quenta-sim that runs with --control SOCKET and leaves it running\n"
          "  quenta-bench --help\n"
          "      this text\n",
          "Aufruf:\n"
          "  quenta-bench [--sim PFAD] [-- SIM-ARGUMENTE...]\n"
          "      startet quenta-sim (PFAD oder das neben quenta-bench) mit eigenem\n"
          "      Steuer-Socket und den SIM-ARGUMENTEN und beendet es mit dem Fenster;\n"
          "      ohne SIM-ARGUMENTE: --rfc2217 127.0.0.1:0 --module X --module K2\n"
          "  quenta-bench --attach SOCKET\n"
          "      zeigt das mit --control SOCKET laufende quenta-sim und lässt es laufen\n"
          "  quenta-bench --help\n"
          "      dieser Text\n"},
    Entry{Text::badOption, "quenta-bench: %1 (try --help)", "quenta-bench: %1 (siehe --help)"},
    Entry{Text::starting, "Starting the simulator …", "Der Simulator wird gestartet …"},
    Entry{Text::attaching, "Connecting to the simulator at %1 …",
          "Verbindung zum Simulator unter %1 …"},
    Entry{Text::running, "The simulator is running. This window ends it when it closes.",
          "Der Simulator läuft. Dieses Fenster beendet ihn beim Schließen."},
    Entry{Text::attached, "Connected to the simulator at %1.",
          "Mit dem Simulator unter %1 verbunden."},
    Entry{Text::ended,
          "The simulator has ended. The cards show its last state; the controls are off.",
          "Der Simulator ist beendet. Die Karten zeigen seinen letzten Stand; die "
          "Bedienelemente sind gesperrt."},
    Entry{Text::endedWithStatus,
          "The simulator has ended (%1). The cards show its last state; the controls are off.",
          "Der Simulator ist beendet (%1). Die Karten zeigen seinen letzten Stand; die "
          "Bedienelemente sind gesperrt."},
    Entry{Text::exitStatus, "exit status %1", "Rückgabewert %1"},
    Entry{Text::killed, "stopped by a signal", "durch ein Signal beendet"},
    Entry{Text::unreachable, "The simulator cannot be reached: %1",
          "Der Simulator ist nicht erreichbar: %1"},
    Entry{Text::commandFailed, "The simulator refused \"%1\": %2",
          "Der Simulator hat \"%1\" abgelehnt: %2"},
    Entry{Text::ports, "Ports", "Anschlüsse"},
    Entry{Text::portLine, "%1 at %2: %3", "%1 unter %2: %3"},
    Entry{Text::hostOpen, "a program has the port open", "ein Programm hat den Anschluss offen"},
    Entry{Text::hostClosed, "no program has the port open",
          "kein Programm hat den Anschluss offen"},
    Entry{Text::noModemLines, "%1 (a pty: the program sees no DSR and no DCD)",
          "%1 (ein Pty: das Programm sieht weder DSR noch DCD)"},
    Entry{Text::moduleTitle, "Module %1: %2", "Modul %1: %2"},
    Entry{Text::type, "Type:", "Typ:"},
    Entry{Text::address, "Bluetooth address:", "Bluetooth-Adresse:"},
    Entry{Text::mode, "State:", "Zustand:"},
    Entry{Text::power, "&Power on", "&Eingeschaltet"},
    Entry{Text::port, "P&lugged into:", "&Steckt in:"},
    Entry{Text::notPlugged, "no port", "keinem Anschluss"},
    Entry{Text::dsr, "DSR", "DSR"},
    Entry{Text::dcd, "DCD", "DCD"},
    Entry{Text::link, "Link", "Verbindung"},
    Entry{Text::lampOn, "%1 on", "%1 ein"},
    Entry{Text::lampOff, "%1 off", "%1 aus"},
    Entry{Text::linkUp, "Link up with %1", "Verbindung mit %1 steht"},
    Entry{Text::linkPending, "Link with %1 being set up", "Verbindung mit %1 wird aufgebaut"},
    Entry{Text::linkNone, "No link", "Keine Verbindung"},
    Entry{Text::transcript, "&Transcript:", "&Protokoll:"},
    Entry{Text::modeOff, "switched off", "ausgeschaltet"},
    Entry{Text::modeBooting, "starting", "startet"},
    Entry{Text::modeWindow, "banner sent, waiting for the escape",
          "Meldung gesendet, wartet auf die Escape-Folge"},
    Entry{Text::modeConfig, "configuration mode", "Konfigurationsmodus"},
    Entry{Text::modeAt, "normal operation (AT mode)", "Normalbetrieb (AT-Modus)"},
    Entry{Text::modeLoader, "firmware loader", "Firmware-Lader"},
};

} // namespace

// The comparison is exact and case-sensitive: "de" selects German, while "de_DE" or "DE" gives
// English. A caller with a full locale name has to cut it down to the language first.
Texts::Texts(const QString& language) : german_(language == QLatin1String("de")) {}

// Searches by id rather than using the enum value as an index, so the order of the table is free
// to differ from the order of the enum.
QString Texts::operator()(Text id) const {
    for (const Entry& e : entries) {
        if (e.id == id) {
            // The literals hold umlauts and the ellipsis character, so they are decoded as UTF-8;
            // reading them as Latin-1 would garble them.
            return QString::fromUtf8(german_ ? e.german : e.english);
        }
    }
    // Reached when a Text value has no entry. The compiler does not notice such a gap, so a new
    // enumerator needs its row in the table as well.
    return {};
}

namespace {

// The simulator's mode words and their names.
constexpr std::array<std::pair<const char*, Text>, 6> modeWords{{
    {"off", Text::modeOff},
    {"booting", Text::modeBooting},
    {"banner-window", Text::modeWindow},
    {"config", Text::modeConfig},
    {"at", Text::modeAt},
    {"loader", Text::modeLoader},
}};

} // namespace

// Gives the names in the order of modeWords and in the current language. ModuleCard measures them
// to reserve width for its state label, so a mode added to the table is taken into account there
// too.
QStringList Texts::modeNames() const {
    QStringList names;
    for (const auto& [w, id] : modeWords)
        names.append((*this)(id));
    return names;
}

// Finds the id for the word and lets operator() pick the language: "at" leads to Text::modeAt and,
// in English, to "normal operation (AT mode)". The match is exact, so "AT" would not be found.
QString Texts::modeName(const QString& word) const {
    for (const auto& [w, id] : modeWords) {
        if (word == QLatin1String(w)) {
            return (*this)(id);
        }
    }
    // A mode the table does not know still shows up as its raw word instead of leaving the label
    // blank.
    return word;
}

} // namespace bench
