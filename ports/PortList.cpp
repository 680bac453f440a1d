#include "ports/PortList.h"

#include "engine/DynamicLibrary.h"
#include "engine/SerialLibBinding.h"
#include "serial_library/PortFacts.h"
#include "serwire/serwire.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ports {

namespace {

// About 0.8 s in all: enough for an enumeration of a few local ports to end.
constexpr int tries = 6;
constexpr std::chrono::milliseconds firstPause{25};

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

// Only looked at, never opened: opening a held port could disturb its holder.
void addUnavailable(std::vector<PortEntry>& found) {
    using serwire::PortState;
    for (serwire::PortFacts& port : serwire::describePorts()) {
        if (port.state != PortState::busy && port.state != PortState::noPermission)
            continue;
        if (std::any_of(found.begin(), found.end(),
                        [&](const PortEntry& listed) { return listed.name == port.name; }))
            continue;
        Unavailable why;
        if (port.state == PortState::noPermission)
            why.reason = Unavailable::Reason::noPermission;
        if (port.holder) {
            why.holder = std::move(port.holder->program);
            why.holderPid = port.holder->pid;
        }
        found.push_back({std::move(port.name), std::move(port.friendlyName), std::move(why)});
    }
}

} // namespace

PortListing listPorts(const std::filesystem::path& libraryFolder) {
    AdapterEnumeration library;
    if (!library.load(libraryFolder / engine::SerialLibBinding::fileName))
        return {PortListing::Outcome::noLibrary, {}};
    auto pause = firstPause;
    for (int attempt = 1;; ++attempt) {
        std::vector<PortEntry> found;
        const int32_t count =
            library.comEnumAdapters(&addPort, reinterpret_cast<uintptr_t>(&found));
        // Five ports listed answer 5 as well; a refusal lists none.
        if (count != comErrBusy || !found.empty()) {
            addUnavailable(found);
            return {PortListing::Outcome::listed, std::move(found)};
        }
        if (attempt == tries)
            return {PortListing::Outcome::busy, {}};
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
}

} // namespace ports
