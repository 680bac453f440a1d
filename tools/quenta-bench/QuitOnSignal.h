// SIGINT and SIGTERM end the application's event loop instead of the process, so the objects
// on main's stack (the simulator the window started) are cleaned up.
#pragma once

#include <QSocketNotifier>
#include <memory>

namespace bench {

class QuitOnSignal {
public:
    QuitOnSignal();
    ~QuitOnSignal();
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace bench
