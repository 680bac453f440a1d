#include "ports/PortList.h"

#include "engine/DynamicLibrary.h"
#include "engine/SerialLibBinding.h"
#include "serwire/serwire.h"

namespace ports {

namespace {

// The engine binds only what the configurator needs; the port list needs one more function.
class AdapterEnumeration : public engine::DynamicLibrary {
public:
    decltype(&::comEnumAdapters) comEnumAdapters = nullptr;

protected:
    bool bindEntryPoints() override {
        comEnumAdapters = reinterpret_cast<decltype(&::comEnumAdapters)>(symbol("comEnumAdapters"));
        return comEnumAdapters != nullptr;
    }
};

void addPort(uintptr_t context, const char* name, const char* friendlyName) {
    reinterpret_cast<std::vector<PortEntry>*>(context)->push_back(
        {name != nullptr ? name : "", friendlyName != nullptr ? friendlyName : ""});
}

} // namespace

std::optional<std::vector<PortEntry>> listPorts(const std::filesystem::path& libraryFolder) {
    AdapterEnumeration library;
    if (!library.load(libraryFolder / engine::SerialLibBinding::fileName))
        return std::nullopt;
    std::vector<PortEntry> ports;
    library.comEnumAdapters(&addPort, reinterpret_cast<uintptr_t>(&ports));
    return ports;
}

} // namespace ports
