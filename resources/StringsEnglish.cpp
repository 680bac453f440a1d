#include "resources/Strings.h"

namespace qcfgres {
namespace {

constexpr StringEntry table[] = {
    {120, "Some settings could not be written into the module. It keeps its previous values "
          "for them; you can start the configurator again and repeat the change."},
    {121, "All settings were written into the module and stored. They take effect the next "
          "time the module is switched on."},
    {122, "No connection came up within 10 seconds. Check that the first module is switched "
          "on and within range, then press Back and try again."},
    {123, "The module did not accept this PIN. Type the PIN the module has now (a new module "
          "has its factory PIN)."},
    {124, "The setup wizard could not be opened. The program will now close."},
    {125, "Factory settings"},
    {126, "The settings window could not be opened. The program will now close."},
    {127, "Quenta Configurator"},
    {128, "The serial port could not be opened.\n\nCheck that the adapter is plugged in, that "
          "no other program (a terminal, ModemManager) is using the port, and that your user "
          "may open serial ports (group \"dialout\")."},
    {129, "Quenta Configurator - problem"},
    {130, "Reset the module to its factory settings?\n\nEvery setting on every page is replaced "
          "by the module's default, including its name and PIN."},
    {131, "The second module has connected to the first one: the link works. Press Finish."},
    {132, "The module did not accept the reset to its factory settings. Switch it off and on "
          "again and repeat the set-up."},
    {133, "This module is not supported by the configurator:\n\n<R>\n\nThe wizard starts "
          "again, so that you can connect another module."},
    {134, "The new settings could not be written into the module. Check the cable and the "
          "power supply, then try again."},
    {135, "In the next step, choose the firmware file for this module.\n\nThe upload takes "
          "about a minute. Do not switch the module off and do not unplug it meanwhile."},
    {136, "The module has been switched on but did not identify itself within 20 seconds. "
          "Its firmware may be missing or damaged.\n\nPress OK to choose a firmware file and "
          "upload it, or Cancel to go back."},
    {137, "Firmware update"},
    {138, "This file is not a firmware image for Quenta modules. A firmware file is at most "
          "512 KiB long and carries the Quenta firmware marker."},
    {139, "The module's firmware loader did not answer. Check the connection, switch the "
          "module off and on again, and retry the upload."},
    {140, "Uploading the firmware. Keep the module switched on."},
    {141, "The firmware upload failed. The module's loader is still there: switch the module "
          "off and on and upload again; the transfer starts at the first block."},
    {142, "The firmware has been uploaded. Press OK; the module starts the new firmware when "
          "it is switched on next time."},
    {143, "Waiting for the module's firmware loader to answer..."},
    {144, "Firmware upload"},
    {145, "The firmware upload has ended.\n\nStart the configuration again from the beginning?"},
    {146, "On while a link is up"},
    {147, "Automatic (as the device on the cable)"},
    {148, "Help"},
    {149, "The help could not be opened. The folder \"quentacfg.help\" should lie beside the "
          "program; install the program again if it is missing."},
    {151, "Not used"},
    {152, "Hardware flow control"},
    {153, "Shows the link state"},
    {154, "Shows that the module is ready"},
    {161, "Always off"},
    {162, "Always on"},
    {163, "On while a link is up"},
    {164, "Follows the remote side's line"},
    {171, "Always off"},
    {172, "Always on"},
    {174, "Follows the remote side's line"},
    {181, "Not used"},
    {182, "Off drops the link"},
    {184, "Off drops the link and stops connecting"},
    {191, "None"},
    {192, "Hardware (RTS/CTS)"},
    {201, "None"},
    {202, "Odd"},
    {203, "Even"},
    {211, "Off (always ready)"},
    {212, "Light (short sleeps when idle)"},
    {213, "Deep (sleeps until a connection comes)"},
    {214, "Automatic"},
    {300, "< &Back"},
    {301, "&Next >"},
    {302, "&Finish"},
    {303, "&Cancel"},
    {304, "&Help"},
    {305, "&OK"},
    // Why a port could not be opened, after message 128; and a port lost while the wizard runs.
    {320, "<P> is in use by the program \"<H>\" (process <I>). Close that program, then try "
          "again."},
    {321, "<P> is in use by another program. Close it, then try again."},
    {322, "You have no permission to open <P>. Serial ports belong to the group \"dialout\". "
          "Join it with the command\n\n    sudo adduser $USER dialout\n\nthen log out and in "
          "again."},
    {323, "There is no port <P>. Check that the adapter is plugged in, or choose another "
          "port."},
    {324, "The network port <P> cannot be reached (<E>). Check that its server is running."},
    {325, "<P> is not a serial port. Choose another port."},
    {326, "<P> could not be opened: <E> (code <C>)."},
    {327, "The connection to the serial port has been lost: the adapter was unplugged, or the "
          "network port was closed.\n\nPlug the adapter in again, then choose the port again "
          "on the next page."},
    {328, "The connection to the serial port was lost during the firmware upload: the adapter "
          "was unplugged, or the network port was closed.\n\nPlug the adapter in again and "
          "retry the upload; the transfer starts again at the first block."},
    {329, "Upload activity"},
    {330, "Upload progress"},
    {331, "The connection to the serial port has been lost: the adapter was unplugged, or the "
          "network port was closed.\n\nThe settings shown have not been written. Close the "
          "settings with Cancel, plug the adapter in again and start the setup again."},
    {332, "All files"},
    {333, "Nothing has been stored in the module: it uses the settings it accepted only until "
          "it is switched off."},
    // While the settings sheet writes its values after OK; while the port page lists ports.
    {334, "Writing the settings into the module..."},
    {335, "Looking for serial ports..."},
    // On the port page, in place of its hint, when another search held the library throughout.
    {336, "The serial ports could not be listed: another search for them was still running. "
          "The port chosen last is offered; press Back and then Next to look again."},
    // What assistive technology calls a lamp (LedIndicator).
    {340, "Lamp off"},
    {341, "Red lamp"},
    {342, "Green lamp"},
    {343, "Lamp on"},
    {344, "%1, blinking"},
    // Escape or Cancel on the settings sheet after the user changed something.
    {350, "The changes you made have not been written into the module.\n\nClose the settings "
          "and discard the changes?"},
    // Over the settings sheet's pages while the module is away.
    {360, "The module is switched off or unplugged; switch it on to go on."},
    // The settings sheet's buttons that keep its values in a file and fill its pages from one.
    {420, "Save s&ettings..."},
    {421, "Load sett&ings..."},
    {422, "Save the module's settings"},
    {423, "Load module settings"},
    {424, "Module settings"},
    {425, "The settings could not be saved to %1."},
    {426, "%1 cannot be loaded; the pages are unchanged:\n\n%2"},
    {427, "The pages for this module (%1) do not have these settings:\n\n%2\n\nThey were left "
          "out and will not be sent.\nCheck the other values, then press OK to write them."},
    // On the power page when the module shows power but never starts up.
    {361, "The module was switched on already: it offers its configuration mode only right "
          "after power-on. Switch it off and on again now."},
    // Behind the baud-rate page's hint: the factory reset on entry.
    {362, "All other settings of the module return to their factory values."},
    // Why a port on the port page cannot be chosen now, after its entry; then the page's hint
    // while such a port, stored from the last time, is chosen.
    {370, "in use by %1 (pid %2)"},
    {371, "in use by another program"},
    {372, "no permission: join the dialout group"},
    {373, "%1 is %2. Close that program and press Next, or choose another port."},
    {374, "You may not open %1. Join the group \"dialout\" (sudo adduser $USER dialout), log "
          "out and in again, or choose another port."},
    // The serial library's words for a port without a product name, as the port page shows
    // them; then the list of the commands a module refused.
    {375, "Communications Port"},
    {376, "USB Serial Device"},
    {377, "Serial port"},
    {378, "Network serial port"},
    {379, "(Failed commands: %1)"},
    // The firmware upload: its file chooser, its dialog's states and the question after it.
    {380, "Choose the firmware image"},
    {381, "Firmware images"},
    {382, "Keep the module switched on and connected until the upload has finished. The upload "
          "cannot be stopped: a module stopped half-way would stay in its loader, without "
          "working firmware."},
    {383, "The upload has finished."},
    {384, "The firmware has been uploaded. Waiting for the module to restart with it..."},
    {385, "The firmware has been uploaded, and the module has restarted with firmware <V>. "
          "Press OK."},
    {386, "The firmware has been uploaded: the module runs firmware <V>.\n\nStart the "
          "configuration again from the beginning?"},
    {387, "The firmware has been uploaded, but the module has not told its new firmware "
          "version yet: switch it off and on to start it.\n\nStart the configuration again "
          "from the beginning?"},
    {388, "The firmware has not been uploaded.\n\nStart the configuration again from the "
          "beginning?"},
    // What a screen reader calls the PIN lamps of the Bluetooth tab and the wizard's bars.
    {390, "Old PIN not accepted yet"},
    {391, "Checking the old PIN"},
    {392, "Old PIN accepted"},
    {393, "New PIN not complete yet"},
    {394, "New PIN complete"},
    {395, "Repeated PIN does not match yet"},
    {396, "Repeated PIN matches"},
    {397, "Identifying the module"},
    {398, "Link test progress"},
    // A window's title names the module and the port it works on: "QuentaX on COM5".
    {400, "%1 on %2"},
    // The Serial tab, between the line settings and the modem lines.
    {401, "How the module uses each of its lines. A line set to hardware flow control takes "
          "part in it only while Flow control above is set to Hardware."},
    // The port page: its Refresh button, what it says of a port typed into the list's field,
    // and its hint (the layout's own text, repeated here).
    {410, "&Refresh"},
    {411, "The port is opened as typed when you press Next."},
    {412, "This is not a port. Choose one from the list, or type a device such as /dev/ttyUSB0 "
          "or a network port such as rfc2217://host:port."},
    {413, "A device is typed as its path under /dev, such as /dev/ttyUSB0: letters, digits and "
          ". _ - + : @ only, no blanks and no \"..\"."},
    {414, "A network port is typed as rfc2217://host:port, such as rfc2217://192.168.1.20:4001, "
          "with a port number from 1 to 65535."},
    {415, "Choose a port from the list, or type one."},
    {416, "Adapters are listed as they are plugged in. A port not listed can be typed, such as "
          "/dev/ttyUSB0 or rfc2217://host:port. Serial ports need the group \"dialout\"."},
    // The window on what is said to the module, and the button of the wizard and the settings
    // that opens it.
    {440, "Exchange with the module"},
    {441, "Show e&xchange…"},
    {442, "Commands sent to the module and its &answers, newest last:"},
    {443, "&Copy"},
    {444, "C&lose"},
    {445, "Sent"},
    {446, "Received"},
    {447, "(carriage return only)"},
    {448, "The PIN is never shown. Copy puts the whole list on the clipboard, to paste into a "
          "message or a report."},
};

} // namespace

std::span<const StringEntry> englishStrings() {
    return table;
}

} // namespace qcfgres
