// The five entry points of serwire that the engine uses, looked up at run time.
#pragma once

#include "engine/DynamicLibrary.h"
#include "serwire/serwire.h"

#include <filesystem>

namespace engine {

class SerialLibBinding : public DynamicLibrary {
public:
    // The file name the library has beside the program.
    static constexpr const char* fileName = "libserwire.so";

    // folder: where the library lies; the program's own folder unless a test says otherwise.
    explicit SerialLibBinding(std::filesystem::path folder);

    // Loads the library from the folder, never through the search path.
    bool loadFromFolder();
    // Loaded with every entry point found: only then may any of them be called.
    bool isBound() const;
    const std::filesystem::path& folder() const { return folder_; }

    decltype(&::comOpen) comOpen = nullptr;
    decltype(&::comClose) comClose = nullptr;
    decltype(&::comSetProperty) comSetProperty = nullptr;
    decltype(&::comGetProperty) comGetProperty = nullptr;
    decltype(&::comWrite) comWrite = nullptr;

    bool unload() override;

protected:
    bool bindEntryPoints() override;

private:
    std::filesystem::path folder_;
};

} // namespace engine
