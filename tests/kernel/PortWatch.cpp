// A port opened through libserwire.so, driven line by line from standard input, for the checks
// that run inside the guest: each event and each answer is one line on standard output.
//
//   port-watch PORT [SETTINGS]
// commands: write TEXT | baud N | close | open | quit
// output:   event opened|closed|dsr 0/1|dcd 0/1|ring 0/1|plugin|plugout|data TEXT,
//           result COMMAND CODE, trace LINE
#include "serwire/serwire.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <string>

namespace {

std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string printable(const char* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02x>", c);
            out += hex;
        }
    }
    return out;
}

void onEvent(uintptr_t, uint32_t event, uintptr_t p1, uintptr_t p2, uintptr_t p3) {
    switch (event) {
    case comeOpened:
        say("event opened");
        break;
    case comeClosed:
        say("event closed");
        break;
    case comeDataReceived:
        say("event data " + printable(reinterpret_cast<const char*>(p2), p3));
        break;
    case comeDataSent:
        break;
    case comeDsrChanged:
        say("event dsr " + std::to_string(p1));
        break;
    case comeDcdChanged:
        say("event dcd " + std::to_string(p1));
        break;
    case comeRingChanged:
        say("event ring " + std::to_string(p1));
        break;
    case comeAdapterPlugin:
        say("event plugin");
        break;
    case comeAdapterPlugout:
        say("event plugout");
        break;
    default:
        say("event " + std::to_string(event));
        break;
    }
}

void onTrace(const char* line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    say("trace " + text);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: port-watch PORT [SETTINGS]\n", stderr);
        return 2;
    }
    const std::string port = argv[1];
    const std::string settings = argc > 2 ? argv[2] : "baud=9600";
    debugCaptureOutput(onTrace);
    ComHandle handle = nullptr;
    const auto open = [&] {
        const int32_t rc = comOpen(port.c_str(), settings.c_str(), onEvent, 0, &handle);
        say("result open " + std::to_string(rc));
    };
    open();
    // Written bytes must stay until the library hands them back; a run writes little.
    std::list<std::string> written;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.starts_with("write ")) {
            written.push_back(line.substr(6) + "\r");
            const auto& text = written.back();
            say("result write " +
                std::to_string(comWrite(handle, text.data(), static_cast<uint32_t>(text.size()))));
        } else if (line.starts_with("baud ")) {
            const int32_t baud = std::stoi(line.substr(5));
            say("result baud " +
                std::to_string(comSetProperty(handle, propBaudRate, &baud, sizeof baud)));
        } else if (line == "close") {
            say("result close " + std::to_string(comClose(handle)));
            handle = nullptr;
        } else if (line == "open") {
            open();
        } else if (line == "quit") {
            break;
        }
    }
    if (handle) {
        comClose(handle);
    }
    return 0;
}
