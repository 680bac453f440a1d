/*
 * Builds the page path by joining alone, after turning away separators and leading dots; whether
 * the page exists is not checked.
 */
#include "app/HelpTopic.h"

namespace app {

std::filesystem::path topicPage(const std::filesystem::path& helpFolder, const QString& topic) {
    if (topic.isEmpty() || topic.contains(QLatin1Char('/')) || topic.contains(QLatin1Char('\\')) ||
        topic.startsWith(QLatin1Char('.')))
        return {};
    return helpFolder / "Html" / topic.toStdString();
}

} // namespace app
