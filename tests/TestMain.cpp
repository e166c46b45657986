// The entry point of every test program. ctest runs the programs with the program folder and the
// source folder known; a run by hand gets the same defaults, and an environment variable set by
// the caller still wins.
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("VEMOR_BIN_DIR", VEMOR_TEST_BIN_DIR, 0);
    ::setenv("VEMOR_SOURCE_DIR", VEMOR_TEST_SOURCE_DIR, 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
