#include "DynamicLibrary.h"

#include "ElfFile.h"

#include "trace/Trace.h"

#include <dlfcn.h>

namespace engine {

using namespace trace;

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool DynamicLibrary::load(const std::filesystem::path& file) {
    void* previous = handle_;
    handle_ = nullptr;
    // Checked first: the loader maps a cut file as it is, and the process dies of SIGBUS.
    if (const std::string problem = elfFileProblem(file); !problem.empty()) {
        debugOut(levelError, "! cannot load %s: %s", file.c_str(), problem.c_str());
    } else if ((handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) == nullptr) {
        const char* why = dlerror();
        debugOut(levelError, "! cannot load %s: %s", file.c_str(), why != nullptr ? why : "?");
    }
    // A second load must not leave the first reference behind for ever.
    if (previous != nullptr)
        dlclose(previous);
    return bindEntryPoints();
}

bool DynamicLibrary::unload() {
    if (handle_ == nullptr)
        return true;
    if (dlclose(handle_) != 0)
        return false;
    handle_ = nullptr;
    return true;
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

} // namespace engine
