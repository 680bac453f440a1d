// Which page a help topic names. Qt Core only, so that the rule can be checked on its own.
#pragma once

#include <QString>
#include <filesystem>

namespace app {

// "<helpFolder>/Html/<topic>" for a bare file name; empty for an empty topic or one that
// could leave the Html folder.
std::filesystem::path topicPage(const std::filesystem::path& helpFolder, const QString& topic);

} // namespace app
