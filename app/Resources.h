// The source of every user-visible resource by id: the resource library once it is loaded,
// the program's own two start-up texts before that.
#pragma once

#include "engine/DynamicLibrary.h"

#include <QByteArray>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <compare>
#include <filesystem>
#include <map>

namespace app {

inline constexpr int startupErrorTextId = 201;
inline constexpr int startupErrorCaptionId = 202;

class ResourceLibrary {
public:
    static constexpr const char* fileName = "libQuentaCfgRes.so";

    // Loads libQuentaCfgRes.so from `folder`; false when it is missing or not ours.
    bool load(const std::filesystem::path& folder);
    bool isLoaded() const { return library_.isLoaded(); }

    // "de" or "en"; by default the user's locale decides, and English is the fallback.
    void setLanguage(const QString& language) { language_ = language; }
    QString language() const { return language_; }

    // An empty text for a missing id.
    QString string(int id) const;
    QByteArray layout(int templateId) const;
    // Rendered at `size`; a null pixmap for a missing id.
    QPixmap icon(int id, QSize size) const;
    QPixmap bitmap(int id, QSize size) const;
    // Small and large window icon.
    QIcon windowIcon(int id) const;

private:
    using StringFn = const char* (*)(int, const char*);
    using BlobFn = int (*)(int, const char**, size_t*);

    // Bound only when the library is ours: the right version and every entry point.
    class Binding : public engine::DynamicLibrary {
    public:
        bool unload() override;
        StringFn string = nullptr;
        BlobFn layout = nullptr;
        BlobFn icon = nullptr;
        BlobFn bitmap = nullptr;

    protected:
        bool bindEntryPoints() override;
    };

    QByteArray blob(BlobFn fn, int id) const;

    enum class Picture { icon, bitmap };
    QPixmap rendered(Picture kind, int id, QSize size) const;
    struct RenderedKey {
        Picture kind;
        int id;
        int width;
        int height;
        auto operator<=>(const RenderedKey&) const = default;
    };

    Binding library_;
    QString language_;
    // Pictures as rendered, on the user-interface thread only, as pixmaps are.
    mutable std::map<RenderedKey, QPixmap> rendered_;
};

// "de" or "en": the first of the user's preferred languages that the program has texts for.
QString userLanguage();

// The current source (step 4 of the start-up makes the loaded library current).
ResourceLibrary* currentResources();
void setCurrentResources(ResourceLibrary* resources);

// A string by id from the current source; the start-up texts when no library is current.
QString loadString(int id);

} // namespace app
