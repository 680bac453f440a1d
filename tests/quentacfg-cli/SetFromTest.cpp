// set --from: a settings file as the desktop saves it, written by the real binary into the
// simulator, with the command line's words beside it and the words a type lacks left out.
#include "CliBench.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace cli_test;

// Writes the text as lab.toml in the bench's own directory and returns the path to hand to --from.
// The stream is a temporary, so it is flushed and closed before the path goes back and the command
// can read the whole file. The messages expected below start with this file name, so renaming it
// breaks them.
std::string settingsFile(Bench& bench, const std::string& text) {
    const std::string path = bench.dir / "lab.toml";
    std::ofstream(path) << text;
    return path;
}

// The file gives br as a rate and calls the name plain name; the expected lines show them as br=8
// and bname=Lab-1.
const char* const labSettings = "# QuentaK2 settings\n"
                                "[serial]\n"
                                "br = 115200\n"
                                "flc = 3\n"
                                "ccts = 3\n"
                                "cdcd = 4\n"
                                "\n"
                                "[bluetooth]\n"
                                "name = \"Lab-1\"\n"
                                "bpsm = 2\n"
                                "brestr = 1\n";

struct FromCase {
    const char* name;
    qsim::DeviceKind kind;
    std::vector<std::string> extra; // beside --from on the command line
    std::string written;            // the set's own line on standard error
    // Each part is searched for separately. The space that ends a part also ends its last value,
    // so "brestr=1 " cannot match a longer number.
    std::vector<std::string> saved; // parts of the simulator's saved settings
    // When empty, the test demands that no "does not have" line appears at all.
    std::string lacking;            // the line about the words left out; empty: none
    // Compared whole, order included; an empty array when nothing was left out.
    Json lackingJson;
};

TEST(SetFrom, WritesTheFileWordsTheModuleHasAndSaysTheOthers) {
    // In the last case the file's ccts=3 would be refused by this type, but ccts=2 on the command
    // line replaces it first, so only cdcd=4 is reported as lacking. Likewise br ends as 4, not 8.
    const FromCase cases[] = {
        {"a type with every word",
         qsim::DeviceKind::k2,
         {},
         "written and saved: bname=Lab-1 bpsm=2 brestr=1 br=8 flc=3 ccts=3 cdcd=4",
         {"saved br=8 dbits=8 sbits=1 prty=0 flc=3 ccts=3 cdcd=4 ", "bname=Lab-1 ",
          "bpsm=2 brestr=1 "},
         "",
         Json::array()},
        {"a type without power save",
         qsim::DeviceKind::other,
         {},
         "written and saved: bname=Lab-1 brestr=1 br=8 flc=3 ccts=3 cdcd=4",
         {"saved br=8 dbits=8 sbits=1 prty=0 flc=3 ccts=3 cdcd=4 ", "bname=Lab-1 ",
          "bpsm=0 brestr=1 "},
         "lab.toml: a Quenta does not have bpsm=2; not sent",
         Json({"bpsm=2"})},
        {"an older type without the newer codes",
         qsim::DeviceKind::x,
         {},
         "written and saved: bname=Lab-1 bpsm=2 brestr=1 br=8 flc=3",
         {"saved br=8 dbits=8 sbits=1 prty=0 flc=3 ccts=1 cdcd=1 ", "bpsm=2 brestr=1 "},
         "lab.toml: a QuentaX does not have ccts=3, cdcd=4; not sent",
         Json({"ccts=3", "cdcd=4"})},
        {"the command line wins over the file",
         qsim::DeviceKind::x,
         {"br=4", "ccts=2", "bname=Bench-7"},
         "written and saved: bpsm=2 brestr=1 bname=Bench-7 flc=3 br=4 ccts=2",
         {"saved br=4 dbits=8 sbits=1 prty=0 flc=3 ccts=2 cdcd=1 ", "bname=Bench-7 "},
         "lab.toml: a QuentaX does not have cdcd=4; not sent",
         Json({"cdcd=4"})},
    };
    for (const FromCase& c : cases) {
        SCOPED_TRACE(c.name);
        qsim::ModuleDescription module;
        module.kind = c.kind;
        // Built anew for each case, so settings saved by one case cannot satisfy the next.
        Bench bench(Line::rfc2217, module);
        const std::string file = settingsFile(bench, labSettings);
        std::vector<std::string> args{"set", "--port", "COM5", "--from", file, "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = bench.cli(args);
        // Leaving out words the type lacks is still a success.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, c.written)) << run.err;
        if (c.lacking.empty())
            EXPECT_FALSE(contains(run.err, "does not have")) << run.err;
        else
            EXPECT_TRUE(contains(run.err, c.lacking)) << run.err;
        EXPECT_EQ(onlyObject(run.out)["lacking"], c.lackingJson) << run.out;
        // Asks the simulator what it holds after the run, so the check does not rest on the
        // command's own report.
        const std::string status = bench.status();
        for (const std::string& part : c.saved)
            EXPECT_TRUE(contains(status, part)) << part << "\n" << status;
    }
}

// A bad file stops set before the port opens, with the file's place and reason.
TEST(SetFrom, ABadFileIsAUsageErrorBeforeThePortOpens) {
    struct Case {
        std::string text;
        std::string said;
    };
    // The place is line and column: in "flc = 2" the value starts at column 7, while the pin
    // message points at the key, column 1.
    const Case cases[] = {
        {"[serial]\nflc = 2\n", "lab.toml:2:7: flc: flc wants 0 or 3, not '2'"},
        {"[bluetooth]\npin = \"7294\"\n", "lab.toml:2:1: pin: a settings file never holds"},
        {"[serial\n", "lab.toml:1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bench bench;
        const std::string file = settingsFile(bench, c.text);
        const CliRun run = bench.cli({"set", "--port", "COM5", "--from", file});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << run.err;
        // The refused PIN must not be echoed in the message.
        EXPECT_FALSE(contains(run.err, "7294")) << run.err;
        // Without this word in the output, the run ended before it got as far as a module.
        EXPECT_FALSE(contains(run.err, "identified")) << run.err;
    }
}

} // namespace
