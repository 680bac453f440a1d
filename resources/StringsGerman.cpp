/*
 * Supplies the German wording of the program's user interface as constant rows, each pairing a
 * numeric id with one text: messages, window titles, button captions, and the labels and hints of
 * the wizard and settings pages. The rows live in a constant array private to this file, and
 * germanStrings() is the only way to them from outside. Nothing is looked up, formatted or copied
 * here, so a caller gets the raw text with its placeholders and ampersands still in it. Ids are
 * the link to the rest of the program: wording may change freely, but a changed id leaves its
 * users without this text.
 */
#include "resources/Strings.h"

namespace qcfgres {
namespace {

// Rows are grouped by topic and are not in ascending order throughout (427 is followed by 361),
// and the numbering has gaps, so a position in the array says nothing about an id. Adjacent
// literals are joined with nothing between them, so a piece that continues a sentence must end
// with its own blank. Marks such as <P>, <E> or %1 are places for values and must survive a
// rewording unchanged; 344, "%1, blinkt", filled with 341 reads "Rote Lampe, blinkt". A single &
// stands before the shortcut letter of a caption, so captions shown together need different
// letters.
constexpr StringEntry table[] = {
    {120, "Einige Einstellungen konnten nicht in das Modul geschrieben werden. Es behält "
          "dafür seine bisherigen Werte; Sie können den Konfigurator erneut starten und die "
          "Änderung wiederholen."},
    {121, "Alle Einstellungen wurden in das Modul geschrieben und gespeichert. Sie gelten ab "
          "dem nächsten Einschalten des Moduls."},
    {122, "Innerhalb von 10 Sekunden kam keine Verbindung zustande. Prüfen Sie, ob das erste "
          "Modul eingeschaltet und in Reichweite ist, und versuchen Sie es mit Zurück erneut."},
    {123, "Das Modul hat diese PIN nicht angenommen. Geben Sie die aktuelle PIN des Moduls "
          "ein (ein neues Modul hat seine Werks-PIN)."},
    {124, "Der Einrichtungsassistent konnte nicht geöffnet werden. Das Programm wird beendet."},
    {125, "Werkseinstellungen"},
    {126, "Das Einstellungsfenster konnte nicht geöffnet werden. Das Programm wird beendet."},
    {127, "Quenta-Konfigurator"},
    {128, "Die serielle Schnittstelle konnte nicht geöffnet werden.\n\nPrüfen Sie, ob der "
          "Adapter eingesteckt ist, ob kein anderes Programm (ein Terminal, ModemManager) die "
          "Schnittstelle belegt und ob Ihr Benutzer serielle Schnittstellen öffnen darf "
          "(Gruppe \"dialout\")."},
    {129, "Quenta-Konfigurator - Problem"},
    {130, "Das Modul auf Werkseinstellungen zurücksetzen?\n\nJede Einstellung auf jeder Seite "
          "wird durch den Standardwert des Moduls ersetzt, auch Name und PIN."},
    {131, "Das zweite Modul hat sich mit dem ersten verbunden: Die Verbindung funktioniert. "
          "Klicken Sie auf Fertig stellen."},
    {132, "Das Modul hat das Zurücksetzen auf Werkseinstellungen nicht angenommen. Schalten "
          "Sie es aus und wieder ein und wiederholen Sie die Einrichtung."},
    {133, "Dieses Modul wird vom Konfigurator nicht unterstützt:\n\n<R>\n\nDer Assistent "
          "beginnt von vorn, damit Sie ein anderes Modul anschließen können."},
    {134, "Die neuen Einstellungen konnten nicht in das Modul geschrieben werden. Prüfen Sie "
          "Kabel und Stromversorgung und versuchen Sie es erneut."},
    {135, "Wählen Sie im nächsten Schritt die Firmware-Datei für dieses Modul.\n\nDas "
          "Hochladen dauert etwa eine Minute. Schalten Sie das Modul währenddessen nicht aus "
          "und ziehen Sie es nicht ab."},
    {136, "Das Modul wurde eingeschaltet, hat sich aber nicht innerhalb von 20 Sekunden "
          "gemeldet. Seine Firmware fehlt vielleicht oder ist beschädigt.\n\nMit OK wählen "
          "Sie eine Firmware-Datei zum Hochladen, mit Abbrechen gehen Sie zurück."},
    {137, "Firmware-Aktualisierung"},
    {138, "Diese Datei ist keine Firmware für Quenta-Module. Eine Firmware-Datei ist höchstens "
          "512 KiB groß und trägt die Quenta-Firmwarekennung."},
    {139, "Der Firmware-Lader des Moduls hat nicht geantwortet. Prüfen Sie die Verbindung, "
          "schalten Sie das Modul aus und wieder ein und wiederholen Sie das Hochladen."},
    {140, "Die Firmware wird hochgeladen. Lassen Sie das Modul eingeschaltet."},
    {141, "Das Hochladen der Firmware ist fehlgeschlagen. Der Lader des Moduls ist noch "
          "vorhanden: Schalten Sie das Modul aus und ein und laden Sie erneut hoch; die "
          "Übertragung beginnt wieder beim ersten Block."},
    {142, "Die Firmware wurde hochgeladen. Klicken Sie auf OK; das Modul startet die neue "
          "Firmware beim nächsten Einschalten."},
    {143, "Warten auf die Antwort des Firmware-Laders..."},
    {144, "Firmware hochladen"},
    {145, "Das Hochladen der Firmware ist beendet.\n\nDie Konfiguration von vorn beginnen?"},
    {146, "Ein, solange eine Verbindung besteht"},
    {147, "Automatisch (wie das Gerät am Kabel)"},
    {148, "Hilfe"},
    {149, "Die Hilfe konnte nicht geöffnet werden. Der Ordner \"quentacfg.help\" sollte neben "
          "dem Programm liegen; installieren Sie das Programm neu, falls er fehlt."},
    {151, "Nicht verwendet"},
    {152, "Hardware-Flusssteuerung"},
    {153, "Zeigt den Verbindungszustand"},
    {154, "Zeigt die Bereitschaft des Moduls"},
    {161, "Immer aus"},
    {162, "Immer ein"},
    {163, "Ein, solange eine Verbindung besteht"},
    {164, "Folgt der Leitung der Gegenseite"},
    {171, "Immer aus"},
    {172, "Immer ein"},
    {174, "Folgt der Leitung der Gegenseite"},
    {181, "Nicht verwendet"},
    {182, "Aus trennt die Verbindung"},
    {184, "Aus trennt und verhindert Verbindungen"},
    {191, "Keine"},
    {192, "Hardware (RTS/CTS)"},
    {201, "Keine"},
    {202, "Ungerade"},
    {203, "Gerade"},
    {211, "Aus (immer bereit)"},
    {212, "Leicht (kurze Ruhephasen)"},
    {213, "Tief (ruht bis zu einer Verbindung)"},
    {214, "Automatisch"},
    {300, "< &Zurück"},
    {301, "&Weiter >"},
    {302, "&Fertig stellen"},
    {303, "&Abbrechen"},
    {304, "&Hilfe"},
    {305, "&OK"},
    // Warum eine Schnittstelle nicht geöffnet werden konnte (nach Meldung 128), und eine
    // Schnittstelle, die verloren ging, während der Assistent lief.
    {320, "<P> wird vom Programm \"<H>\" (Prozess <I>) belegt. Beenden Sie dieses Programm und "
          "versuchen Sie es erneut."},
    {321, "<P> wird von einem anderen Programm belegt. Beenden Sie es und versuchen Sie es "
          "erneut."},
    {322, "Sie dürfen <P> nicht öffnen. Serielle Schnittstellen gehören der Gruppe "
          "\"dialout\". Treten Sie ihr mit dem Befehl\n\n    sudo adduser $USER dialout\n\nbei "
          "und melden Sie sich danach ab und wieder an."},
    {323, "Die Schnittstelle <P> gibt es nicht. Prüfen Sie, ob der Adapter eingesteckt ist, "
          "oder wählen Sie eine andere Schnittstelle."},
    {324, "Die Netzwerkschnittstelle <P> ist nicht erreichbar (<E>). Prüfen Sie, ob ihr "
          "Server läuft."},
    {325, "<P> ist keine serielle Schnittstelle. Wählen Sie eine andere Schnittstelle."},
    {326, "<P> konnte nicht geöffnet werden: <E> (Code <C>)."},
    {327, "Die Verbindung zur seriellen Schnittstelle ist verloren gegangen: Der Adapter wurde "
          "abgezogen oder die Netzwerkschnittstelle geschlossen.\n\nStecken Sie den Adapter "
          "wieder ein und wählen Sie die Schnittstelle auf der nächsten Seite erneut."},
    {328, "Die Verbindung zur seriellen Schnittstelle ist während des Hochladens der Firmware "
          "verloren gegangen: Der Adapter wurde abgezogen oder die Netzwerkschnittstelle "
          "geschlossen.\n\nStecken Sie den Adapter wieder ein und laden Sie die Firmware erneut "
          "hoch; die Übertragung beginnt wieder beim ersten Block."},
    {329, "Aktivität des Hochladens"},
    {330, "Fortschritt des Hochladens"},
    {331, "Die Verbindung zur seriellen Schnittstelle ist verloren: Der Adapter wurde abgezogen "
          "oder die Netzwerkschnittstelle geschlossen.\n\nDie angezeigten Einstellungen wurden "
          "nicht geschrieben. "
          "Schließen Sie die Einstellungen mit „Abbrechen“, stecken Sie den Adapter wieder ein "
          "und starten Sie die Einrichtung neu."},
    {332, "Alle Dateien"},
    {333, "Im Modul wurde nichts gespeichert: Es verwendet die angenommenen Einstellungen nur, "
          "bis es ausgeschaltet wird."},
    // While the settings sheet writes its values after OK; while the port page lists ports.
    {334, "Die Einstellungen werden in das Modul geschrieben..."},
    {335, "Serielle Schnittstellen werden gesucht..."},
    {336, "Die seriellen Schnittstellen konnten nicht aufgelistet werden: Eine andere Suche "
          "nach ihnen lief noch. Angeboten wird die zuletzt gewählte Schnittstelle; mit Zurück "
          "und dann Weiter wird erneut gesucht."},
    {340, "Lampe aus"},
    {341, "Rote Lampe"},
    {342, "Grüne Lampe"},
    {343, "Lampe an"},
    {344, "%1, blinkt"},
    {350, "Ihre Änderungen wurden nicht in das Modul geschrieben.\n\nDie Einstellungen "
          "schließen und die Änderungen verwerfen?"},
    {360, "Das Modul ist ausgeschaltet oder nicht angeschlossen; schalten Sie es ein, um "
          "fortzufahren."},
    {420, "Einstellungen spei&chern..."},
    {421, "Einstell&ungen laden..."},
    {422, "Einstellungen des Moduls speichern"},
    {423, "Moduleinstellungen laden"},
    {424, "Moduleinstellungen"},
    {425, "Die Einstellungen konnten nicht in %1 gespeichert werden."},
    {426, "%1 kann nicht geladen werden; die Seiten sind unverändert:\n\n%2"},
    {427, "Für dieses Modul (%1) gibt es diese Einstellungen nicht:\n\n%2\n\nSie wurden "
          "ausgelassen und werden nicht gesendet.\nPrüfen Sie die übrigen Werte und klicken Sie "
          "auf OK, um sie zu schreiben."},
    {361, "Das Modul war schon eingeschaltet: Den Konfigurationsmodus bietet es nur direkt nach "
          "dem Einschalten an. Schalten Sie es jetzt aus und wieder ein."},
    {362, "Alle anderen Einstellungen des Moduls kehren zu ihren Werkseinstellungen zurück."},
    {370, "belegt durch %1 (PID %2)"},
    {371, "von einem anderen Programm belegt"},
    {372, "keine Berechtigung: Gruppe dialout beitreten"},
    {373, "%1 ist %2. Beenden Sie dieses Programm und klicken Sie auf Weiter, oder wählen Sie "
          "eine andere Schnittstelle."},
    {374, "Sie dürfen %1 nicht öffnen. Treten Sie der Gruppe \"dialout\" bei (sudo adduser "
          "$USER dialout), melden Sie sich neu an oder wählen Sie eine andere Schnittstelle."},
    {375, "Kommunikationsanschluss"},
    {376, "Serielles USB-Gerät"},
    {377, "Serielle Schnittstelle"},
    {378, "Serielle Netzwerkschnittstelle"},
    {379, "(Fehlgeschlagene Befehle: %1)"},
    // Das Hochladen der Firmware: Dateiauswahl, Zustände des Dialogs und die Frage danach.
    {380, "Firmware-Datei auswählen"},
    {381, "Firmware-Dateien"},
    {382, "Lassen Sie das Modul eingeschaltet und angeschlossen, bis das Hochladen beendet ist. "
          "Das Hochladen lässt sich nicht abbrechen: Ein halb beschriebenes Modul bliebe in "
          "seinem Lader, ohne lauffähige Firmware."},
    {383, "Das Hochladen ist beendet."},
    {384, "Die Firmware wurde hochgeladen. Warten auf den Neustart des Moduls..."},
    {385, "Die Firmware wurde hochgeladen, und das Modul ist mit der Firmware <V> neu "
          "gestartet. Klicken Sie auf OK."},
    {386, "Die Firmware wurde hochgeladen: Das Modul arbeitet mit der Firmware <V>.\n\nDie "
          "Konfiguration von vorn beginnen?"},
    {387, "Die Firmware wurde hochgeladen, aber das Modul hat seine neue Firmware-Version noch "
          "nicht gemeldet: Schalten Sie es aus und wieder ein, um sie zu starten.\n\nDie "
          "Konfiguration von vorn beginnen?"},
    {388, "Die Firmware wurde nicht hochgeladen.\n\nDie Konfiguration von vorn beginnen?"},
    {390, "Alte PIN noch nicht angenommen"},
    {391, "Alte PIN wird geprüft"},
    {392, "Alte PIN angenommen"},
    {393, "Neue PIN noch unvollständig"},
    {394, "Neue PIN vollständig"},
    {395, "Wiederholte PIN stimmt noch nicht überein"},
    {396, "Wiederholte PIN stimmt überein"},
    {397, "Das Modul wird erkannt"},
    {398, "Fortschritt des Verbindungstests"},
    // Der Fenstertitel nennt Modul und Schnittstelle: "QuentaX an COM5".
    {400, "%1 an %2"},
    // Die Seite Seriell, zwischen den Leitungseinstellungen und den Modemleitungen.
    {401, "Wie das Modul jede seiner Leitungen nutzt. Eine Leitung für Hardware-Flusssteuerung "
          "wirkt nur mit, solange oben die Flusssteuerung auf Hardware steht."},
    {410, "A&ktualisieren"},
    {411, "Die Schnittstelle wird so geöffnet, wie sie eingegeben ist, wenn Sie auf Weiter "
          "klicken."},
    {412, "Das ist keine Schnittstelle. Wählen Sie eine aus der Liste, oder geben Sie ein Gerät "
          "wie /dev/ttyUSB0 oder eine Netzwerkschnittstelle wie rfc2217://host:port ein."},
    {413, "Ein Gerät wird mit seinem Pfad unter /dev eingegeben, etwa /dev/ttyUSB0: nur "
          "Buchstaben, Ziffern und . _ - + : @, keine Leerzeichen und kein \"..\"."},
    {414, "Eine Netzwerkschnittstelle wird als rfc2217://host:port eingegeben, etwa "
          "rfc2217://192.168.1.20:4001, mit einer Portnummer von 1 bis 65535."},
    {415, "Wählen Sie eine Schnittstelle aus der Liste, oder geben Sie eine ein."},
    {416, "Adapter erscheinen, sobald sie eingesteckt werden. Fehlt eine Schnittstelle, geben "
          "Sie sie ein, etwa /dev/ttyUSB0 oder rfc2217://host:port. Ihr Benutzer braucht die "
          "Gruppe \"dialout\"."},
    {440, "Kommunikation mit dem Modul"},
    {441, "Ko&mmunikation anzeigen…"},
    {442, "Befehle an das Modul und seine &Antworten, die neuesten zuletzt:"},
    {443, "&Kopieren"},
    {444, "&Schließen"},
    {445, "Gesendet"},
    {446, "Empfangen"},
    {447, "(nur Wagenrücklauf)"},
    {448, "Die PIN wird nie angezeigt. Kopieren legt die ganze Liste in die Zwischenablage, "
          "etwa um sie in eine Nachricht oder einen Bericht einzufügen."},
    // Captions of the layouts; their English text is the layout's own.
    {10600, "Willkommen"},
    {10601, "Willkommen beim Quenta-Konfigurator"},
    {10602, "Dieser Assistent richtet Quenta-Bluetooth-Module an einer seriellen Schnittstelle "
            "dieses Computers ein. Wählen Sie eine Aufgabe und klicken Sie auf Weiter."},
    {10603, "Zwei Module einrichten und &testen"},
    {10604, "Ein M&odul einrichten: Baudrate und PIN"},
    {10605, "Ein Modul verbinden und &bearbeiten"},
    {10606, "Halten Sie das Modul am seriellen Kabel bereit, lassen Sie es aber ausgeschaltet, "
            "bis der Assistent danach fragt."},
    {10700, "Fertig"},
    {10701, "Klicken Sie auf Fertig stellen, um fortzufahren. Haben Sie noch keine Aufgabe "
            "gewählt, gehen Sie mit Zurück zur ersten Seite und wählen Sie eine."},
    {10702, "Wenn Sie sich mit einem Modul verbinden, um seine Einstellungen zu bearbeiten, "
            "öffnet sich das Einstellungsfenster, sobald das Modul gefunden ist."},
    {10800, "Serielle Schnittstelle"},
    {10801, "Serielle Schnittstelle"},
    {10802, "Schließen Sie das Modul an eine serielle Schnittstelle dieses Computers an (direkt "
            "oder über einen USB-Seriell-Adapter) und wählen Sie sie hier aus."},
    {10803, "Serielle &Schnittstelle:"},
    {10804, "USB-Adapter erscheinen mit ihrem Produktnamen. Fehlt die Schnittstelle, stecken "
            "Sie den Adapter ein und starten Sie den Assistenten neu. Unter Linux muss Ihr "
            "Benutzer zur Gruppe \"dialout\" gehören, um serielle Schnittstellen zu öffnen."},
    {11002, "Schließen Sie das erste Modul an eine serielle Schnittstelle dieses Computers an "
            "(direkt oder über einen USB-Seriell-Adapter) und wählen Sie sie hier aus."},
    {11100, "Schalten Sie das Modul ein"},
    {11101, "Schalten Sie das Modul ein"},
    {11102, "Schalten Sie das Modul jetzt ein. Der Assistent bemerkt es von selbst, bringt es in "
            "den Konfigurationsmodus und erkennt es."},
    {11103, "Warten, bis das Modul eingeschaltet wird"},
    {11104, "Modul eingeschaltet"},
    {11105, "Das Modul startet. Es zu erkennen dauert einige Sekunden; bitte warten."},
    {11106, "Geschieht nichts? Prüfen Sie Kabel und Stromversorgung oder wählen Sie mit Zurück "
            "eine andere Schnittstelle."},
    {11200, "Verbindungstest"},
    {11201, "Die Verbindung wird getestet"},
    {11202, "Das zweite Modul erhält dieselbe Baudrate, Flusssteuerung und PIN wie das erste "
            "und soll sich mit ihm verbinden. Schalten Sie das erste Modul wieder ein (es braucht "
            "nur Strom) und halten Sie es in Reichweite."},
    {11400, "Schalten Sie das erste Modul ein"},
    {11401, "Schalten Sie das erste Modul ein"},
    {11402, "Schalten Sie das erste Modul jetzt ein. Der Assistent bemerkt es von selbst, bringt "
            "es in den Konfigurationsmodus und erkennt es."},
    {11500, "Baudrate und PIN"},
    {11501, "Baudrate, Flusssteuerung und PIN"},
    {11502, "Wählen Sie, wie das Modul mit dem Gerät an seinem seriellen Kabel spricht, und die "
            "PIN, die andere Bluetooth-Geräte zum Verbinden angeben müssen."},
    {11503, "&Baudrate:"},
    {11504, "Fluss&steuerung (RTS/CTS)"},
    {11505, "&PIN (4 Ziffern):"},
    {11506, "Jedes Mal wird eine neue, zufällige PIN vorgeschlagen; Sie können auch eine eigene "
            "eingeben. Notieren Sie sie: Gekoppelte Geräte brauchen sie. Weiter schreibt die "
            "Einstellungen in das Modul."},
    {11600, "Schalten Sie das Modul aus"},
    {11601, "Schalten Sie das erste Modul aus"},
    {11602, "Das erste Modul ist eingerichtet. Schalten Sie es jetzt aus und legen Sie es "
            "beiseite: Als Nächstes wird das zweite Modul an dieselbe Schnittstelle "
            "angeschlossen."},
    {11603, "Weiter wird verfügbar, sobald das Modul eine halbe Sekunde lang ausgeschaltet war."},
    {11700, "Schließen Sie das zweite Modul an"},
    {11701, "Schließen Sie das zweite Modul an"},
    {11702, "Schließen Sie das zweite Modul an dieselbe serielle Schnittstelle an, lassen Sie es "
            "ausgeschaltet und klicken Sie auf Weiter. Versorgen Sie das erste Modul anderweitig "
            "mit Strom und schalten Sie es wieder ein: Im Test verbindet sich das zweite Modul "
            "mit ihm."},
    {11800, "Schalten Sie das zweite Modul ein"},
    {11801, "Schalten Sie das zweite Modul ein"},
    {11802, "Schalten Sie das zweite Modul jetzt ein. Der Assistent bemerkt es von selbst, bringt "
            "es in den Konfigurationsmodus und erkennt es."},
    {12000, "Fertig"},
    {12001, "Das Modul ist eingerichtet"},
    {12002, "Das Modul hat seine neue Baudrate, Flusssteuerung und PIN gespeichert. Es verwendet "
            "sie ab dem nächsten Einschalten."},
    {12003, "Klicken Sie auf Fertig stellen, um den Assistenten zu schließen."},
    {12600, "Allgemein"},
    {12601, "Angaben, die das Modul über sich selbst meldet."},
    {12602, "Modul:"},
    {12603, "Firmware-Version:"},
    {12604, "Firmware-Build:"},
    {12605, "Hardware-Revision:"},
    {12606, "Bluetooth-Funkteil:"},
    {12607, "&Werkseinstellungen wiederherstellen"},
    {12608, "Ersetzt jede Einstellung des Moduls durch ihren Werksstandard."},
    {12609, "&Firmware aktualisieren…"},
    {12700, "Seriell"},
    {12701, "Serielle Einstellungen zwischen dem Modul und dem Gerät an seinem Kabel; sie werden "
            "mit OK geschrieben."},
    {12702, "&Baudrate:"},
    {12703, "&Datenbits:"},
    {12704, "&Stoppbits:"},
    {12705, "&Parität:"},
    {12706, "&Flusssteuerung:"},
    {12707, "C&TS-Leitung:"},
    {12708, "DCD-&Leitung:"},
    {12709, "DS&R-Leitung:"},
    {12710, "DTR-Le&itung:"},
    {12800, "Bluetooth"},
    {12801, "Eigene Adresse:"},
    {12802, "&Partneradresse:"},
    {12803, "&Gerätename:"},
    {12804, "PIN ändern"},
    {12805, "A&lte PIN:"},
    {12806, "&Neue PIN:"},
    {12807, "PIN &wiederholen:"},
    {12808, "&Energiesparen:"},
    {12809, "Nur &bekannte Geräte dürfen sich verbinden"},
    {12810, "Die alte PIN prüft das Modul schon beim Eintippen; eine grüne Lampe bedeutet, dass "
            "sie angenommen ist."},
    {12900, "Verbindung"},
    {12901, "Wie das Modul Bluetooth-Verbindungen aufbaut und annimmt. Wird mit OK geschrieben."},
    {12902, "Auf Verbindungen von jedem Gerät &warten"},
    {12903, "Nur Verbindungen von der &Partneradresse annehmen"},
    {12904, "Beim Einschalten mit der Partneradresse &verbinden"},
    {12905, "Mit der Partneradresse verbinden, nach Abbruch &neu verbinden"},
    {12906, "Die Partneradresse wird auf der Seite Bluetooth eingestellt. \"Auf Verbindungen "
            "warten\" passt zu einem Modul, mit dem sich ein Telefon oder PC verbindet."},
    {22000, "Firmware hochladen"},
    {22001, "Lassen Sie das Modul eingeschaltet und angeschlossen, bis das Hochladen beendet ist."},
    {22002, "&OK"},
};

} // namespace

// The span covers the whole array, its length taken from the array type, so a new row is included
// without a count to update. The array has static storage, which keeps the span and the literals
// behind it valid for the whole run; the caller owns nothing and frees nothing. Several texts
// depend on others or on behaviour elsewhere: messages quote the captions Weiter, Zurück and
// Fertig stellen from 300 to 302, and 122, 136 and 138 spell out 10 seconds, 20 seconds and 512
// KiB. Rename a button or change such a limit, and these sentences must follow.
std::span<const StringEntry> germanStrings() {
    // The array converts to a span here without copying a row. Equal wording under different ids,
    // such as 161 and 171 or 10800 and 10801, is passed on as separate rows, so one can be
    // reworded without touching the other.
    return table;
}

} // namespace qcfgres
