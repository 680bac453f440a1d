// A window's title with what it works on: the port in use and the module identified there.
#pragma once

#include "engine/DeviceType.h"

#include <QString>
#include <optional>
#include <string>

namespace app {

struct TitleSubject {
    std::string port;                         // empty until a port is in use
    std::optional<engine::DeviceType> module; // once a module on the port is identified
};

// "<title> — QuentaX on COM5", "<title> — COM5" while no module is known, or the title alone.
QString titled(const QString& title, const TitleSubject& subject);

} // namespace app
