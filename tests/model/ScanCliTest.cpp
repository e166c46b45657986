// A tree with a linked folder, link loops and a folder that cannot be read, put into an image by
// vemor-cli mkiso and read back with isoinfo: the linked folder's files are on the disc, the loops
// are cut, and what was left out is listed with the skipped files.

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

    // Root reads a folder closed to everyone; the command runs without that privilege.
    const std::string unprivileged =
        ::geteuid() == 0 ? "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search " : "";
    const std::string image = (tmp / "tree.iso").string();
    const Outcome made =
        Execute(unprivileged + Quote(std::string(std::getenv("VEMOR_BIN_DIR")) + "/vemor-cli") +
                " mkiso -o " + Quote(image) + " " + Quote(src.string()) + " 2>&1");
    fs::permissions(src / "locked", fs::perms::owner_all);
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_NE(made.out.find("skipped " + (src / "sub" / "loop").string() +
                            ": link to a folder it is inside (a loop)"),
              std::string::npos)
        << made.out;
    EXPECT_NE(made.out.find("skipped " + (src / "locked").string() + ": folder cannot be read"),
              std::string::npos)
        << made.out;

    const Outcome listing = Execute("isoinfo -i " + Quote(image) + " -J -f");
    ASSERT_EQ(listing.status, 0);
    std::istringstream lines(listing.out);
    std::vector<std::string> paths;
    for (std::string line; std::getline(lines, line);)
        paths.push_back(line.ends_with(";1") ? line.substr(0, line.size() - 2) : line);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/src", "/src/locked", "/src/music", "/src/music/song.mp3",
                                               "/src/sub", "/src/sub/x.txt"}));
    const Outcome song = Execute("isoinfo -i " + Quote(image) + " -J -x '/src/music/song.mp3;1'");
    EXPECT_EQ(song.out, "not really a song");
    fs::remove_all(tmp);
}

} // namespace
