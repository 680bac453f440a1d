#include "app/Help.h"

#include "app/HelpTopic.h"
#include "app/HelpViewer.h"
#include "app/ProgramLocation.h"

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

QPointer<HelpViewer>& viewer() {
    static QPointer<HelpViewer> v;
    return v;
}

std::filesystem::path helpFolder() {
    return folderOverride().empty() ? helpFolderFor(programFilePath()) : folderOverride();
}

bool display(const std::filesystem::path& page) {
    const auto folder = helpFolder();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec))
        return false;
    // The active window owns the viewer, so a modal wizard does not block it.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    if (viewer() && owner == viewer())
        owner = viewer()->parentWidget();
    if (!viewer()) {
        viewer() = new HelpViewer(owner);
        viewer()->setAttribute(Qt::WA_DeleteOnClose);
    } else if (viewer()->parentWidget() != owner) {
        viewer()->setParent(owner, viewer()->windowFlags());
    }
    viewer()->open(QUrl::fromLocalFile(QString::fromStdString((folder / "contents.htm").string())),
                   QUrl::fromLocalFile(QString::fromStdString(page.string())));
    return viewer()->isVisible();
}

} // namespace

std::filesystem::path helpFolderFor(const std::filesystem::path& programFile) {
    std::string name = programFile.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.size() > 4 && name.ends_with(".exe"))
        name.resize(name.size() - 4);
    return programFile.parent_path() / (name + ".help");
}

void setHelpFolder(const std::filesystem::path& folder) {
    folderOverride() = folder;
}

bool showHelp() {
    return display(helpFolder() / "index.htm");
}

bool showHelpTopic(const QString& topic) {
    const auto page = topicPage(helpFolder(), topic);
    if (!page.empty() && display(page))
        return true;
    return showHelp();
}

HelpViewer* helpViewer() {
    return viewer();
}

} // namespace app
