// A tree with a linked folder, link loops and a folder that cannot be read, burned by vemor-cli
// burn onto the virtual recorder (and written by mkiso as an image file), read back with isoinfo:
// the linked folder's files are on the disc, the loops are cut, and what was left out is listed
// with the skipped files.

#include "tests/OpticalDrive.h"
#include "tests/Tools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome Execute(const std::string& command) {
    Outcome r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return r;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
        r.out.append(buffer, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

TEST(ScanCli, TheLinkedFolderIsOnTheDiscTheLoopIsCutAndTheUnreadableFolderIsListed) {
    const vemor::test::VirtualRecorderOnly onlyRecorder; // vemor-cli inherits it
    for (const char* tool : {"isoinfo", "setpriv"})
        ASSERT_TRUE(vemor::test::Installed(tool));
    std::string pattern = (fs::temp_directory_path() / "vemor-scan-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path tmp = pattern;
    const fs::path src = tmp / "src";
    fs::create_directories(tmp / "share" / "album");
    std::ofstream(tmp / "share" / "album" / "song.mp3") << "not really a song";
    fs::create_directories(src / "sub");
    std::ofstream(src / "sub" / "x.txt") << "x";
    fs::create_directory_symlink(tmp / "share" / "album", src / "music");
    fs::create_directory_symlink(src, src / "sub" / "loop");
    fs::create_directories(src / "locked");
    std::ofstream(src / "locked" / "secret.txt") << "s";
    fs::permissions(src / "locked", fs::perms::none);

    // Root reads a folder closed to everyone; the commands run without that privilege.
    const std::string unprivileged =
        ::geteuid() == 0 ? "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search " : "";
    const std::string bin = std::getenv("VEMOR_BIN_DIR");
    const std::string recorder = "VEMOR_VDRIVE_DIR=" + Quote((tmp / "vd").string()) + " ";
    const std::string disc = (tmp / "disc.iso").string(), image = (tmp / "tree.iso").string();
    ASSERT_EQ(Execute(recorder + Quote(bin + "/vemor-vdisc") + " insert vdrive0 cd-r 2>&1").status, 0);
    const Outcome burned = Execute(recorder + unprivileged + Quote(bin + "/vemor-cli") + " burn " +
                                   Quote(src.string()) + " 2>&1");
    const Outcome made = Execute(unprivileged + Quote(bin + "/vemor-cli") + " mkiso -o " + Quote(image) +
                                 " " + Quote(src.string()) + " 2>&1");
    fs::permissions(src / "locked", fs::perms::owner_all);
    // Written, without the loop and the unreadable folder: the status of a burn that left something out.
    ASSERT_EQ(burned.status, 3) << burned.out;
    ASSERT_EQ(made.status, 3) << made.out;
    ASSERT_EQ(
        Execute(recorder + Quote(bin + "/vemor-vdisc") + " export-image V: " + Quote(disc) + " 2>&1").status,
        0);
    for (const auto& [run, file] : {std::pair{burned, disc}, std::pair{made, image}}) {
        SCOPED_TRACE(file);
        EXPECT_NE(run.out.find("skipped " + (src / "sub" / "loop").string() +
                               ": link to a folder it is inside (a loop)"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("skipped " + (src / "locked").string() + ": folder cannot be read"),
                  std::string::npos)
            << run.out;
        const Outcome listing = Execute("isoinfo -i " + Quote(file) + " -J -f");
        ASSERT_EQ(listing.status, 0);
        std::istringstream lines(listing.out);
        std::vector<std::string> paths;
        for (std::string line; std::getline(lines, line);)
            paths.push_back(line.ends_with(";1") ? line.substr(0, line.size() - 2) : line);
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{"/src", "/src/locked", "/src/music", "/src/music/song.mp3",
                                                   "/src/sub", "/src/sub/x.txt"}));
        const Outcome song = Execute("isoinfo -i " + Quote(file) + " -J -x '/src/music/song.mp3;1'");
        EXPECT_EQ(song.out, "not really a song");
    }
    fs::remove_all(tmp);
}

} // namespace
