#pragma once
// The independent programs the tests read Vemor's output with (xorriso, isoinfo, bsdtar, ...) are
// part of the test set-up: one that is missing fails the test that needs it, naming the script
// that installs it, instead of letting the test pass without the check.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vemor::test {

// Use as ASSERT_TRUE(Installed("xorriso")).
inline ::testing::AssertionResult Installed(const std::string& tool) {
    const std::string probe = "command -v '" + tool + "' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tool << " is missing (scripts/bootstrap installs it)";
}

} // namespace vemor::test
