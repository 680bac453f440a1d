/*
 * Hands out two folder paths fixed when this file is compiled.
 */
#include "support/BuildPaths.h"

namespace testing_support {

const char* binaryDir() {
    return QUENTA_BINARY_DIR;
}

const char* runtimeDir() {
    return QUENTA_RUNTIME_DIR;
}

} // namespace testing_support
