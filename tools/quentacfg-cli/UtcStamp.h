// The UTC time stamp of the command line's records and logs: 2026-12-19T06:36:10Z.
#pragma once

#include <chrono>
#include <string>

namespace cli {

std::string utcStamp(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

} // namespace cli
