/*
 * Extends a window title with the port and, once identified, the module, leaving it unchanged
 * while either title or port is empty.
 */
#include "app/WindowTitle.h"

#include "app/Resources.h"

namespace app {
namespace {
constexpr int moduleOnPortText = 400;
} // namespace

QString titled(const QString& title, const TitleSubject& subject) {
    if (title.isEmpty() || subject.port.empty())
        return title;
    const QString port = QString::fromStdString(subject.port);
    QString what = port;
    if (subject.module) {
        const std::string_view name = engine::deviceTypeName(*subject.module);
        // Both values go in by one arg call, so a "%2" inside the name is not replaced.
        what = loadString(moduleOnPortText)
                   .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), port);
    }
    return title + QStringLiteral(" \u2014 ") + what;
}

} // namespace app
