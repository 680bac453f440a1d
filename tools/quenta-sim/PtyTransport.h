#pragma once

#include "EventLoop.h"
#include "Fd.h"
#include "OutputQueue.h"
#include "Transport.h"

#include <vector>

namespace qsim {

// A pty whose slave is reached through a symlink. A pty has no modem lines, so it carries
// data only; the host's speed is read back from the master's termios, and inotify on the
// slave tells when the host opens and closes it. A pty does not say where in its bytes the
// host changed its termios, only that it did (packet mode): bytes that were waiting when it
// did may have been written before the change.
class PtyTransport : public Transport {
public:
    PtyTransport(EventLoop& loop, std::string linkPath, Client& client);
    ~PtyTransport() override;

    std::string address() const override { return linkPath_; }
    bool hostConnected() const override { return opens_ > 0; }
    std::optional<LineFrame> hostFrame() const override;
    std::optional<LineFrame> frameBeforeChange() const override { return frameBefore_; }
    void send(std::span<const std::uint8_t> bytes) override;
    void setModemLines(const ModemLines&) override {}
    void drop() override;
    std::string describeHost() const override;
    const std::string& slavePath() const { return slavePath_; }

private:
    void create();
    void destroy();
    void onMaster(short revents);
    void onInotify();
    void hostOpened();
    void hostClosed();
    void updateMasterEvents();
    ssize_t writeMaster(std::span<const std::uint8_t> bytes);
    void hostChangedFrame();

    EventLoop& loop_;
    std::string linkPath_;
    Client& client_;
    Fd master_;
    Fd inotify_;
    std::string slavePath_;
    int opens_ = 0;
    bool masterWatched_ = false;
    OutputQueue pending_;
    // The host's frame as last told, and the one it had before a change that came while
    // bytes still waited to be read.
    std::optional<LineFrame> lastFrame_;
    std::optional<LineFrame> frameBefore_;
};

} // namespace qsim
