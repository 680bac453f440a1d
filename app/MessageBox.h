// Message boxes by string id, with the classic flag words for buttons and icon.
#pragma once

#include <QString>

namespace app {

// Flag words: buttons in the low four bits, icon in the next four.
namespace MessageFlags {
inline constexpr int ok = 0x00;
inline constexpr int okCancel = 0x01;
inline constexpr int yesNo = 0x04;
inline constexpr int iconStop = 0x10;
inline constexpr int iconQuestion = 0x20;
inline constexpr int iconExclamation = 0x30;
inline constexpr int iconInformation = 0x40;
} // namespace MessageFlags

// The button that closed a box.
namespace MessageResult {
inline constexpr int ok = 1;
inline constexpr int cancel = 2;
inline constexpr int yes = 6;
inline constexpr int no = 7;
} // namespace MessageResult

// Shows text and caption of these string ids, owned by the active window.
// The caption of every box that reports a problem, wherever it is shown from.
inline constexpr int problemCaption = 129;

int showMessage(int textId, int captionId, int flags);
// The same with texts that the caller composed.
int showMessageText(const QString& text, const QString& caption, int flags, bool owned = true);

} // namespace app
