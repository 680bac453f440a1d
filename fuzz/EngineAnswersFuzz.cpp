// The engine's answer assembly: a command goes out over a real pty, its answer comes back as
// random bytes in random chunks (delivered as the library's receive thread would), then a
// proper end so that the exchange always finishes.
#include "FuzzSupport.h"
#include "engine/ModuleEngine.h"
#include "serwire/serwire.h"
#include "support/Pty.h"

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

namespace {

struct Line {
    Line() {
        engine.setPortName(pty.slavePath());
        if (!engine.loadSerialLibrary() || !engine.openPort())
            abort();
    }
    ~Line() { engine.closePort(); }

    // The command has gone out when its line end reaches the far end.
    bool commandSent() {
        for (;;) {
            if (!fuzz::readable(pty.master(), 2000))
                return false;
            char buf[256];
            const ssize_t n = read(pty.master(), buf, sizeof buf);
            if (n > 0 &&
                std::string_view(buf, static_cast<size_t>(n)).find('\r') != std::string_view::npos)
                return true;
        }
    }
    void deliver(std::string_view bytes) {
        engine.dispatchLibraryEvent(comeDataReceived, 0, reinterpret_cast<uintptr_t>(bytes.data()),
                                    bytes.size());
    }

    testing_support::Pty pty;
    engine::ModuleEngine engine{QUENTA_RUNTIME_DIR};
};

constexpr std::array<std::string_view, 5> kCommands = {"boad", "br", "i", "bname", "save"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Line line;
    FuzzedDataProvider in(data, size);
    const bool conf = in.ConsumeBool();
    const std::string_view command = kCommands[in.ConsumeIntegralInRange<size_t>(0, 4)];
    line.engine.setMode(conf ? engine::EngineMode::comEngineModeConf
                             : engine::EngineMode::comEngineModeAT);
    std::string answer;
    int result = -1;
    std::thread asker([&] { result = line.engine.query(command, answer, 0, 2000); });
    if (line.commandSent()) {
        for (const auto& chunk : fuzz::chunks(in, 1024))
            line.deliver({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
        // The echo, then the final line twice: after an error line in configuration mode the
        // first prompt belongs to that error.
        const std::string final = conf ? "#" : "OK";
        line.deliver("\r\n" + std::string(conf ? "" : "AT") + std::string(command) + "\r\n" +
                     final + "\r\n" + final + "\r\n");
    }
    asker.join();
    if (result != 0 && result != 1)
        abort();
    return 0;
}
