// SIGINT and SIGTERM end the application's event loop instead of the process, so the objects
// on main's stack (the simulator the window started) are cleaned up.
#pragma once

#include "fileio/Descriptor.h"

#include <QSocketNotifier>
#include <array>
#include <memory>

namespace bench {

class QuitOnSignal {
public:
    QuitOnSignal();
    ~QuitOnSignal();
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

private:
    explicit QuitOnSignal(std::array<int, 2> pipe);

    fileio::Descriptor readEnd_;
    fileio::Descriptor writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace bench
