// Qt's own texts (the standard buttons of message boxes, the file dialog's words) in the
// program's language.
#pragma once

#include <QString>
#include <QTranslator>

namespace app {

// Installed into the application for its own lifetime. Without Qt's file for the language
// (the package qt6-translations-l10n), Qt keeps its English texts.
class QtTranslations {
public:
    explicit QtTranslations(const QString& language);
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    bool isInstalled() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};

} // namespace app
