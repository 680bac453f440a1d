/*
 * Listens for tty events from libudev on a thread of its own and passes each add or remove, with
 * its device node, to the handler. start() builds the udev objects and then the thread; stop()
 * takes them down in the reverse order and also cleans up after a start() that failed halfway. The
 * handler runs on the monitor's thread.
 */
#include "PlugMonitor.h"

#include "trace/Trace.h"

#include <cstring>
#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace serwire {

PlugMonitor::PlugMonitor(Handler handler) : handler_(std::move(handler)) {}

PlugMonitor::~PlugMonitor() {
    stop();
}

bool PlugMonitor::start() {
    if (thread_.joinable())
        return true;
    udev_ = udev_new();
    if (udev_ == nullptr)
        return false;
    // Events from udev come after its rules set the node's permissions; without a udev
    // daemon only the kernel's own events are there.
    const char* source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    trace::debugOut(trace::levelInfo, "plug events from %s",
                    source[0] == 'u' ? "the udev daemon" : "the kernel");
    monitor_ = udev_monitor_new_from_netlink(udev_, source);
    if (monitor_ == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0 || !stop_.valid()) {
        stop();
        return false;
    }
    // The stop event is manual and still set from an earlier stop(); left so, it would end the new
    // thread at once.
    stop_.reset();
    try {
        thread_ = std::thread([this] { run(monitor_); });
    } catch (const std::system_error&) {
        stop();
        return false;
    }
    return true;
}

// The thread is joined before the monitor it reads from is released. A handler must not call this,
// as the thread would be joining itself.
void PlugMonitor::stop() {
    if (thread_.joinable()) {
        stop_.set();
        thread_.join();
    }
    if (monitor_ != nullptr)
        udev_monitor_unref(monitor_);
    if (udev_ != nullptr)
        udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
}

void PlugMonitor::run(udev_monitor* monitor) {
    pthread_setname_np(pthread_self(), "serwire-plug");
    const int fd = udev_monitor_get_fd(monitor);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // Checked before the device events, so those still queued at a stop are not delivered.
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        udev_device* device = udev_monitor_receive_device(monitor);
        if (device == nullptr)
            continue;
        const char* action = udev_device_get_action(device);
        const char* node = udev_device_get_devnode(device);
        // Both strings belong to the device, which is therefore released only after the handler
        // returns. Other actions, such as change, are ignored.
        if (action != nullptr && node != nullptr) {
            if (strcmp(action, "add") == 0)
                handler_(PlugAction::added, node);
            else if (strcmp(action, "remove") == 0)
                handler_(PlugAction::removed, node);
        }
        udev_device_unref(device);
    }
}

} // namespace serwire
