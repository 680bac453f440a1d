#include "wizard/PortPlugWatch.h"

#include "fileio/Descriptor.h"

#include <QSocketNotifier>
#include <array>
#include <fcntl.h>
#include <libudev.h>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

namespace wizard {
namespace {

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevUnref>;

class UdevPlugWatch final : public PortPlugWatch {
public:
    UdevPlugWatch(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
        : context_(std::move(context)), monitor_(std::move(monitor)),
          notifier_(udev_monitor_get_fd(monitor_.get()), QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

private:
    void readEvents() {
        bool changed = false;
        // The monitor's socket does not block: it gives null once the batch is read.
        while (const UdevPtr<udev_device> device{udev_monitor_receive_device(monitor_.get())}) {
            const char* action = udev_device_get_action(device.get());
            const std::string_view what = action ? action : "";
            changed = changed || what == "add" || what == "remove" || what == "change";
        }
        if (changed)
            emit portsChanged();
    }

    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
    QSocketNotifier notifier_;
};

class FolderPlugWatch final : public PortPlugWatch {
public:
    // Takes the descriptor over; the notifier goes before the descriptor it watches.
    explicit FolderPlugWatch(fileio::Descriptor& fd)
        : fd_(fd.release()), notifier_(fd_.get(), QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }

private:
    // Serial adapters, on-board ports and Bluetooth serial links; other nodes come and go
    // without concerning the list.
    static bool isSerialNode(std::string_view name) {
        return name.starts_with("tty") || name.starts_with("rfcomm");
    }

    void readEvents() {
        bool changed = false;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // Notices lost to a full queue may have been plugs too.
                if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                    (event->len > 0 && isSerialNode(event->name)))
                    changed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (changed)
            emit portsChanged();
    }

    fileio::Descriptor fd_;
    QSocketNotifier notifier_;
};

std::unique_ptr<PortPlugWatch> watchUdev() {
    UdevPtr<udev> context{udev_new()};
    if (!context)
        return nullptr;
    UdevPtr<udev_monitor> monitor{udev_monitor_new_from_netlink(context.get(), "udev")};
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
        return nullptr;
    const int fd = udev_monitor_get_fd(monitor.get());
    if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) < 0)
        return nullptr;
    return std::make_unique<UdevPlugWatch>(std::move(context), std::move(monitor));
}

} // namespace

std::unique_ptr<PortPlugWatch> watchDeviceFolder(const std::filesystem::path& folder) {
    fileio::Descriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    // A group or mode set after the node was made (by udev or an administrator) decides
    // whether the port can be opened, which the list says.
    constexpr uint32_t events = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
    if (::inotify_add_watch(fd.get(), folder.c_str(), events | IN_ONLYDIR) < 0)
        return nullptr;
    return std::make_unique<FolderPlugWatch>(fd);
}

std::unique_ptr<PortPlugWatch> watchSystemPorts() {
    // Without a udev daemon no event would come from udev's side; the nodes still appear in
    // /dev, made by the kernel.
    if (::access("/run/udev/control", F_OK) == 0)
        if (auto watch = watchUdev())
            return watch;
    return watchDeviceFolder("/dev");
}

} // namespace wizard
