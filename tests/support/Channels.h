// Small helpers for tests that drive the library through its exported functions.
#pragma once

#include "serwire/serwire.h"
#include "support/Eventually.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

// A close while any callback of the channel runs is refused by design; a caller repeats it.
inline int closeChannel(ComHandle h) {
    int rc = comErrBadState;
    eventually([&] { return (rc = comClose(h)) != comErrBadState; });
    return rc;
}

// The channels' own threads, by their names.
inline int channelThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name == "serwire-rx" || name == "serwire-tx" || name == "serwire-lines";
        }
        closedir(d);
    }
    return n;
}

// Waits until the channels' threads number `count`.
inline bool awaitChannelThreads(int count) {
    return eventually([&] { return channelThreadCount() == count; });
}

} // namespace testing_support
