// The entry point of every test program. ctest runs the programs with the program folder and the
// source folder known; a run by hand gets the same defaults, and an environment variable set by
// the caller still wins.
//
// Every test program also gets a home of its own: a private folder made at start, with HOME and
// the XDG folders below it, removed at the end. Settings, the decoded-audio cache and its lock,
// the album database and the default virtual recorder all live there, so no test touches the
// user's own, and two test programs never share them. ctest runs each case as a program of its
// own, so each case is alone. The programs a test starts (vemor-cli, vemor-vdisc, vemor) inherit
// the same folders.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrivateHome {
public:
    PrivateHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vemor-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "cannot make a private home under %s: %s\n", pattern.c_str(),
                         std::strerror(errno));
            std::exit(2);
        }
        m_root = pattern;
        Set("HOME", "home");
        Set("XDG_CONFIG_HOME", "config");
        Set("XDG_CACHE_HOME", "cache");
        Set("XDG_DATA_HOME", "data");
        // Qt and the audio work folder accept a runtime folder only when its owner alone may
        // enter it; mkdtemp's folder already is, and so is each folder made here.
        Set("XDG_RUNTIME_DIR", "run");
        // A recorder the caller points at is theirs; the default one lies in the private data
        // folder. Tests that share a recorder with the programs they start set their own.
        ::unsetenv("VEMOR_VDRIVE_DIR");
    }

    ~PrivateHome() {
        std::error_code ignored; // a program a test left running may still be writing there
        std::filesystem::remove_all(m_root, ignored);
    }

    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    void Set(const char* variable, const char* folder) {
        const std::string path = m_root + "/" + folder;
        if (::mkdir(path.c_str(), 0700) != 0) {
            std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(2);
        }
        ::setenv(variable, path.c_str(), 1);
    }

    std::string m_root;
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("VEMOR_BIN_DIR", VEMOR_TEST_BIN_DIR, 0);
    ::setenv("VEMOR_SOURCE_DIR", VEMOR_TEST_SOURCE_DIR, 0);
    const PrivateHome home;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
