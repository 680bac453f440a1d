// Loading serwire at run time: from the given folder only, never a missing entry point.
#include "support/BuildPaths.h"
#include "support/EngineTestSupport.h"

#include <dlfcn.h>

namespace engine::test {
namespace {

TEST(Binding, WithoutTheLibraryEveryOperationFailsQuietly) {
    TempDir empty;
    ModuleEngine engine(empty.path());
    EXPECT_FALSE(engine.loadSerialLibrary());
    EXPECT_FALSE(engine.binding().isLoaded());
    engine.setPortName("/dev/null");
    EXPECT_FALSE(engine.openPort());
    std::string answer = "untouched";
    EXPECT_EQ(engine.query("i", answer), 0);
    EXPECT_EQ(answer, "untouched");
    EXPECT_EQ(engine.getBaudRate(), 0u);
    EXPECT_EQ(engine.getParity(), 0);
    EXPECT_FALSE(engine.setBaudRate(9600));
    EXPECT_FALSE(engine.sendText("x"));
    EXPECT_FALSE(engine.openForDetection());
    EXPECT_EQ(engine.shutdown(), 1);
}

TEST(Binding, ALibraryWithoutOneEntryPointIsLoadedButNeverCalled) {
    ModuleEngine engine(QUENTA_INCOMPLETE_SERWIRE_DIR);
    EXPECT_FALSE(engine.loadSerialLibrary());
    ASSERT_TRUE(engine.binding().isLoaded());
    EXPECT_NE(engine.binding().comOpen, nullptr);
    EXPECT_NE(engine.binding().comGetProperty, nullptr);
    EXPECT_EQ(engine.binding().comWrite, nullptr);

    engine.setPortName("/dev/null");
    EXPECT_FALSE(engine.openPort());
    EXPECT_FALSE(engine.setBaudRate(9600));
    EXPECT_EQ(engine.getBaudRate(), 0u);
    EXPECT_FALSE(engine.sendText("x"));

    void* stub = dlopen(QUENTA_INCOMPLETE_SERWIRE_DIR "/libserwire.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    auto calls = reinterpret_cast<int (*)()>(dlsym(stub, "stubCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 0);
    dlclose(stub);
}

TEST(Binding, LoadUnloadLoadWorksAgain) {
    ScriptedModule module([](const std::string& command) {
        return command == "AT" ? std::string("AT\r\nOK\r\n") : std::string("ERROR\r\n");
    });
    ModuleEngine engine(testing_support::runtimeDir());
    ASSERT_TRUE(engine.loadSerialLibrary());
    EXPECT_EQ(engine.shutdown(), 1);
    EXPECT_FALSE(engine.binding().isLoaded());
    ASSERT_TRUE(engine.loadSerialLibrary());
    engine.setPortName(module.path());
    ASSERT_TRUE(engine.openPort());
    std::string answer;
    EXPECT_EQ(engine.query("", answer), 1);
    EXPECT_EQ(engine.shutdown(), 1);
    EXPECT_FALSE(engine.isPortOpen());
}

} // namespace
} // namespace engine::test
