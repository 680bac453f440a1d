/*
 * Builds the text shown when a port would not open. portFailureMessage loads the general message
 * and, if a failure is given, adds a blank line and the result of openFailureReason, which picks a
 * string by the failure's reason and fills its markers with the failure's details.
 */
#include "wizard/PortFailureText.h"

#include "app/Resources.h"
#include "ports/OpenFailure.h"

namespace wizard {
namespace {

int textIdFor(const ports::OpenFailure& f) {
    using R = ports::OpenFailure::Reason;
    switch (f.reason) {
    case R::inUse:
        return f.holderPid != 0 ? 320 : 321;
    case R::noPermission:
        return 322;
    case R::noSuchPort:
        return 323;
    case R::unreachable:
        return 324;
    case R::notSerial:
        return 325;
    case R::other:
        break;
    }
    // Reached for `other` and for a value outside the enumeration, so there is a text id for every
    // failure.
    return 326;
}

} // namespace

QString openFailureReason(const ports::OpenFailure& failure) {
    QString text = app::loadString(textIdFor(failure));
    // Every field is filled in one pass, so a text taken from the system or a program's name
    // that itself holds a marker is shown as it stands.
    const QString fields[][2] = {
        {QStringLiteral("<P>"), QString::fromStdString(failure.displayName())},
        {QStringLiteral("<H>"), QString::fromStdString(failure.holder)},
        {QStringLiteral("<I>"), QString::number(failure.holderPid)},
        {QStringLiteral("<E>"), QString::fromLocal8Bit(failure.systemText())},
        {QStringLiteral("<C>"), QString::number(failure.result)},
    };
    QString filled;
    // `at` walks the loaded text only, by a whole marker or by one character: for "<I>" and
    // process id 42 it appends "42" and moves on by three. A "<" that starts no known marker is
    // copied like any other character.
    for (qsizetype at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [marker, value] : fields) {
            if (text.mid(at, marker.size()) == marker) {
                filled += value;
                at += marker.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            filled += text[at++];
    }
    return filled;
}

QString portFailureMessage(const std::optional<ports::OpenFailure>& failure) {
    QString text = app::loadString(portFailedText);
    if (failure)
        text += QStringLiteral("\n\n") + openFailureReason(*failure);
    return text;
}

} // namespace wizard
