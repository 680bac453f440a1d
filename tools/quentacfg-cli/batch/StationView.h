// The lines a terminal keeps below batch's event lines: a count of the run, then one line per
// station with its port, its step, the module on it and how the last one ended.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

struct StationState {
    std::string port;
    std::string step = "starting";
    // The module on the station now; number 0: none.
    int number = 0;
    std::string address;
    std::string name;
    // The last module's end; result empty: none yet.
    std::string lastResult;
    int lastNumber = 0;
    std::string lastName;
    std::string lastStep;
    std::string lastReason;
    int done = 0;
    int failed = 0;
    int interrupted = 0;
};

struct ViewSize {
    std::size_t columns = 80;
    std::size_t rows = 0; // 0: unknown
};

// Every line shorter than the terminal is wide, so that none wraps and the redraw in place
// meets exactly the lines it drew; with more stations than rows the last line counts the rest.
std::vector<std::string> stationView(const std::vector<StationState>& stations, ViewSize size,
                                     bool colour);

// A port name as short as a station's line wants it: rfc2217://host:port as host:port,
// /dev/ttyUSB0 as ttyUSB0, and a longer one by its end, which tells ports apart.
std::string shortPortName(const std::string& port, std::size_t width);

} // namespace cli
