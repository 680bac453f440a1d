/*
 * Finds a help page on disk and shows it in a single viewer that is reused while it is open. A
 * request passes through inLanguage, which picks the translated or the English file, and then
 * display, which checks the file and finds an owner window. The folder override and the viewer
 * pointer are function-local statics shared by these calls.
 */
#include "app/Help.h"

#include "app/HelpTopic.h"
#include "app/HelpViewer.h"
#include "app/ProgramLocation.h"
#include "app/Resources.h"

#include <QApplication>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <cctype>

namespace app {
namespace {

std::filesystem::path& folderOverride() {
    static std::filesystem::path folder;
    return folder;
}

// The viewer deletes itself on close; QPointer then turns null, so the next request creates a new
// one.
QPointer<HelpViewer>& viewer() {
    static QPointer<HelpViewer> v;
    return v;
}

std::filesystem::path helpFolder() {
    return folderOverride().empty() ? helpFolderFor(programFilePath()) : folderOverride();
}

bool isPage(const std::filesystem::path& page) {
    std::error_code ec;
    return !page.empty() && std::filesystem::is_regular_file(page, ec);
}

// The language the texts are shown in; the help follows it.
QString helpLanguage() {
    const ResourceLibrary* resources = currentResources();
    return resources && !resources->language().isEmpty() ? resources->language() : userLanguage();
}

// A language's pages lie in a folder of their own inside the help, with the same names as the
// English ones at its top; English is the fallback page by page.
std::filesystem::path inLanguage(const std::filesystem::path& relative) {
    const auto folder = helpFolder();
    const QString language = helpLanguage();
    // Only lower-case letters may become a folder name: "de" tries <folder>/de/index.htm first,
    // while "de_DE" fails on the underscore and goes straight to the English page.
    const bool plainName = !language.isEmpty() && std::all_of(language.begin(), language.end(),
                                                              [](QChar c) { return c.isLower(); });
    if (plainName && language != QStringLiteral("en")) {
        auto page = folder / language.toStdString() / relative;
        if (isPage(page))
            return page;
    }
    return folder / relative;
}

bool display(const std::filesystem::path& page) {
    if (!isPage(page))
        return false;
    // The active window owns the viewer, so a modal wizard does not block it.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    // When help is requested from the viewer itself, its present owner is kept, as a widget cannot
    // be its own parent.
    if (viewer() && owner == viewer())
        owner = viewer()->parentWidget();
    if (!viewer()) {
        viewer() = new HelpViewer(owner);
        viewer()->setAttribute(Qt::WA_DeleteOnClose);
    } else if (viewer()->parentWidget() != owner) {
        // The window flags are passed along so that it stays a window of its own. setParent hides
        // it, and the open below shows it again.
        viewer()->setParent(owner, viewer()->windowFlags());
    }
    viewer()->open(QUrl::fromLocalFile(QString::fromStdString(inLanguage("contents.htm").string())),
                   QUrl::fromLocalFile(QString::fromStdString(page.string())));
    return viewer()->isVisible();
}

} // namespace

std::filesystem::path helpFolderFor(const std::filesystem::path& programFile) {
    std::string name = programFile.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "Tool.EXE" becomes "tool" and so "tool.help"; a file named just ".exe" is left whole, as
    // nothing would remain.
    if (name.size() > 4 && name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return programFile.parent_path() / (name + ".help");
}

void setHelpFolder(const std::filesystem::path& folder) {
    folderOverride() = folder;
}

bool showHelp() {
    return display(inLanguage("index.htm"));
}

bool showHelpTopic(const QString& topic) {
    // The empty folder keeps the result relative, such as Html/WpPower.htm, so that inLanguage can
    // put it below either language's folder.
    const auto page = topicPage({}, topic);
    if (!page.empty() && display(inLanguage(page)))
        return true;
    return showHelp();
}

HelpViewer* helpViewer() {
    return viewer();
}

} // namespace app
