// One library loaded at run time; released when the object goes.
#pragma once

#include <filesystem>

namespace engine {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    virtual ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the file and binds its entry points; true only when all were found. A file that is
    // no whole ELF object of this machine (cut short) is refused before the loader maps it.
    virtual bool load(const std::filesystem::path& file);
    // False, with the library kept, when the system refuses to release it.
    virtual bool unload();
    virtual bool isLoaded() const { return handle_ != nullptr; }
    virtual void* getHandle() const { return handle_; }

protected:
    virtual bool bindEntryPoints() = 0;
    // Null when nothing is loaded or the name is not exported.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

} // namespace engine
