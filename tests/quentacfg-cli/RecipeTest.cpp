// The recipe of batch: what a recipe file makes of every module, and the recipes that must
// stop a production line before its first port opens.
#include "tools/quentacfg-cli/batch/Recipe.h"
#include "engine/RandomPin.h"
#include "firmware/FirmwareFile.h"
#include "support/HoldsPin.h"
#include "support/TempDir.h"
#include "tools/quentacfg-cli/batch/FirmwareVersion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using cli::Recipe;
using cli::RecipeError;
using testing_support::TempDir;

// Binary mode writes the bytes exactly as given, so sizes and line ends are those of the test. A
// failed ASSERT leaves only this function; the calling test goes on.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// A recipe and a firmware image beside it, in a folder of their own.
class RecipeFiles {
public:
    // The image holds plain text, which is enough because reading a recipe does not look into the
    // image.
    RecipeFiles() {
        fs::create_directory(dir_ / "images");
        write(dir_ / "images" / "qx-430.bin", "NwF@ not really an image");
    }
    // Always writes the same recipe.toml, so a second call replaces the first recipe and paths
    // returned earlier then lead to the new text. A Recipe that has already been read is not
    // affected.
    fs::path recipe(const std::string& text) {
        write(dir_ / "recipe.toml", text);
        return dir_ / "recipe.toml";
    }
    const fs::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

// Gives the message as text so that tests can compare it. Only RecipeError is caught; an exception
// of another type escapes and fails the test, so a recipe refused in the wrong way does not pass
// as refused.
std::string errorOf(const fs::path& file) {
    try {
        cli::readRecipe(file);
    } catch (const RecipeError& e) {
        return e.what();
    }
    return "(no error)";
}

// One recipe with the module it is applied to. number, address and pin are what the caller passes
// to planFor; pin stays empty for recipes without a [pin] table, as planFor demands.
struct GoodRecipe {
    const char* name;
    std::string text;
    int number;
    std::string address;
    std::string pin; // the new PIN the runner would choose
    std::string plan;
    // Also the value readRecipe must give when the recipe sets no wait, so cases without one check
    // the default.
    int wait = 60;
};

// GoogleTest finds this by argument type and prints the short name instead of the bytes of the
// struct.
void PrintTo(const GoodRecipe& c, std::ostream* os) {
    *os << c.name;
}

class GoodRecipes : public ::testing::TestWithParam<GoodRecipe> {};

// Takes the same two steps for every case: readRecipe checks the text, then planFor fills in the
// number, address and PIN of one module. describe() is compared as a whole, so the order of the
// words counts, and a PIN shows only as ****.
TEST_P(GoodRecipes, PlanIsWhatSetWouldWrite) {
    RecipeFiles files;
    const GoodRecipe& c = GetParam();
    const Recipe recipe = cli::readRecipe(files.recipe(c.text));
    EXPECT_EQ(recipe.waitSeconds, c.wait);
    const profiles::SetPlan plan = cli::planFor(recipe, c.number, c.address, c.pin);
    EXPECT_EQ(plan.describe(), c.plan);
}

// The plan has an order of its own: Bluetooth words first, the name after the others, then the
// PIN, then the serial words. In FullExample [serial] comes first in the file, yet br and flc end
// the plan, and name precedes bpsm but bname follows it. Within [serial] the file's order is kept.
// Baud rates become codes, 115200 to 8 and 9600 to 4, while a code such as 8 stays as it is. The
// longest name comes to 31 bytes: 18 fixed, 6 digits, a dash and 6 hex digits.
INSTANTIATE_TEST_SUITE_P(
    Recipe, GoodRecipes,
    ::testing::Values(
        GoodRecipe{
            "FullExample",
            R"(# Line 4: QuentaX modules, firmware 4.30, 115200 baud with hardware flow control
[firmware]            # optional: without it no module is flashed
image = "images/qx-430.bin"
version = "4.30"
types = ["QuentaX"]

[serial]
br = 115200
flc = 3

[bluetooth]
name = "Line4-{n}"
bpsm = 1

[pin]
old = "1234"
new = "random"
record = true

[module]
wait = 90
)",
            17, "00:12:6F:AB:CD:EF", "0042", "bpsm=1 bname=Line4-17 pin=**** br=8 flc=3", 90},
        GoodRecipe{"BaudAsCodeOrRateAsString", "[serial]\nbr = \"9600\"\ndbits = 8\n", 1, "", "",
                   "br=4 dbits=8"},
        GoodRecipe{"BaudCode", "[serial]\nbr = 8\n", 1, "", "", "br=8"},
        GoodRecipe{"WordsInFileOrder", "[serial]\ncmds = 0\nprty = 2\nbr = 9\nccts = 1\n", 1, "",
                   "", "cmds=0 prty=2 br=9 ccts=1"},
        GoodRecipe{"AddressTakesLastSixHexDigits",
                   "[bluetooth]\nname = \"QX-{address}\"\nbrad = \"0012F3A4B5C6\"\n", 3,
                   "0012F3A4B5C6", "", "brad=0012F3A4B5C6 bname=QX-A4B5C6"},
        GoodRecipe{"ClearingTheRemoteAddress", "[bluetooth]\nbrad = \"\"\nbrestr = \"1\"\n", 1, "",
                   "", "brad= brestr=1"},
        GoodRecipe{"FixedPinAlone", "[pin]\nold = \"0000\"\nnew = \"4321\"\n", 1, "", "4321",
                   "pin=****"},
        GoodRecipe{"DottedKeysAndInlineTables",
                   "serial.flc = 0\nbluetooth = { name = \"L-{n}\" }\n", 123456, "", "",
                   "bname=L-123456 flc=0"},
        GoodRecipe{"WaitAlone", "[module]\nwait = 1\n[serial]\nsbits = 2\n", 1, "", "", "sbits=2",
                   1},
        GoodRecipe{"LongestNameThatFits",
                   "[bluetooth]\nname = \"Production-Line42-{n}-{address}\"\n", 999999,
                   "AABBCCDDEEFF", "", "bname=Production-Line42-999999-DDEEFF"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Reads every optional firmware key and a fixed PIN, and checks that nothing else is filled in.
TEST(Recipe, ReadsFirmwarePinAndFile) {
    RecipeFiles files;
    const fs::path file = files.recipe(R"([firmware]
image = "images/qx-430.bin"
version = "4.30"
types = ["QuentaX", "QuentaK2"]
downgrade = true
[pin]
old = "1234"
new = "5678"
)");
    const Recipe recipe = cli::readRecipe(file);
    EXPECT_EQ(recipe.file, file);
    ASSERT_TRUE(recipe.firmware);
    // Compares the files and not the spelling of their paths, so the recipe may keep the path in
    // whatever form it resolved it to.
    EXPECT_TRUE(fs::equivalent(recipe.firmware->image, files.dir() / "images" / "qx-430.bin"));
    EXPECT_EQ(recipe.firmware->version, "4.30");
    EXPECT_EQ(recipe.firmware->types, (std::vector<std::string>{"QuentaX", "QuentaK2"}));
    EXPECT_TRUE(recipe.firmware->downgrade);
    EXPECT_EQ(recipe.pin.kind, Recipe::Pin::Kind::fixed);
    EXPECT_EQ(recipe.pin.old, "1234");
    EXPECT_EQ(recipe.pin.fixed, "5678");
    // The recipe does not mention record, so this is its default.
    EXPECT_FALSE(recipe.pin.record);
    // The PIN has a place of its own and must not turn up among the words, nor the absent name as
    // a pattern.
    EXPECT_TRUE(recipe.words.empty());
    EXPECT_TRUE(recipe.namePattern.empty());
}

// A random PIN that the report will not hold is allowed only when the recipe says so, and
// then warned about: nobody will know it.
TEST(Recipe, RandomPinsKeptOutOfTheReportAreWarnedAbout) {
    struct Case {
        const char* pin;
        const char* warning; // nullptr: none
    };
    const Case cases[] = {
        {"new = \"random\"\nrecord = true\n", nullptr},
        {"new = \"random\"\nrecord = false\n", "recipe.toml:4:"},
        {"new = \"5678\"\nrecord = false\n", nullptr},
        {"new = \"5678\"\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        RecipeFiles files;
        const Recipe recipe =
            cli::readRecipe(files.recipe(std::string("[pin]\nold = \"1234\"\n") + c.pin));
        if (!c.warning) {
            // The streamed text is evaluated only when the check fails, which means there is a
            // first warning to show.
            EXPECT_TRUE(recipe.warnings.empty()) << recipe.warnings.front();
            continue;
        }
        ASSERT_EQ(recipe.warnings.size(), 1u);
        // rfind with position 0 can match only at the start, so this asks whether the warning
        // begins with the full path and line.
        EXPECT_EQ(recipe.warnings[0].rfind((files.dir() / c.warning).string(), 0), 0u)
            << recipe.warnings[0];
        EXPECT_NE(recipe.warnings[0].find("random PINs will be known to nobody"), std::string::npos)
            << recipe.warnings[0];
    }
}

// The image is found beside the recipe, wherever the program runs from.
TEST(Recipe, ImageIsTakenFromTheRecipesFolder) {
    RecipeFiles files;
    files.recipe("[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\n"
                 "types = [\"QuentaX\"]\n");
    // A second folder without any images below it, so a path taken from the working directory
    // would find nothing.
    TempDir elsewhere;
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.path());
    // The recipe is named by a relative path, the harder case: its folder has to be worked out
    // from the working directory, and the image from that folder.
    const fs::path relative = fs::relative(files.dir() / "recipe.toml", elsewhere.path());
    std::string error;
    Recipe recipe;
    // The working directory belongs to the whole process. An exception leaving the test here would
    // skip putting it back, and later tests would start in a folder that has been deleted.
    try {
        recipe = cli::readRecipe(relative);
    } catch (const RecipeError& e) {
        error = e.what();
    }
    // Looked up before the directory is changed back, because an image path that is still relative
    // holds only from here.
    const bool found = recipe.firmware && fs::exists(recipe.firmware->image);
    fs::current_path(before);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(found);
}

TEST(Recipe, PlanCarriesTheOldPinForTheModule) {
    RecipeFiles files;
    const Recipe recipe =
        cli::readRecipe(files.recipe("[pin]\nold = \"1234\"\nnew = \"random\"\nrecord = true\n"));
    // The recipe says only that the PIN is random; the caller draws it and hands it in, here 0815,
    // and the plan must carry exactly that one.
    const profiles::SetPlan plan = cli::planFor(recipe, 1, "", "0815");
    ASSERT_EQ(plan.bluetooth.size(), 1u);
    EXPECT_EQ(plan.bluetooth[0].word, "bpin");
    EXPECT_EQ(plan.bluetooth[0].value, "0815");
    // The module needs its present PIN along with the new one, so the plan carries the old PIN
    // from the recipe.
    EXPECT_EQ(plan.bluetooth[0].oldPin, "1234");
    // The runner must choose a PIN when the recipe changes it, and none when it keeps it.
    EXPECT_THROW(cli::planFor(recipe, 1, "", ""), std::logic_error);
    // This overwrites the first recipe file, which is harmless as that one has been read already.
    const Recipe keeps = cli::readRecipe(files.recipe("[serial]\nbr = 8\n"));
    // A PIN for a recipe without [pin] is a mistake of the caller and not of the recipe, hence
    // logic_error and not RecipeError.
    EXPECT_THROW(cli::planFor(keeps, 1, "", "1111"), std::logic_error);
}

// A number beyond what the recipe was checked for still never gets past set's own checks.
TEST(Recipe, PlanRefusesANameTooLongForTheModule) {
    RecipeFiles files;
    const Recipe recipe =
        cli::readRecipe(files.recipe("[bluetooth]\nname = \"Production-Line42-{n}-{address}\"\n"));
    // The fixed text takes 18 bytes, the number 6, the dash 1 and the address 6, which makes 31
    // and fits. One more digit in the next line makes 32, which is refused.
    EXPECT_NO_THROW(cli::planFor(recipe, 999999, "AABBCC", ""));
    EXPECT_THROW(cli::planFor(recipe, 1000000, "AABBCC", ""), RecipeError);
}

// `first` followed by `times` copies of `part`.
std::string nested(const std::string& first, const std::string& part, int times) {
    // The result has times + 1 parts: nested("a", ".a", 2) gives a.a.a, and nested("", "[", 3)
    // gives three brackets.
    std::string text = first;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// One recipe that must be refused, with the start and a part of its message. Checking only a part
// leaves the rest of the wording free to change.
struct BadRecipe {
    const char* name;
    std::string text;
    std::string where; // "recipe.toml:LINE:" or "recipe.toml: "
    std::string says;  // names the key, and what is wrong
};

// Prints the name alone. Some of the texts run to tens of thousands of characters, and one is not
// valid UTF-8.
void PrintTo(const BadRecipe& c, std::ostream* os) {
    *os << c.name;
}

class BadRecipes : public ::testing::TestWithParam<BadRecipe> {};

// Every PIN the bad recipes hold: none may appear in a message.
const std::vector<std::string> kPins{"7294", "8351", "72948", "729"};

// Each message must start with the file's full path and the place of the problem, and contain the
// expected words. Every message is also searched for all the PINs, not only for the one its recipe
// holds, so a new case with another PIN needs that PIN added to kPins.
TEST_P(BadRecipes, MessageNamesFileLineAndKey) {
    RecipeFiles files;
    const BadRecipe& c = GetParam();
    const std::string message = errorOf(files.recipe(c.text));
    const std::string prefix = (files.dir() / c.where).string();
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    for (const std::string& pin : kPins)
        EXPECT_FALSE(testing_support::holdsPin(message, pin)) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Recipe, BadRecipes,
    ::testing::Values(
        BadRecipe{"Empty", "", "recipe.toml: ", "does nothing"},
        BadRecipe{"OnlyComments", "# nothing\n[module]\nwait = 5\n",
                  "recipe.toml: ", "does nothing"},
        BadRecipe{"UnknownTable", "[serial]\nbr = 8\n[seriall]\nflc = 3\n",
                  "recipe.toml:3:", "unknown table [seriall]"},
        BadRecipe{"KeyOutsideTables", "br = 8\n", "recipe.toml:1:", "br: unknown key"},
        BadRecipe{"TableAsArray", "[[serial]]\nbr = 8\n",
                  "recipe.toml:1:", "serial wants a table, not an array"},
        BadRecipe{"FirstProblemOfTheFileAmongTables",
                  "[serial]\nbrr = 8\n[bluetooth]\nnamee = \"x\"\n",
                  "recipe.toml:2:", "brr: unknown key in [serial]"},
        BadRecipe{"FirstProblemOfTheFileInATable", "[serial]\nflc = 2\nbr = 99\n",
                  "recipe.toml:2:", "flc: flc wants 0 or 3"},
        BadRecipe{"UnknownSerialKey", "[serial]\nbr = 8\nflw = 3\n",
                  "recipe.toml:3:", "flw: unknown key in [serial]"},
        BadRecipe{"BluetoothWordInSerial", "[serial]\nbpsm = 1\n",
                  "recipe.toml:2:", "bpsm: belongs in [bluetooth]"},
        BadRecipe{"SerialWordInBluetooth", "[bluetooth]\nbr = 8\n",
                  "recipe.toml:2:", "br: belongs in [serial]"},
        BadRecipe{"BnameForName", "[bluetooth]\nbname = \"x\"\n", "recipe.toml:2:", "bname"},
        BadRecipe{"PinInBluetooth", "[bluetooth]\npin = \"7294:8351\"\n",
                  "recipe.toml:2:", "own table, [pin]"},
        BadRecipe{"SerialCodeOutOfRange", "[serial]\nflc = 2\n",
                  "recipe.toml:2:", "flc: flc wants 0 or 3, not '2'"},
        BadRecipe{"BaudRateUnknown", "[serial]\nbr = 14400\n",
                  "recipe.toml:2:", "br: br wants a code from 1 to 9"},
        BadRecipe{"SerialNotANumber", "[serial]\ndbits = \"eight\"\n",
                  "recipe.toml:2:", "dbits: dbits wants 7 or 8"},
        BadRecipe{"SerialAsBoolean", "[serial]\nflc = true\n",
                  "recipe.toml:2:", "flc wants an integer or a string, not a boolean"},
        BadRecipe{"SerialAsFloat", "[serial]\nbr = 8.0\n",
                  "recipe.toml:2:", "br wants an integer or a string, not a floating-point number"},
        BadRecipe{"BpsmOutOfRange", "[bluetooth]\nbpsm = 4\n",
                  "recipe.toml:2:", "bpsm: bpsm wants a number from 0 to 3"},
        BadRecipe{"BradNotHex", "[bluetooth]\nbrad = \"0012F3A4B5CZ\"\n",
                  "recipe.toml:2:", "brad: brad wants 12 hex digits"},
        BadRecipe{"BradAsInteger", "[bluetooth]\nbrad = 123456789012\n",
                  "recipe.toml:2:", "brad wants a string, not an integer"},
        BadRecipe{"NameUnknownField", "[bluetooth]\nname = \"L-{number}\"\n",
                  "recipe.toml:2:", "name: unknown field {number}"},
        BadRecipe{"NameOpenBrace", "[bluetooth]\nname = \"L-{n\"\n",
                  "recipe.toml:2:", "name: a { without its }"},
        BadRecipe{"NameCloseBrace", "[bluetooth]\nname = \"L-n}\"\n",
                  "recipe.toml:2:", "name: a } without its {"},
        BadRecipe{"NameTooLongAtItsLongest",
                  "[bluetooth]\nname = \"Production-Line420-{n}-{address}\"\n",
                  "recipe.toml:2:", "can grow to 32 bytes"},
        BadRecipe{"NameTooLongWithoutFields",
                  "[bluetooth]\nname = \"" + std::string(32, 'x') + "\"\n",
                  "recipe.toml:2:", "can grow to 32 bytes"},
        BadRecipe{"NameControlCharacter", "[bluetooth]\nname = \"L\\u0007-{n}\"\n",
                  "recipe.toml:2:", "name: has control characters"},
        BadRecipe{"NameC1Control", "[bluetooth]\nname = \"L\\u0085-{n}\"\n",
                  "recipe.toml:2:", "name: has control characters"},
        BadRecipe{"NameEmpty", "[bluetooth]\nname = \"\"\n", "recipe.toml:2:", "name: is empty"},
        BadRecipe{"NameNotString", "[bluetooth]\nname = 4\n",
                  "recipe.toml:2:", "name wants a string, not an integer"},
        BadRecipe{"FirmwareImageMissing",
                  "[firmware]\nimage = \"images/qx-999.bin\"\nversion = \"4.30\"\n",
                  "recipe.toml:2:", "qx-999.bin does not exist"},
        BadRecipe{"FirmwareImageFolder", "[firmware]\nimage = \"images\"\nversion = \"4.30\"\n",
                  "recipe.toml:2:", "is not a regular file"},
        BadRecipe{"FirmwareWithoutImage", "[firmware]\nversion = \"4.30\"\n",
                  "recipe.toml:1:", "[firmware] needs image"},
        BadRecipe{"FirmwareWithoutVersion", "[firmware]\nimage = \"images/qx-430.bin\"\n",
                  "recipe.toml:1:", "[firmware] needs version"},
        BadRecipe{"FirmwareEmptyVersion",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"\"\n",
                  "recipe.toml:3:", "version: is empty"},
        BadRecipe{"FirmwareWithoutTypes",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\n",
                  "recipe.toml:1:", "[firmware] needs types"},
        BadRecipe{"FirmwareUnknownType",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\n"
                  "types = [\"QuentaX\", \"QuentaK3\"]\n",
                  "recipe.toml:4:", "'QuentaK3' is no module type (known: QuentaX, QuentaM"},
        BadRecipe{"FirmwareTypesNotAList",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\n"
                  "types = \"QuentaX\"\n",
                  "recipe.toml:4:", "types wants a list of module types"},
        BadRecipe{"FirmwareTypesEmpty",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\ntypes = []\n",
                  "recipe.toml:4:", "types: is empty"},
        BadRecipe{"FirmwareTypeNotAString",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\ntypes = [1]\n",
                  "recipe.toml:4:", "types wants module type names, not an integer"},
        BadRecipe{"FirmwareVersionNotNumbers",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.3a\"\n"
                  "types = [\"QuentaX\"]\n",
                  "recipe.toml:3:", "'4.3a' is no version of numbers and dots"},
        BadRecipe{"FirmwareDowngradeNotBoolean",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\n"
                  "types = [\"QuentaX\"]\ndowngrade = \"yes\"\n",
                  "recipe.toml:5:", "downgrade wants true or false, not a string"},
        BadRecipe{"FirmwareUnknownKey",
                  "[firmware]\nimage = \"images/qx-430.bin\"\nversion = \"4.30\"\nimg = \"x\"\n",
                  "recipe.toml:4:", "img: unknown key in [firmware]"},
        BadRecipe{"PinOldNotFourDigits", "[pin]\nold = \"729\"\nnew = \"8351\"\n",
                  "recipe.toml:2:", "old: the PIN is not 4 digits"},
        BadRecipe{"PinOldAsInteger", "[pin]\nold = 7294\nnew = \"8351\"\n",
                  "recipe.toml:2:", "old wants 4 digits in quotes, not an integer"},
        BadRecipe{"PinNewFiveDigits", "[pin]\nold = \"7294\"\nnew = \"72948\"\n",
                  "recipe.toml:3:", "new: wants \"random\" or 4 digits"},
        BadRecipe{"PinNewWord", "[pin]\nold = \"7294\"\nnew = \"randm\"\n",
                  "recipe.toml:3:", "new: wants \"random\" or 4 digits"},
        BadRecipe{"PinWithoutOld", "[pin]\nnew = \"8351\"\n", "recipe.toml:1:", "[pin] needs old"},
        BadRecipe{"PinWithoutNew", "[pin]\nold = \"7294\"\nrecord = true\n",
                  "recipe.toml:1:", "[pin] needs new"},
        BadRecipe{"PinRecordNotBoolean", "[pin]\nold = \"7294\"\nnew = \"8351\"\nrecord = 1\n",
                  "recipe.toml:4:", "record wants true or false, not an integer"},
        BadRecipe{"PinRandomWithoutRecord", "[pin]\nold = \"7294\"\nnew = \"random\"\n",
                  "recipe.toml:3:", "new = \"random\" needs record = true"},
        BadRecipe{"PinUnknownKey", "[pin]\nold = \"7294\"\nnew = \"8351\"\nrecrod = true\n",
                  "recipe.toml:4:", "recrod: unknown key in [pin]"},
        BadRecipe{"PinNotValidToml", "[pin]\nold = 7294x\nnew = \"8351\"\n",
                  "recipe.toml:2:", "not valid TOML"},
        BadRecipe{"PinUnterminatedString", "[pin]\nold = \"7294\nnew = \"8351\"\n",
                  "recipe.toml:2:", "not valid TOML"},
        BadRecipe{"PinInlineNotValidToml", "pin = { old = \"7294\", new = 8351x }\n",
                  "recipe.toml:1:", "not valid TOML"},
        BadRecipe{"WaitZero", "[serial]\nbr = 8\n[module]\nwait = 0\n",
                  "recipe.toml:4:", "wait wants seconds from 1 to 3600, not 0"},
        BadRecipe{"WaitTooLong", "[serial]\nbr = 8\n[module]\nwait = 3601\n",
                  "recipe.toml:4:", "wait wants seconds from 1 to 3600"},
        BadRecipe{"WaitAsString", "[serial]\nbr = 8\n[module]\nwait = \"60\"\n",
                  "recipe.toml:4:", "wait wants an integer, not a string"},
        BadRecipe{"ModuleUnknownKey", "[serial]\nbr = 8\n[module]\nwiat = 60\n",
                  "recipe.toml:4:", "wiat: unknown key in [module]"},
        BadRecipe{"NotToml", "[serial\nbr = 8\n", "recipe.toml:1:", "not valid TOML: "},
        BadRecipe{"DuplicateKey", "[serial]\nbr = 8\nbr = 9\n",
                  "recipe.toml:3:", "not valid TOML: "},
        BadRecipe{"InvalidUtf8", "[bluetooth]\nname = \"L-\xff\"\n",
                  "recipe.toml:2:", "not valid TOML: "},
        // Deeper than the parser's stack can follow: refused before it parses.
        BadRecipe{"DottedKeysFortyThousandDeep", "[serial]\n" + nested("a", ".a", 40000) + " = 1\n",
                  "recipe.toml:2:", "nest more than 32 levels deep"},
        BadRecipe{"HeaderFortyThousandDeep", "# generated\n[" + nested("a", ".a", 40000) + "]\n",
                  "recipe.toml:2:", "nest more than 32 levels deep"},
        BadRecipe{"InlineTablesDeep",
                  "[serial]\nbr = 8\n[module]\nx = " + nested("", "{a=", 40000) + "1" +
                      nested("", "}", 40000) + "\n",
                  "recipe.toml:4:", "nest more than 32 levels deep"},
        BadRecipe{"ArraysDeep", "[serial]\nx = " + nested("", "[", 40000) + "\n",
                  "recipe.toml:2:", "nest more than 32 levels deep"},
        BadRecipe{"DepthAddsUpAcrossHeaderKeyAndValue",
                  "[serial]\nbr = 8\n[" + nested("a", ".a", 14) + "]\n" + nested("b", ".b", 14) +
                      " = { c = [ [\n  1 ] ] }\n",
                  "recipe.toml:4:", "nest more than 32 levels deep"},
        BadRecipe{"QuotedDotsAndStringsDoNotNest",
                  "[serial]\n\"" + nested("a", ".a", 40) + "\" = '''" + nested("", "{[", 40) +
                      "'''\n",
                  "recipe.toml:2:", "unknown key in [serial]"},
        BadRecipe{"JustWithinTheDepthIsLeftToTheParser",
                  "[" + nested("a", ".a", 29) + "]\nb = { c = 1 }\n",
                  "recipe.toml:1:", "unknown table [a]"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Which of two versions a module runs is newer: by their numbers, part by part, never by text.
TEST(Recipe, FirmwareVersionsCompareByTheirNumbers) {
    // order is 1 when a is newer, -1 when it is older and 0 when both are equal. It is empty when
    // one of the two is not a version that can be compared.
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order; // a against b
    };
    // 4.10 is newer than 4.9 because 10 is more than 9, where a comparison of text would say the
    // opposite. Missing parts count as zero, so 5 equals 5.0 but 5.0.1 is newer than 5.0. A
    // leading space is ignored, while an empty text, a letter, an empty part or a sign on either
    // side gives no order at all.
    const Case cases[] = {
        {"5.02", "4.30", 1},   {"4.21", "4.30", -1},  {"4.30", "4.30", 0},   {"4.10", "4.9", 1},
        {"4.09", "4.10", -1},  {"10.0", "9.99", 1},   {"5", "5.0", 0},       {"5.0.1", "5.0", 1},
        {" 4.30", "4.30", 0},  {"", "4.30", {}},      {"4.30b", "4.30", {}}, {"4..30", "4.30", {}},
        {"-4.30", "4.30", {}}, {"4.30", "v4.30", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        EXPECT_EQ(cli::compareVersions(c.a, c.b), c.order);
        // Swapping the two must turn the sign around, which catches a comparison that treats its
        // sides differently. Without an order there is nothing to negate.
        if (c.order) {
            EXPECT_EQ(cli::compareVersions(c.b, c.a), -*c.order);
        }
    }
}

// Only the image's size is checked with the recipe; its contents when the runner loads it.
TEST(Recipe, FirmwareImageSize) {
    struct Case {
        size_t size;
        std::string error; // empty: taken
    };
    // Both limits are tried from either side: empty against one byte, and the largest size allowed
    // against one byte more.
    const std::vector<Case> cases{
        {0, "the file is empty"},
        {1, ""},
        {firmware::FirmwareFile::maxSize, ""},
        {firmware::FirmwareFile::maxSize + 1, "the file is larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        RecipeFiles files;
        // The content is all x, so an accepted size also shows that reading the recipe does not
        // judge what the image contains.
        write(files.dir() / "sized.bin", std::string(c.size, 'x'));
        const fs::path file = files.recipe("[firmware]\nimage = \"sized.bin\"\nversion = \"4.30\"\n"
                                           "types = [\"QuentaM\"]\n");
        if (c.error.empty()) {
            EXPECT_EQ(errorOf(file), "(no error)");
        } else {
            const std::string message = errorOf(file);
            EXPECT_EQ(message.rfind(file.string() + ":2:", 0), 0u) << message;
            EXPECT_NE(
                message.find("image: " + (files.dir() / "sized.bin").string() + ": " + c.error),
                std::string::npos)
                << message;
        }
    }
}

// These refusals concern the file as a whole, so the message is the path and the reason without a
// line number. They are compared in full.
TEST(Recipe, FileThatIsNoRecipe) {
    RecipeFiles files;
    const std::string missing = errorOf(files.dir() / "none.toml");
    EXPECT_EQ(missing, (files.dir() / "none.toml").string() + ": it does not exist");

    // A folder exists but cannot be read as text, so it needs a message different from that of a
    // missing file.
    EXPECT_EQ(errorOf(files.dir() / "images"),
              (files.dir() / "images").string() + ": it is not a regular file");

    // A FIFO is never opened: nothing would write to it, and the read would never end.
    ASSERT_EQ(::mkfifo((files.dir() / "fifo.toml").c_str(), 0600), 0);
    EXPECT_EQ(errorOf(files.dir() / "fifo.toml"),
              (files.dir() / "fifo.toml").string() + ": it is not a regular file");

    // The padding is one long comment, so the recipe would be valid but for its size. With
    // 1,048,576 number signs and 17 other bytes it is just over the limit.
    const fs::path big = files.recipe("[serial]\nbr = 8\n" + std::string(1 << 20, '#') + "\n");
    EXPECT_EQ(errorOf(big), big.string() + ": it is larger than 1 MiB");
}

// An empty expected means the pattern is refused, except where the pattern is empty too: that one
// gives an empty name.
struct NameCase {
    std::string pattern;
    int number;
    std::string address;
    std::string expected; // empty: refused
};

TEST(Recipe, NamePatterns) {
    // Doubled braces stand for single ones, read from the left: in {{{n}}} the first two give {,
    // then {n} gives 3, and the last two give }, so the name is {3}. An address loses its colons
    // and gives its last six digits in the case they came in; one with fewer digits, such as B5C6,
    // is used whole. Unknown, empty, nested and unpaired fields are refused, and {N} counts as
    // unknown because case matters.
    const std::vector<NameCase> cases{
        {"Line4-{n}", 7, "", "Line4-7"},
        {"Line4-{n}", 123456, "", "Line4-123456"},
        {"{n}{n}", 12, "", "1212"},
        {"QX-{address}", 1, "0012F3A4B5C6", "QX-A4B5C6"},
        {"QX-{address}", 1, "00:12:f3:a4:b5:c6", "QX-a4b5c6"},
        {"QX-{address}", 1, "B5C6", "QX-B5C6"},
        {"{{n}}-{n}", 3, "", "{n}-3"},
        {"{{{n}}}", 3, "", "{3}"},
        {"plain", 3, "AABBCC", "plain"},
        {"", 3, "", ""},
        {"{N}", 1, "", ""},
        {"{}", 1, "", ""},
        {"{n", 1, "", ""},
        {"n}", 1, "", ""},
        {"{n{address}}", 1, "AABBCC", ""},
        {"}{", 1, "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Tells the empty pattern from the refused ones. expandName throws invalid_argument, not
        // the RecipeError that readRecipe gives for a bad pattern, because it knows neither file
        // nor line.
        if (c.expected.empty() && !c.pattern.empty())
            EXPECT_THROW(cli::expandName(c.pattern, c.number, c.address), std::invalid_argument);
        else
            EXPECT_EQ(cli::expandName(c.pattern, c.number, c.address), c.expected);
    }
}

TEST(Recipe, RandomPinsAreFourDigitsAndVary) {
    // Keeps each different PIN once, so its size tells whether the draws varied.
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string pin = engine::randomPin();
        // The length is checked on text because a PIN may start with zeros: 0042 must not shrink
        // to 42.
        ASSERT_EQ(pin.size(), 4u) << pin;
        for (const char c : pin)
            ASSERT_TRUE(c >= '0' && c <= '9') << pin;
        // Every drawn PIN is one set takes.
        EXPECT_NO_THROW(profiles::parseAssignments({"pin=0000:" + pin}));
        seen.insert(pin);
    }
    // Asks only that not all fifty are the same, which evenly drawn PINs out of 10,000 will
    // practically never be. It does not measure how even the draws are, and repeats among them are
    // fine.
    EXPECT_GT(seen.size(), 1u);
}

} // namespace
