// Loading serwire at run time: from the given folder only, never a missing entry point.
#include "support/BuildPaths.h"
#include "support/CutCopy.h"
#include "support/EngineTestSupport.h"
#include "support/InChild.h"

#include <dlfcn.h>

namespace engine::test {
namespace {

// The engine gets an empty folder, so the load fails; after that each operation must return its
// failure value instead of calling through an unset pointer.
TEST(Binding, WithoutTheLibraryEveryOperationFailsQuietly) {
    TempDir empty;
    ModuleEngine engine(empty.path());
    EXPECT_FALSE(engine.loadSerialLibrary());
    EXPECT_FALSE(engine.binding().isLoaded());
    engine.setPortName("/dev/null");
    EXPECT_FALSE(engine.openPort());
    // A marker value: a failed query must return 0 and leave the caller's string as it was.
    std::string answer = "untouched";
    EXPECT_EQ(engine.query("i", answer), 0);
    EXPECT_EQ(answer, "untouched");
    EXPECT_EQ(engine.getBaudRate(), 0u);
    EXPECT_EQ(engine.getParity(), 0);
    EXPECT_FALSE(engine.setBaudRate(9600));
    EXPECT_FALSE(engine.sendText("x"));
    EXPECT_FALSE(engine.openForDetection());
    // Shutting down succeeds even though nothing was ever loaded.
    EXPECT_EQ(engine.shutdown(), 1);
}

TEST(Binding, ALibraryWithoutOneEntryPointIsLoadedButNeverCalled) {
    ModuleEngine engine(QUENTA_INCOMPLETE_SERWIRE_DIR);
    EXPECT_FALSE(engine.loadSerialLibrary());
    // The load reports failure, yet the library stays mapped: the entry points that were found are
    // set and the missing one is null. A non-null pointer or isLoaded() therefore does not mean
    // that the library may be used.
    ASSERT_TRUE(engine.binding().isLoaded());
    EXPECT_NE(engine.binding().comOpen, nullptr);
    EXPECT_NE(engine.binding().comGetProperty, nullptr);
    EXPECT_EQ(engine.binding().comWrite, nullptr);

    engine.setPortName("/dev/null");
    EXPECT_FALSE(engine.openPort());
    EXPECT_FALSE(engine.setBaudRate(9600));
    EXPECT_EQ(engine.getBaudRate(), 0u);
    EXPECT_FALSE(engine.sendText("x"));

    // RTLD_NOLOAD maps nothing new and gives a handle only if the library is already in the
    // process, so the counter read here belongs to the copy the engine loaded. The handle adds a
    // reference, which dlclose gives back.
    void* stub = dlopen(QUENTA_INCOMPLETE_SERWIRE_DIR "/libserwire.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(stub, nullptr);
    auto calls = reinterpret_cast<int (*)()>(dlsym(stub, "stubCalls"));
    ASSERT_NE(calls, nullptr);
    // Zero shows that the engine did not even call the functions it had found, such as comOpen.
    EXPECT_EQ(calls(), 0);
    dlclose(stub);
}

// The loader maps a cut file as it is and the first touch beyond its end is SIGBUS: each load
// runs in a child, so that such a death fails the case instead of ending the suite.
TEST(Binding, ACutLibraryIsRefusedAsIncompleteAndNothingDies) {
    const std::filesystem::path whole =
        std::filesystem::path(testing_support::runtimeDir()) / "libserwire.so";
    const std::size_t size = std::filesystem::file_size(whole);
    // The lengths run from an empty file to one that lacks only its last byte.
    const std::size_t cuts[] = {0, 40, 63, 200, 1000, 20000, 150000, size / 2, size - 1};
    for (const std::size_t bytes : cuts) {
        SCOPED_TRACE(bytes);
        TempDir folder;
        testing_support::writeCutCopy(whole, folder / "libserwire.so", bytes);
        const int loaded = testing_support::runInChild([&] {
            ModuleEngine engine(folder.path());
            const bool ok = engine.loadSerialLibrary();
            // A refused library must also be unloaded, so a failed load that leaves it mapped gets
            // its own result, 2, and fails the case just as a successful load does.
            return ok ? 1 : engine.binding().isLoaded() ? 2 : 0;
        });
        EXPECT_EQ(loaded, 0) << "0 refused, 1 loaded, 2 kept loaded, -1 died";
    }
    TempDir folder;
    // The same copying at full length must load, which shows that the refusals above come from the
    // cut and not from the copy.
    testing_support::writeCutCopy(whole, folder / "libserwire.so", size);
    ModuleEngine engine(folder.path());
    EXPECT_TRUE(engine.loadSerialLibrary()) << "a whole copy loads";
}

TEST(Binding, LoadUnloadLoadWorksAgain) {
    // The module answers OK to a bare AT and ERROR to anything else.
    ScriptedModule module([](const std::string& command) {
        return command == "AT" ? std::string("AT\r\nOK\r\n") : std::string("ERROR\r\n");
    });
    ModuleEngine engine(testing_support::runtimeDir());
    ASSERT_TRUE(engine.loadSerialLibrary());
    EXPECT_EQ(engine.shutdown(), 1);
    EXPECT_FALSE(engine.binding().isLoaded());
    // The same engine object loads again, so shutdown has to leave the binding ready for reuse;
    // the query below shows that the new entry points work.
    ASSERT_TRUE(engine.loadSerialLibrary());
    engine.setPortName(module.path());
    ASSERT_TRUE(engine.openPort());
    std::string answer;
    EXPECT_EQ(engine.query("", answer), 1);
    // This time the port is still open, and shutdown has to close it too.
    EXPECT_EQ(engine.shutdown(), 1);
    EXPECT_FALSE(engine.isPortOpen());
}

} // namespace
} // namespace engine::test
