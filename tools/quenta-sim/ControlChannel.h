#pragma once

#include "EventLoop.h"
#include "Fd.h"

#include <functional>
#include <map>
#include <string>

namespace qsim {

// Line-oriented control input: standard input (answers on standard output) and a unix
// socket (answers to the client that asked). Each command line gets its answer, whose last
// line is "ok" or "error: ...". A client that set its `watching` flag through a command also
// gets the lines broadcast() pushes, between answers and never inside one.
class ControlChannel {
public:
    using Handler = std::function<std::string(const std::string& line, bool& watching)>;

    ControlChannel(EventLoop& loop, Handler handler, bool useStdin, const std::string& socketPath);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    bool anyoneWatching() const;
    // Sends `line` (without its newline) to every watching input.
    void broadcast(std::string_view line);

private:
    struct Client {
        Fd fd;
        std::string in;
        std::string out;
        bool discarding = false;
        bool watching = false;
    };
    void onStdin();
    void onAccept();
    void onClient(int fd, short revents);
    void closeClient(int fd);
    // Splits complete lines off `buffer` and answers each.
    void takeLines(std::string& buffer, bool& discarding, bool& watching,
                   const std::function<void(std::string)>& answer);
    void armOutput(int fd, const Client& c);

    EventLoop& loop_;
    Handler handler_;
    bool stdinOpen_ = false;
    std::string stdinBuffer_;
    bool stdinDiscarding_ = false;
    bool stdinWatching_ = false;
    std::string socketPath_;
    Fd listen_;
    std::map<int, Client> clients_;
};

} // namespace qsim
