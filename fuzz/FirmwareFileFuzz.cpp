// The firmware file check: the input is the file. An accepted image reads back whole, in
// blocks as the upload takes it; a refused one reads nothing.
#include "FuzzSupport.h"
#include "firmware/FirmwareFile.h"

#include <algorithm>
#include <array>
#include <cstdlib>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file("image.bin");
    firmware::FirmwareFile image;
    const bool ok = image.load(file.write({data, size}));
    const auto& m = firmware::FirmwareFile::marker;
    const bool valid = size > 0 && size <= firmware::FirmwareFile::maxSize &&
                       std::search(data, data + size, m.begin(), m.end()) != data + size;
    check(ok == valid && image.isOpen() == ok);
    check(ok == (image.problem() == firmware::FileProblem::none));
    std::array<uint8_t, 1024> block{};
    size_t total = 0;
    while (const uint32_t n = image.read(block)) {
        check(n <= block.size() && total + n <= size);
        check(std::equal(block.begin(), block.begin() + n, data + total));
        total += n;
    }
    check(total == (ok ? size : 0) && image.bytesRead() == total);
    return 0;
}
