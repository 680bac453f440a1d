// The simulator with one module in one port for quentacfg-cli's tests.
#pragma once

#include "CliRunner.h"
#include "support/SimRunner.h"

#include <memory>
#include <string>
#include <vector>

namespace cli_test {

using qsim::test::Ms;
using qsim::test::RunningSim;
using qsim::test::TempDir;

using Line = qsim::test::PortKind;

// The module is switched on when a host opens the port, unless autoPower is false.
class Bench {
public:
    explicit Bench(Line line = Line::rfc2217, qsim::ModuleDescription module = {},
                   bool autoPower = true, Ms window = Ms(3000)) {
        qsim::Config c = qsim::test::onePort(line, dir, {module});
        c.autoPower = autoPower;
        c.window = window;
        sim = std::make_unique<RunningSim>(std::move(c));
    }
    CliRun cli(std::vector<std::string> args, RunOptions options = {}) {
        options.env.push_back("SERWIRE_PORTS=" + (dir / "ports").string());
        return runCli(args, options);
    }
    std::string status() { return sim->call("status"); }
    std::string ptySlave() {
        const std::string s = status();
        const auto at = s.find("slave=");
        return s.substr(at + 6, s.find(' ', at) - at - 6);
    }

    TempDir dir;
    std::unique_ptr<RunningSim> sim;
};

} // namespace cli_test
