// Tells the port page that a serial adapter was plugged in or pulled out, so that its list
// follows without the user asking. Only the system's notices are read here, which is quick;
// the listing that follows runs on the port worker.
#pragma once

#include <QObject>
#include <filesystem>
#include <memory>

namespace wizard {

class PortPlugWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Once for each batch of notices that arrived together (a plug brings several).
    void portsChanged();
};

// udev's tty events where a udev daemon runs (they come once its rules have set the node's
// group), else the tty nodes of /dev; null when the system offers neither.
std::unique_ptr<PortPlugWatch> watchSystemPorts();
// Tty nodes made, removed or given other permissions in `folder` (inotify); null when the
// folder cannot be watched.
std::unique_ptr<PortPlugWatch> watchDeviceFolder(const std::filesystem::path& folder);

} // namespace wizard
