// Two ptys joined by socat, the usual way to make a virtual serial line: socat holds both
// masters and, beside them, the slaves it created. Links `a` and `b` lead to the slaves.
#pragma once

#include "support/Eventually.h"
#include "support/Spawned.h"
#include "support/TempDir.h"

#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace testing_support {

// Whether `path` leads to a character device by now: a pty link its maker has put in place.
inline bool leadsToTty(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

class SocatPair {
public:
    SocatPair()
        : a((dir / "a").string()), b((dir / "b").string()),
          socat_({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}) {
        // socat makes the links once both ptys are open.
        if (!eventually([&] { return leadsToTty(a) && leadsToTty(b); }))
            throw std::runtime_error("socat made no ptys (scripts/setup-debian.sh installs it)");
    }

    pid_t pid() const { return socat_.pid(); }

    TempDir dir;
    const std::string a, b;

private:
    Spawned socat_;
};

} // namespace testing_support
