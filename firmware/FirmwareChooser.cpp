#include "firmware/FirmwareChooser.h"

#include "app/Resources.h"
#include "firmware/FirmwareFile.h"

#include <QFileDialog>
#include <QStringList>

namespace firmware {

std::optional<QString> chooseFirmwareImage(QWidget* owner) {
    QStringList patterns;
    for (const std::string_view ending : FirmwareFile::usualEndings) {
        const QString e = QString::fromLatin1(ending.data(), static_cast<qsizetype>(ending.size()));
        patterns << QStringLiteral("*") + e << QStringLiteral("*") + e.toUpper();
    }
    QFileDialog dialog(owner, app::loadString(chooserTitleText));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The loader judges an image by its marker, not its name: every file stays one choice
    // away. "*" rather than "*.*": also a file without an ending.
    dialog.setNameFilters({app::loadString(imagesFilterText) + QStringLiteral(" (") +
                               patterns.join(QLatin1Char(' ')) + QStringLiteral(")"),
                           app::loadString(allFilesFilterText) + QStringLiteral(" (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

} // namespace firmware
