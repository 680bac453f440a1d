// The file chooser for a firmware image, as the wizard and the settings sheet offer it.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace firmware {

inline constexpr int chooserTitleText = 380;
inline constexpr int imagesFilterText = 381;
inline constexpr int allFilesFilterText = 332;

// Modal, owned by `owner`: the chosen file's path, or nothing when the user cancelled.
std::optional<QString> chooseFirmwareImage(QWidget* owner);

} // namespace firmware
