// quentacfg-cli: identify, set up and reset Quenta modules from a shell or a production line.
#include "Assignments.h"
#include "CommandLine.h"
#include "ExitCode.h"
#include "FlashCommand.h"
#include "Json.h"
#include "PortProblem.h"
#include "PortsCommand.h"
#include "Printable.h"
#include "Session.h"
#include "engine/ProgramFolder.h"
#include "trace/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace cli;

namespace {

// Any address inside the program, for the trace banner.
void programAnchor() {}

std::string jsonList(const std::vector<std::string>& words) {
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i != 0 ? "," : "") + jsonString(words[i]);
    return out + "]";
}

int runIdentify(const CommandLine& line) {
    Session session(line, std::cerr);
    const ExitCode found = session.identify();
    if (found == ExitCode::unsupported && line.json) {
        std::cout << "{\"port\":" << jsonString(line.port)
                  << ",\"type\":0,\"typeName\":\"unsupported\",\"info\":{\"i\":"
                  << jsonString(session.listener().identification()) << "}}\n";
    }
    if (found != ExitCode::ok)
        return status(found);

    engine::ModuleParameters& p = session.engine().parameters();
    const engine::DeviceType type = session.listener().type();
    const std::string address = p.getBoad();
    const std::pair<const char*, std::string> info[] = {
        {"i", p.getInfo()},   {"i99", p.getInfo99()}, {"i77", p.getInfo77()},
        {"i4", p.getInfo4()}, {"i6", p.getInfo6()},
    };
    if (session.listener().portLost())
        return status(session.portLost());
    const engine::SerialSettings& serial = p.serial;
    if (line.json) {
        std::string out = "{\"port\":" + jsonString(line.port) +
                          ",\"type\":" + std::to_string(static_cast<int>(type)) +
                          ",\"typeName\":" + jsonString(engine::deviceTypeName(type)) +
                          ",\"address\":" + jsonString(address) + ",\"info\":{";
        for (std::size_t i = 0; i < std::size(info); ++i)
            out += std::string(i != 0 ? "," : "") + "\"" + info[i].first +
                   "\":" + jsonString(info[i].second);
        out += "},\"serial\":{";
        for (std::size_t i = 0; i < serial.words.size(); ++i)
            out += std::string(i != 0 ? "," : "") + "\"" + std::string(serial.words[i].name) +
                   "\":" + std::to_string(serial.*serial.words[i].field);
        std::cout << out << "}}\n";
        return status(ExitCode::ok);
    }
    std::cout << "port     " << line.port << '\n'
              << "type     " << engine::deviceTypeName(type) << " (" << static_cast<int>(type)
              << ")\n"
              << "address  " << printable(address) << '\n';
    for (const auto& [word, text] : info)
        std::cout << "info " << word << std::string(4 - std::string(word).size(), ' ')
                  << printable(text) << '\n';
    std::cout << "serial  ";
    for (const auto& w : serial.words)
        std::cout << ' ' << w.name << '=' << serial.*w.field;
    std::cout << '\n';
    return status(ExitCode::ok);
}

// Prints what happened to the commands and gives the exit status for it. A set also tells
// which refused words kept their earlier saved value, and whether the set was saved at all.
int report(const CommandLine& line, Session& session, const std::string& done, bool isSet) {
    CliListener& listener = session.listener();
    const std::vector<std::string> failed = listener.failed.words();
    const std::vector<std::string> kept = listener.kept();
    const bool lost = listener.portLost();
    const bool ok = !listener.failed.failed() && !lost;
    const bool saved = !lost && !listener.setNotSaved() &&
                       std::find(failed.begin(), failed.end(), "save") == failed.end();
    if (line.json) {
        std::cout << "{\"port\":" << jsonString(line.port) << ",\"ok\":" << (ok ? "true" : "false")
                  << ",\"failed\":" << jsonList(failed);
        if (isSet)
            std::cout << ",\"kept\":" << jsonList(kept)
                      << ",\"saved\":" << (saved ? "true" : "false");
        if (lost)
            std::cout << ",\"portLost\":true";
        std::cout << "}\n";
    }
    if (lost)
        return status(session.portLost());
    if (ok) {
        session.say(done);
        return status(ExitCode::ok);
    }
    std::string list;
    for (const auto& w : failed)
        list += (list.empty() ? "" : ", ") + printable(w == "go\r" ? "go" : w);
    session.say("the module refused or did not answer: " + list);
    if (listener.setNotSaved()) {
        session.say("nothing was saved: a refused value could not be put back, so the module "
                    "keeps its earlier saved settings");
    } else {
        for (const auto& w : kept)
            session.say(printable(w) + " kept its earlier saved value");
    }
    return status(ExitCode::commandsFailed);
}

int runSet(const CommandLine& line) {
    SetPlan plan;
    try {
        plan = parseAssignments(line.assignments);
    } catch (const std::invalid_argument& e) {
        std::cerr << "quentacfg-cli: " << e.what() << '\n';
        return status(ExitCode::usage);
    }
    Session session(line, std::cerr);
    if (const ExitCode found = session.identify(); found != ExitCode::ok)
        return status(found);
    engine::ModuleEngine& e = session.engine();
    engine::ModuleParameters& p = e.parameters();
    for (const auto& b : plan.bluetooth) {
        int result = 0;
        if (b.word == "bname")
            result = p.setBname(b.value);
        else if (b.word == "brad")
            result = p.setBrad(b.value);
        else if (b.word == "bpin")
            result = p.setBpin(b.oldPin, b.value);
        else if (b.word == "bpsm")
            result = p.setBpsm(std::stoi(b.value));
        else if (b.word == "brestr")
            result = p.setBrestr(std::stoi(b.value));
        if (result == 0)
            session.listener().addFailedCommand(b.word);
    }
    if (session.listener().portLost())
        return report(line, session, {}, true);
    // The record holds what the module had saved; only the given words change.
    for (const auto& s : plan.serial) {
        for (const auto& w : engine::SerialSettings::words)
            if (w.name == s.word)
                p.serial.*w.field = s.code;
    }
    if (!e.writeParameterSet(-1))
        session.listener().failed.add({});
    return report(line, session, "written and saved: " + plan.describe(), true);
}

int runFactoryReset(const CommandLine& line) {
    Session session(line, std::cerr);
    if (const ExitCode found = session.identify(); found != ExitCode::ok)
        return status(found);
    if (session.engine().parameters().restoreFactorySettings() == 0)
        session.listener().addFailedCommand("&f1");
    return report(line, session, "factory settings restored", false);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "flash")
        return runFlash(argc, argv);
    CommandLine line;
    try {
        line = parseCommandLine(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::cerr << "quentacfg-cli: " << e.what() << "\n(quentacfg-cli --help tells more)\n";
        return status(ExitCode::usage);
    }
    if (!line.traceFile.empty()) {
        // Both trace sinks, ours and the library's, read these when they write first.
        ::setenv("QUENTACFG_TRACE", line.traceFile.c_str(), 1);
        ::setenv("SERWIRE_TRACE", line.traceFile.c_str(), 1);
    }
    trace::initialise("quentacfg", __DATE__, __TIME__,
                      reinterpret_cast<const void*>(&programAnchor));
    if (line.command != Command::help)
        if (const auto notice = portMapNotice(line.port))
            std::cerr << "quentacfg-cli: " << *notice << '\n';
    int result = status(ExitCode::ok);
    switch (line.command) {
    case Command::help:
        std::cout << usageText();
        break;
    case Command::ports:
        result = runPorts({.json = line.json,
                           .probe = line.probe,
                           .roots = line.systemRoot.empty() ? serwire::SystemRoots{}
                                                            : systemRootsUnder(line.systemRoot)});
        break;
    case Command::identify:
        result = runIdentify(line);
        break;
    case Command::set:
        result = runSet(line);
        break;
    case Command::factoryReset:
        result = runFactoryReset(line);
        break;
    }
    trace::shutdown();
    return result;
}
