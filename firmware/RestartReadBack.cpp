#include "firmware/RestartReadBack.h"

#include "engine/ModuleEngine.h"

namespace firmware {

void RestartReadBack::end(Came what) {
    // Notified under the lock: the waiter may destroy nothing before this call has let go.
    std::lock_guard lock(mutex_);
    if (came_ != Came::nothing)
        return;
    came_ = what;
    changed_.notify_all();
}

std::optional<std::string> RestartReadBack::run(engine::ModuleEngine& engine, std::stop_token stop,
                                                std::chrono::milliseconds wait) {
    struct Listening {
        engine::ModuleEngine& engine;
        engine::EngineListener* earlier;
        ~Listening() { engine.setListener(earlier); }
    } listening{engine, engine.listener()};
    {
        std::lock_guard lock(mutex_);
        came_ = Came::nothing;
    }
    engine.setListener(this);
    // Found as at power-on: by the banner it sends at 9600 baud as it restarts.
    if (engine.isPortOpen())
        engine.closePort();
    if (!engine.openForDetection())
        return std::nullopt;
    Came came;
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, stop, wait, [&] { return came_ != Came::nothing; });
        came = came_;
    }
    if (came == Came::startupFailed && !stop.stop_requested()) {
        // Its configuration mode went by before the escape came: by now it runs normally, at
        // the rate its loader took the image at.
        engine.closePort();
        std::string answer;
        if (!engine.openForAtCommands() || engine.query("", answer) != 1)
            return std::nullopt;
    } else if (came != Came::identified) {
        return std::nullopt;
    }
    std::string version = engine.parameters().getInfo99();
    if (engine.lastExchangeEnd() != engine::ExchangeEnd::success || version.empty())
        return std::nullopt;
    return version;
}

} // namespace firmware
