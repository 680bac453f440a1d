// How a receiver is brought to ask for the first block: the module's loader start, or a wait
// for a standard XMODEM receiver's "C".
#pragma once

#include <cstdint>

namespace engine {
class ModuleEngine;
class SerialCommandEngine;
} // namespace engine

namespace firmware {

class LoaderStart {
public:
    // timedOut 0: the receiver is ready and raw bytes flow; 1: it did not ask in time;
    // portLost: the line went away, before or during the transfer.
    using Callback = void (*)(void* context, int timedOut);
    static constexpr int portLost = 2;

    virtual ~LoaderStart() = default;
    // The line the blocks go over once the receiver is ready.
    virtual engine::SerialCommandEngine& line() = 0;
    virtual bool startLoader(Callback callback, void* context) = 0;
    // After it returns, the callback given last is not called any more, nor running.
    virtual void withdraw() = 0;
};

// The module's loader, started through the engine ("at**flash", then its "CC").
class ModuleLoader : public LoaderStart {
public:
    explicit ModuleLoader(engine::ModuleEngine& engine) : engine_(engine) {}
    ~ModuleLoader() override;

    engine::SerialCommandEngine& line() override;
    bool startLoader(Callback callback, void* context) override;
    void withdraw() override;

private:
    static void relay(void* token, int timedOut);

    engine::ModuleEngine& engine_;
    // The engine keeps its callback for ever: it gets a token that outlives this object.
    uintptr_t token_ = 0;
};

} // namespace firmware
