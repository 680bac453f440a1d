// A copy of a file's first bytes under a name of its own: a download or a copy that broke off.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

inline void writeCutCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::ofstream(to, std::ios::binary | std::ios::trunc) << head;
}

} // namespace testing_support
