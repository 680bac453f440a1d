#include "ElfFile.h"

#include "fileio/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace engine {
namespace {

bool readAt(int fd, void* into, std::size_t size, uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// offset + size lies inside a file of `fileSize` bytes, without overflowing.
bool inside(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

} // namespace

std::string elfFileProblem(const std::filesystem::path& file) {
    const fileio::Descriptor f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (f.get() < 0 || fstat(f.get(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    // ElfW: this machine's own kind (64-bit here); another one could not be loaded anyway.
    ElfW(Ehdr) header{};
    if (!readAt(f.get(), &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file, or cut short in its header";
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr)))
        return "an ELF file for another kind of machine";
    const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!inside(header.e_phoff, tableSize, fileSize) ||
        !readAt(f.get(), segments.data(), tableSize, header.e_phoff))
        return "cut short: its program headers are missing";
    for (const ElfW(Phdr) & segment : segments)
        if (segment.p_type == PT_LOAD && !inside(segment.p_offset, segment.p_filesz, fileSize))
            return "cut short: a loadable segment ends beyond the file's " +
                   std::to_string(fileSize) + " bytes";
    // Written last by the linker: a copy that broke off anywhere lacks it (a stripped file may
    // have none).
    if (header.e_shnum != 0 &&
        !inside(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize, fileSize))
        return "cut short: its section headers are missing";
    return {};
}

} // namespace engine
