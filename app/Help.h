// Online help: a folder of HTML pages beside the program, shown in our own viewer.
#pragma once

#include <QString>
#include <filesystem>

namespace app {

class HelpViewer;

// "<program folder>/<program file name in lower case>.help".
std::filesystem::path helpFolderFor(const std::filesystem::path& programFile);
// Points the help at another folder (empty: back to the one beside the program).
void setHelpFolder(const std::filesystem::path& folder);

// The pages are in the language of the program's texts where the help has them in it
// ("<help folder>/de/..."), in English otherwise.

// The start page with the contents; true when the viewer shows it.
bool showHelp();
// A topic page such as "WpPower.htm"; an empty or missing topic falls back to showHelp().
bool showHelpTopic(const QString& topic);

// The open viewer, if any.
HelpViewer* helpViewer();

} // namespace app
