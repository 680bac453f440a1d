// The settings file the sheet saves and set --from reads: the words it takes, the files it
// refuses with the place and the reason, the text it writes, and the words each module type
// has of it.
#include "profiles/ModuleProfile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using profiles::FileError;

// Catches FileError alone, so an exception of another type still fails the test. An accepted text
// gives "(no error)", which holds none of the expected messages and so fails the refusal cases
// with a readable value.
std::string errorOf(const std::string& text) {
    try {
        // The name is just the label that messages begin with; no lab.toml is created.
        profiles::profileFromText(text, "lab.toml");
    } catch (const FileError& e) {
        return e.what();
    }
    return "(no error)";
}

// Sends the text through both steps, file to words and words to plan, and returns the plan as
// text. A refusal is not caught here: it fails the calling test.
std::string planOf(const std::string& text) {
    return profiles::parseAssignments(profiles::profileFromText(text, "lab.toml").words).describe();
}

// A case's name as gtest takes it.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name = param.param.name;
    // gtest takes only letters, digits and underscores in these names, so "serial only, rate or
    // code" becomes "serial_only__rate_or_code". Two cases of a suite must still differ after
    // this. The cast keeps isalnum defined for bytes above 127.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The plan is compared as describe() writes it, with codes in place of rates: br = 115200 is
// expected as br=8.
struct Good {
    const char* name;
    std::string text;
    std::string plan;
};

void PrintTo(const Good& c, std::ostream* os) {
    *os << c.name;
}

class GoodFiles : public ::testing::TestWithParam<Good> {};

TEST_P(GoodFiles, ReadAsSetTakesTheWords) {
    EXPECT_EQ(planOf(GetParam().text), GetParam().plan);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, GoodFiles,
    ::testing::Values(
        Good{"serial only, rate or code", "[serial]\nbr = 115200\nflc = \"3\"\n", "br=8 flc=3"},
        Good{"bluetooth only", "[bluetooth]\nname = \"Lab-1\"\nbrad = \"0012F3A4B5C6\"\n",
             "bname=Lab-1 brad=0012F3A4B5C6"},
        Good{"both, in the order of the file",
             "[bluetooth]\nbpsm = 1\nbrestr = 0\n[serial]\ncdtr = 4\nbr = 4\n",
             "bpsm=1 brestr=0 cdtr=4 br=4"},
        Good{"braces are part of the name, not a pattern", "[bluetooth]\nname = \"QX-{n}\"\n",
             "bname=QX-{n}"},
        Good{"an empty remote address clears it", "[bluetooth]\nbrad = \"\"\n", "brad="}),
    caseName<Good>);

struct Bad {
    const char* name;
    std::string text;
    std::string message; // a part of the message, place included
};

// gtest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const Bad& c, std::ostream* os) {
    *os << c.name;
}

class BadFiles : public ::testing::TestWithParam<Bad> {};

TEST_P(BadFiles, AreRefusedWithThePlaceAndTheReason) {
    const std::string error = errorOf(GetParam().text);
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    // No PIN of the cases' texts is ever repeated.
    for (const char* pin : {"7294", "1234"})
        EXPECT_EQ(error.find(pin), std::string::npos) << error;
}

// Lines and columns count from 1. A fault in a key points at the key and a fault in a value at the
// value: in "flc = 2" the value starts at column 7, in "br = 14400" at column 6. A table's fault
// points past its bracket, hence column 2 for [modem]. The length and depth cases lie just or well
// over their limits: 32 bytes against 31, 40 levels against 32.
INSTANTIATE_TEST_SUITE_P(
    Profiles, BadFiles,
    ::testing::Values(
        Bad{"syntax", "[serial]\nbr = = 8\n", "lab.toml:2:"},
        Bad{"syntax beside a PIN", "[bluetooth]\npin = 7294 x\n", "the text is not shown"},
        Bad{"empty", "", "lab.toml: the file holds no setting"},
        Bad{"empty tables", "[serial]\n[bluetooth]\n", "holds no setting"},
        Bad{"unknown word", "[serial]\nbr = 8\nspeed = 9600\n",
            "lab.toml:3:1: speed: unknown key in [serial]"},
        Bad{"word in the other table", "[serial]\nbpsm = 1\n",
            "lab.toml:2:1: bpsm: belongs in [bluetooth]"},
        Bad{"bad value", "[serial]\nflc = 2\n", "lab.toml:2:7: flc: flc wants 0 or 3, not '2'"},
        Bad{"bad rate", "[serial]\nbr = 14400\n", "lab.toml:2:6: br: br wants a code"},
        Bad{"wrong type", "[serial]\nbr = 8.0\n", "br wants an integer or a string, not a float"},
        Bad{"name too long", "[bluetooth]\nname = \"" + std::string(32, 'n') + "\"\n",
            "lab.toml:2:8: name: bname wants up to 31 bytes"},
        Bad{"name empty", "[bluetooth]\nname = \"\"\n", "lab.toml:2:8: name: is empty"},
        Bad{"name with a control", "[bluetooth]\nname = \"a\\tb\"\n", "lab.toml:2:8: name:"},
        Bad{"PIN in bluetooth", "[bluetooth]\npin = \"7294\"\n",
            "lab.toml:2:1: pin: a settings file never holds the PIN"},
        Bad{"PIN table", "[pin]\nold = \"1234\"\nnew = \"7294\"\n",
            "lab.toml:1:2: a settings file never holds the PIN"},
        Bad{"recipe table", "[firmware]\nimage = \"a.bin\"\n",
            "[firmware] belongs in a batch recipe"},
        Bad{"unknown table", "[serial]\nbr = 8\n[modem]\n", "lab.toml:3:2: unknown table [modem]"},
        Bad{"a key outside the tables", "br = 8\n", "lab.toml:1:1: br: unknown key"},
        Bad{"a table as a value", "serial = 8\n", "serial wants a table, not an integer"},
        Bad{"nested deep", "a = " + std::string(40, '[') + std::string(40, ']') + "\n",
            "nest more than 32 levels deep"}),
    caseName<Bad>);

TEST(ProfileFile, AFileThatIsNotThereIsSaidByItsName) {
    testing_support::TempDir dir;
    const auto missing = dir.path() / "none.toml";
    try {
        profiles::readProfile(missing);
        // Reached only when nothing was thrown; without it a silent success would pass the test.
        FAIL() << "read a file that is not there";
    } catch (const FileError& e) {
        // rfind with position 0 matches at the start alone, so the message has to begin with the
        // full path.
        EXPECT_EQ(std::string(e.what()).rfind(missing.string() + ": ", 0), 0u) << e.what();
    }
}

// What the sheet writes reads back as the same words, whatever the name holds; the PIN
// never reaches the text.
TEST(ProfileFile, WrittenTextReadsBackAsTheSameWords) {
    // The first plan's name holds quotes, a backslash and a letter outside ASCII, so it comes back
    // intact only if writing and reading agree on escapes and encoding. The second adds an
    // unpaired brace and a PIN change from 1234 to 7294.
    const std::vector<std::vector<std::string>> plans{
        {"br=9", "dbits=7", "sbits=2", "prty=2", "flc=3", "ccts=3", "cdcd=4", "cdsr=4", "cdtr=2",
         "cmds=12", "bname=Lab \"1\" \\ Ü", "brad=0012F3A4B5C6", "bpsm=2", "brestr=1"},
        {"bname=QX-{n}}", "pin=1234:7294"},
        {"br=1"},
    };
    for (const auto& words : plans) {
        const profiles::SetPlan plan = profiles::parseAssignments(words);
        const std::string text = profiles::profileText(plan, "QuentaX settings");
        SCOPED_TRACE(text);
        EXPECT_EQ(text.rfind("# QuentaX settings\n", 0), 0u);
        EXPECT_EQ(text.find("7294"), std::string::npos);
        profiles::SetPlan withoutPin = plan;
        // The word pin=1234:7294 is held in the plan as bpin. It is removed from a copy, because
        // the text read back cannot have it and the two descriptions would otherwise differ.
        std::erase_if(withoutPin.bluetooth, [](const auto& b) { return b.word == "bpin"; });
        EXPECT_EQ(planOf(text), withoutPin.describe());
    }
}

// Splits one set of words for a type: fits is the description of what it keeps, lacking the words
// it does not take, with their values and in the order given.
struct Fit {
    engine::DeviceType type;
    std::vector<std::string> words;
    std::string fits;
    std::vector<std::string> lacking;
};

TEST(ProfileFile, EachTypeHasTheWordsAndValuesItsPagesOffer) {
    // The two sets differ just in the values of ccts, cdcd and cdsr, which shows that a word can
    // fit a type with one value and not with another: quentaK2 keeps ccts=3 but lacks ccts=2.
    const std::vector<std::string> newer{"ccts=3", "cdcd=4", "cdsr=4", "bpsm=1", "br=8"};
    const std::vector<std::string> older{"ccts=2", "cdcd=2", "cdsr=2", "bpsm=1", "br=8"};
    // Descriptions put the Bluetooth words before the serial ones, so bpsm=1 leads the result
    // although it is fourth in the input. A PIN is described as ****, never by its digits.
    const Fit cases[] = {
        {engine::DeviceType::quentaX, older, "bpsm=1 ccts=2 cdcd=2 cdsr=2 br=8", {}},
        {engine::DeviceType::quentaM, newer, "bpsm=1 br=8", {"ccts=3", "cdcd=4", "cdsr=4"}},
        {engine::DeviceType::quentaK2, newer, "bpsm=1 ccts=3 cdcd=4 cdsr=4 br=8", {}},
        {engine::DeviceType::quentaK2, older, "bpsm=1 br=8", {"ccts=2", "cdcd=2", "cdsr=2"}},
        {engine::DeviceType::quentaOther, newer, "ccts=3 cdcd=4 cdsr=4 br=8", {"bpsm=1"}},
        {engine::DeviceType::quentaOther,
         {"bname=Lab", "brad=", "brestr=1", "pin=1234:7294"},
         "bname=Lab brad= brestr=1 pin=****",
         {}},
    };
    for (const Fit& c : cases) {
        SCOPED_TRACE(std::string(engine::deviceTypeName(c.type)));
        const profiles::Fitted fitted =
            profiles::fitTo(profiles::parseAssignments(c.words), c.type);
        EXPECT_EQ(fitted.fits.describe(), c.fits);
        EXPECT_EQ(fitted.lacking, c.lacking);
    }
}

} // namespace
