#pragma once

#include "EventLoop.h"
#include "Fd.h"

#include <functional>
#include <map>
#include <string>

namespace qsim {

// Line-oriented control input: standard input (answers on standard output) and a unix
// socket (answers to the client that asked). Each command line gets its answer, whose last
// line is "ok" or "error: ...".
class ControlChannel {
public:
    using Handler = std::function<std::string(const std::string&)>;

    ControlChannel(EventLoop& loop, Handler handler, bool useStdin, const std::string& socketPath);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

private:
    struct Client {
        Fd fd;
        std::string in;
        std::string out;
        bool discarding = false;
    };
    void onStdin();
    void onAccept();
    void onClient(int fd, short revents);
    void closeClient(int fd);
    // Splits complete lines off `buffer` and answers each.
    void takeLines(std::string& buffer, bool& discarding,
                   const std::function<void(std::string)>& answer);

    EventLoop& loop_;
    Handler handler_;
    bool stdinOpen_ = false;
    std::string stdinBuffer_;
    bool stdinDiscarding_ = false;
    std::string socketPath_;
    Fd listen_;
    std::map<int, Client> clients_;
};

} // namespace qsim
