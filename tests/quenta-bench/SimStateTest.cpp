// The simulator's state lines as the window reads them; lines of another shape are no state.
#include "SimState.h"

#include <gtest/gtest.h>

using namespace bench;

namespace {

TEST(SimState, ModuleAndPortLines) {
    // The result is tested before it is dereferenced, so a refused line stops the test here
    // instead of reading an empty result.
    const auto m = parseModuleLine(
        "module 2 m2 type=K2 boad=0012F3C0DE02 power=on mode=at port=COM5 dsr=on dcd=on "
        "link=pending peer=m1");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->index, 2);
    EXPECT_EQ(m->name, "m2");
    EXPECT_EQ(m->type, "K2");
    EXPECT_EQ(m->address, "0012F3C0DE02");
    EXPECT_TRUE(m->power && m->dsr && m->dcd);
    EXPECT_EQ(m->mode, "at");
    EXPECT_EQ(m->port, "COM5");
    EXPECT_EQ(m->link, LinkState::pending);
    EXPECT_EQ(m->peer, "m1");

    const auto p =
        parsePortLine("port 1 COM5 address=rfc2217://127.0.0.1:4000 host=open module=none");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->index, 1);
    EXPECT_EQ(p->name, "COM5");
    EXPECT_EQ(p->address, "rfc2217://127.0.0.1:4000");
    EXPECT_TRUE(p->hostOpen);
    EXPECT_EQ(p->module, "none");

    // The author is the word after the time, here `m1`. An empty line gives an empty name, not a
    // failure.
    EXPECT_EQ(transcriptAuthor("12.345 m1 < boad"), "m1");
    EXPECT_EQ(transcriptAuthor(""), "");
}

// Each line goes to both parsers, and neither may accept it. Among them are an index that is no
// number, index 0 although counting starts at 1, a module line lacking `peer=`, a port line
// lacking `module=`, and plain replies. The last line comes from `status`: it also begins with
// `module 1 m1`, but its fields differ in order and number from those of a state line.
TEST(SimState, LinesOfAnotherShapeAreNoState) {
    for (const char* line : {
             "", "module",
             "module x m1 type=X boad=1 power=on mode=at port=none dsr=on dcd=off link=none "
             "peer=none",
             "module 0 m1 type=X boad=1 power=on mode=at port=none dsr=on dcd=off link=none "
             "peer=none",
             "module 1 m1 type=X boad=1 power=on mode=at port=none dsr=on dcd=off link=none",
             "port 1 COM5 address=x host=open", "ok", "error: unknown command",
             "module 1 m1 port=COM5 link=none type=X(1) boad=0012F3C0DE01 power=off", // status
         }) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parseModuleLine(line));
        EXPECT_FALSE(parsePortLine(line));
    }
}

} // namespace
