#include "app/Resources.h"

#include "resources/QuentaCfgRes.h"

#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>

namespace app {
namespace {

ResourceLibrary* current = nullptr;

QPixmap renderSvg(const QByteArray& svg, QSize size) {
    if (svg.isEmpty())
        return {};
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

template <class Fn> void bind(Fn& slot, void* address) {
    slot = reinterpret_cast<Fn>(address);
}

} // namespace

QString userLanguage() {
    // The user's languages in order of preference (LANGUAGE before LC_ALL, LC_MESSAGES and
    // LANG); the first one we have texts for wins.
    for (const QString& name : QLocale().uiLanguages()) {
        const QLocale::Language language = QLocale(name).language();
        if (language == QLocale::German)
            return QStringLiteral("de");
        if (language == QLocale::English)
            return QStringLiteral("en");
    }
    return QStringLiteral("en");
}

bool ResourceLibrary::Binding::bindEntryPoints() {
    using VersionFn = int (*)();
    VersionFn version = nullptr;
    bind(version, symbol("qcfgresAbiVersion"));
    bind(string, symbol("qcfgresString"));
    bind(layout, symbol("qcfgresLayout"));
    bind(icon, symbol("qcfgresIcon"));
    bind(bitmap, symbol("qcfgresBitmap"));
    return version && version() == QUENTACFGRES_ABI_VERSION && string && layout && icon && bitmap;
}

bool ResourceLibrary::Binding::unload() {
    string = nullptr;
    layout = icon = bitmap = nullptr;
    return engine::DynamicLibrary::unload();
}

bool ResourceLibrary::load(const std::filesystem::path& folder) {
    rendered_.clear();
    // Absolute, so that the loader's search path never decides which file this is.
    if (!library_.load(std::filesystem::absolute(folder / fileName))) {
        library_.unload();
        return false;
    }
    if (language_.isEmpty())
        language_ = userLanguage();
    return true;
}

QString ResourceLibrary::string(int id) const {
    if (!library_.string)
        return {};
    const QByteArray lang = language_.toLatin1();
    const char* text = library_.string(id, lang.constData());
    if (!text && lang != "en")
        text = library_.string(id, "en");
    return text ? QString::fromUtf8(text) : QString();
}

QByteArray ResourceLibrary::blob(BlobFn fn, int id) const {
    const char* data = nullptr;
    size_t size = 0;
    if (!fn || !fn(id, &data, &size))
        return {};
    // The library stays loaded while the program runs, so its bytes need no copy.
    return QByteArray::fromRawData(data, static_cast<qsizetype>(size));
}

QByteArray ResourceLibrary::layout(int templateId) const {
    return blob(library_.layout, templateId);
}

QPixmap ResourceLibrary::rendered(Picture kind, int id, QSize size) const {
    // Parsing and rendering a picture takes a good part of a frame, and pages show the same
    // ones again and again.
    const RenderedKey key{kind, id, size.width(), size.height()};
    if (const auto it = rendered_.find(key); it != rendered_.end())
        return it->second;
    QPixmap pixmap =
        renderSvg(blob(kind == Picture::icon ? library_.icon : library_.bitmap, id), size);
    rendered_.emplace(key, pixmap);
    return pixmap;
}

QPixmap ResourceLibrary::icon(int id, QSize size) const {
    return rendered(Picture::icon, id, size);
}

QPixmap ResourceLibrary::bitmap(int id, QSize size) const {
    return rendered(Picture::bitmap, id, size);
}

QIcon ResourceLibrary::windowIcon(int id) const {
    QIcon result;
    for (int side : {16, 32, 48})
        if (QPixmap p = icon(id, QSize(side, side)); !p.isNull())
            result.addPixmap(p);
    return result;
}

ResourceLibrary* currentResources() {
    return current;
}

void setCurrentResources(ResourceLibrary* resources) {
    current = resources;
}

QString loadString(int id) {
    if (current)
        return current->string(id);
    // The only texts the program itself holds: the start-up error, shown before any library.
    switch (id) {
    case startupErrorTextId:
        return QStringLiteral(
            "Failed to load resource library.\nThe application cannot be started.");
    case startupErrorCaptionId:
        return QStringLiteral("Startup Error");
    default:
        return {};
    }
}

} // namespace app
