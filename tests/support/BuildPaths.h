// Where the build tree keeps what the tests run. Only BuildPaths.cpp is told the folders, so
// that no other file's compile depends on where the clone lies and a compiler cache serves
// another clone.
#pragma once

namespace testing_support {

// build/<kind>
const char* binaryDir();
// build/<kind>/bin: the programs and the libraries they load, as an installed copy keeps them.
const char* runtimeDir();

} // namespace testing_support
