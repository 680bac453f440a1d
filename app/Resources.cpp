#include "app/Resources.h"

#include "resources/QuentaCfgRes.h"

#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>

namespace app {
namespace {

ResourceLibrary* current = nullptr;

QString defaultLanguage() {
    return QLocale().language() == QLocale::German ? QStringLiteral("de") : QStringLiteral("en");
}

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

} // namespace

bool ResourceLibrary::load(const std::filesystem::path& folder) {
    if (!library_.load(folder / fileName))
        return false;
    using VersionFn = int (*)();
    auto version = library_.function<VersionFn>("qcfgresAbiVersion");
    string_ = library_.function<StringFn>("qcfgresString");
    layout_ = library_.function<BlobFn>("qcfgresLayout");
    icon_ = library_.function<BlobFn>("qcfgresIcon");
    bitmap_ = library_.function<BlobFn>("qcfgresBitmap");
    if (!version || version() != QUENTACFGRES_ABI_VERSION || !string_ || !layout_ || !icon_ ||
        !bitmap_) {
        library_.unload();
        string_ = nullptr;
        layout_ = icon_ = bitmap_ = nullptr;
        return false;
    }
    if (language_.isEmpty())
        language_ = defaultLanguage();
    return true;
}

QString ResourceLibrary::string(int id) const {
    if (!string_)
        return {};
    const QByteArray lang = language_.toLatin1();
    const char* text = string_(id, lang.constData());
    if (!text && lang != "en")
        text = string_(id, "en");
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
    return blob(layout_, templateId);
}

QPixmap ResourceLibrary::icon(int id, QSize size) const {
    return renderSvg(blob(icon_, id), size);
}

QPixmap ResourceLibrary::bitmap(int id, QSize size) const {
    return renderSvg(blob(bitmap_, id), size);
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
