// The program's languages, for tests that run once in each.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace testing_support {

inline const auto everyLanguage = ::testing::Values("en", "de");

inline std::string languageCaseName(const ::testing::TestParamInfo<const char*>& param) {
    return param.param;
}

} // namespace testing_support
