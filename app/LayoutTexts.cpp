/*
 * Supplies translated captions while layouts are built, by reading a caption's disambiguation text
 * as a string id and asking the current resources for it. A null result means "not mine" and lets
 * Qt go on to other translators and finally the source text.
 */
#include "app/LayoutTexts.h"

#include "app/Resources.h"

#include <QCoreApplication>
#include <charconv>
#include <cstring>

namespace app {
namespace {
constexpr std::string_view layoutContext = "Template";
} // namespace

QString LayoutTexts::translate(const char* context, const char*, const char* disambiguation,
                               int) const {
    // Only the layouts' captions, never a text of Qt's own.
    if (!context || !disambiguation ||
        std::strncmp(context, layoutContext.data(), layoutContext.size()) != 0)
        return {};
    const char* end = disambiguation + std::strlen(disambiguation);
    int id = 0;
    const auto [ptr, ec] = std::from_chars(disambiguation, end, id);
    // The whole text must be a number: "1203" gives 1203, while "1203a" stops short of the end and
    // is refused.
    if (ec != std::errc() || ptr != end || ptr == disambiguation)
        return {};
    const ResourceLibrary* resources = currentResources();
    if (!resources || resources->language() == QStringLiteral("en"))
        return {};
    const QString text = resources->string(id);
    // An empty but non-null string would count as a translation and blank the caption.
    return text.isEmpty() ? QString() : text;
}

void useLayoutTexts() {
    static LayoutTexts* installed = nullptr;
    if (installed || !QCoreApplication::instance())
        return;
    installed = new LayoutTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(installed);
}

} // namespace app
