// What the wizard tells the user when the chosen port could not be opened: message 128 and,
// when it is known, why, in the user's language.
#pragma once

#include <QString>
#include <optional>

namespace ports {
struct OpenFailure;
}

namespace wizard {

inline constexpr int portFailedText = 128;

// The reason alone, in words from the string tables.
QString openFailureReason(const ports::OpenFailure& failure);
// Message 128, followed by the reason when there is one.
QString portFailureMessage(const std::optional<ports::OpenFailure>& failure);

} // namespace wizard
