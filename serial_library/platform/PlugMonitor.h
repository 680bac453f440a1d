// Watches the system for ttys coming and going (libudev), so that an adapter pulled out and
// plugged back during a session is noticed and reopened.
#pragma once

#include "Event.h"

#include <functional>
#include <string>
#include <thread>

struct udev;
struct udev_monitor;

namespace serwire {

enum class PlugAction { added, removed };

class PlugMonitor {
public:
    using Handler = std::function<void(PlugAction action, const std::string& deviceNode)>;

    explicit PlugMonitor(Handler handler);
    ~PlugMonitor();
    PlugMonitor(const PlugMonitor&) = delete;
    PlugMonitor& operator=(const PlugMonitor&) = delete;

    // False when the system offers no device events (no netlink, as in some containers);
    // channels still notice a vanished device by themselves then.
    bool start();
    void stop();
    bool running() const { return thread_.joinable(); }

private:
    void run(::udev_monitor* monitor);

    Handler handler_;
    Event stop_{Event::Reset::manual};
    std::thread thread_;
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
};

} // namespace serwire
