#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace app {

QtTranslations::QtTranslations(const QString& language) {
    // qtbase alone: the program uses no other Qt module that shows texts of its own.
    if (translator_.load(QStringLiteral("qtbase_") + language,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installed_ = QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations() {
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::removeTranslator(&translator_);
}

} // namespace app
