// A firmware image, checked and read into memory whole.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

// The reading problems are those of fileio::readRegularFile; empty and noMarker are the
// image's own.
enum class FileProblem {
    none,
    missing,
    notAFile, // a directory, a device, a pipe
    unreadable,
    empty,
    tooBig,
    noMarker,
};

// A plain sentence for the user, without the path.
const char* describe(FileProblem problem);

class FirmwareFile {
public:
    static constexpr uint32_t maxSize = 524288;
    static constexpr std::array<uint8_t, 4> marker{0x4E, 0x77, 0x46, 0x40}; // "NwF@"
    // How images are usually named; load takes any name and judges by the marker.
    static constexpr std::array<std::string_view, 1> usualEndings{".bin"};

    FirmwareFile() = default;
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    // Which files are taken: the module's loader takes only its own images (with the marker);
    // any other XMODEM receiver takes whatever it is given, up to the size limit.
    enum class Accept { moduleImage, anyFile };

    bool load(const std::filesystem::path& path, Accept accept = Accept::moduleImage);
    // Up to buffer.size() bytes from the current position; 0 at the end or without a file.
    uint32_t read(std::span<uint8_t> buffer);
    void close();

    const std::filesystem::path& path() const { return path_; }
    bool isOpen() const { return open_; }
    uint32_t size() const { return size_; }
    uint32_t bytesRead() const { return bytesRead_; }
    FileProblem problem() const { return problem_; }
    // errno of a failed open or read, for the message.
    int error() const { return error_; }
    std::span<const uint8_t> image() const { return data_; }

private:
    bool refuse(FileProblem problem, int error = 0);

    std::filesystem::path path_;
    std::vector<uint8_t> data_;
    bool open_ = false;
    uint32_t size_ = 0;
    uint32_t bytesRead_ = 0;
    FileProblem problem_ = FileProblem::none;
    int error_ = 0;
};

} // namespace firmware
