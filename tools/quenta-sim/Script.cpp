/*
 * Reads a whole script at construction and turns each command into a timer, which runs the handler
 * and hands its answer to the report. Times count from one shared start, so a slow command does
 * not push back the due times after it.
 */
#include "Script.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace qsim {

Script::Script(EventLoop& loop, Handler handler, Report report, const std::string& path)
    : loop_(loop), handler_(std::move(handler)), report_(std::move(report)) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read script " + path);
    }
    const auto start = EventLoop::Clock::now();
    double previous = 0;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        line = line.substr(first);
        const bool relative = line[0] == '+';
        std::size_t used = 0;
        double seconds = 0;
        try {
            seconds = std::stod(line.substr(relative ? 1 : 0), &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // used leaves out the plus sign: for "+1.5 x" it is 3, so the command is cut from index 4.
        std::string command = used ? line.substr(used + (relative ? 1 : 0)) : std::string();
        auto cmdStart = command.find_first_not_of(" \t");
        // stod also accepts "inf" and "nan", which cannot become a time.
        if (used == 0 || !std::isfinite(seconds) || seconds < 0 || cmdStart == std::string::npos) {
            throw std::runtime_error(path + ":" + std::to_string(number) +
                                     ": expected \"SECONDS COMMAND\"");
        }
        command = command.substr(cmdStart);
        // After a line at 2, "+0.5" is due at 2.5.
        const double at = relative ? previous + seconds : seconds;
        previous = at;
        auto when = start + std::chrono::microseconds(static_cast<long long>(at * 1e6));
        timers_.push_back(loop_.at(when, [this, command] { report_(command, handler_(command)); }));
    }
}

Script::~Script() {
    for (auto id : timers_) {
        loop_.cancel(id);
    }
}

} // namespace qsim
