// A tree with a linked folder, link loops and a folder that cannot be read, burned by vemor-cli
// burn onto the virtual recorder (and written by mkiso as an image file), read back with isoinfo:
// the linked folder's files are on the disc with --links follow-all, the loops are cut, and what
// was left out is listed with the skipped files. Links out of the folders added, into /proc, /sys
// and /dev, and a ladder of links that leads 2^40 ways down, as each --links choice writes them.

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

TEST(ScanCli, FollowedAllTheLinkedFolderIsOnTheDiscTheLoopIsCutAndTheUnreadableFolderIsListed) {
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
    const Outcome burned = Execute(recorder + unprivileged + Quote(bin + "/vemor-cli") +
                                   " burn --links follow-all " + Quote(src.string()) + " 2>&1");
    const Outcome made = Execute(unprivileged + Quote(bin + "/vemor-cli") + " mkiso --links follow-all -o " +
                                 Quote(image) + " " + Quote(src.string()) + " 2>&1");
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

struct TempTree {
    fs::path path;
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "vemor-scan-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempTree() {
        if (!path.empty())
            fs::remove_all(path);
    }
};

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The memory a scan may take at most: a scan that runs away fails for want of it instead of taking
// the machine's. A sanitizer's shadow memory needs more address space than any limit would leave.
std::string MemoryBound() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return "";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return "";
#else
    return "ulimit -v 1000000; ";
#endif
#else
    return "ulimit -v 1000000; ";
#endif
}

// Links that leave the folder added, into /proc, /sys and /dev, to a device and to a FIFO: what
// each --links choice puts into the image, read back with isoinfo, and that nothing of what they
// lead to is in the image unless follow-all asked for it.
TEST(ScanCli, LinksOutOfTheFolderAddedAreNotFollowed) {
    ASSERT_TRUE(vemor::test::Installed("isoinfo"));
    const TempTree tmp;
    ASSERT_FALSE(tmp.path.empty());
    const fs::path src = tmp.path / "src";
    fs::create_directories(tmp.path / "private");
    std::ofstream(tmp.path / "private" / "shadow") << "root:SECRET-HASH:19000";
    ASSERT_EQ(::mkfifo((tmp.path / "pipe").c_str(), 0600), 0);
    fs::create_directories(src);
    std::ofstream(src / "keep.txt") << "kept";
    const std::vector<std::pair<std::string, std::string>> links = {
        {"shadow", "../private/shadow"}, {"private", "../private"}, {"proc", "/proc/self"},
        {"sys", "/sys/kernel"},          {"null", "/dev/null"},     {"pipe", (tmp.path / "pipe").string()},
    };
    for (const auto& [name, target] : links)
        fs::create_symlink(target, src / name);

    const std::string outside = "symbolic link to a place outside the folders added";
    const std::string system = "in /proc, /sys or /dev, never put on a disc";
    const std::string special = "not a file or folder (FIFO, device or socket)";
    const struct Case {
        const char* name;
        const char* options;
        int status;
        std::vector<std::string> stored;  // as links, in the Rock Ridge tree
        std::vector<std::string> skipped; // "name: reason"
        bool secret;                      // the outside file's bytes are in the image
    } cases[] = {
        // Outside links, and those into /proc and /sys, stay links; a device or a FIFO is not a file.
        {"follow",
         "",
         3,
         {"shadow", "private", "proc", "sys"},
         {"null: " + special, "pipe: " + special},
         false},
        // Without Rock Ridge a link cannot be stored: each is listed.
        {"no Rock Ridge",
         "--no-rock-ridge",
         3,
         {},
         {"shadow: " + outside, "private: " + outside, "proc: " + system, "sys: " + system,
          "null: " + special, "pipe: " + special},
         false},
        // Every link a link, to a device and to a FIFO too.
        {"store", "--links store", 0, {"shadow", "private", "proc", "sys", "null", "pipe"}, {}, false},
        // Today's following, except into /proc and /sys.
        {"follow-all",
         "--links follow-all",
         3,
         {"proc", "sys"},
         {"null: " + special, "pipe: " + special},
         true},
    };
    const std::string cli = Quote(std::string(std::getenv("VEMOR_BIN_DIR")) + "/vemor-cli");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = (tmp.path / "out.iso").string();
        const Outcome made = Execute(MemoryBound() + cli + " mkiso " + c.options + " -o " + Quote(image) +
                                     " " + Quote(src.string()) + " 2>&1");
        EXPECT_EQ(made.status, c.status) << made.out;
        for (const std::string& line : c.skipped)
            EXPECT_NE(made.out.find("skipped " + (src / line).string()), std::string::npos) << line << "\n"
                                                                                            << made.out;
        std::size_t skipped = 0;
        for (std::size_t at = made.out.find("skipped "); at != std::string::npos;
             at = made.out.find("skipped ", at + 1))
            ++skipped;
        EXPECT_EQ(skipped, c.skipped.size()) << made.out;
        const Outcome listing = Execute("isoinfo -R -l -i " + Quote(image));
        for (const auto& [name, target] : links) {
            const bool stored = std::find(c.stored.begin(), c.stored.end(), name) != c.stored.end();
            EXPECT_EQ(listing.out.find("  " + name + " -> " + target + "\n") != std::string::npos, stored)
                << name << "\n"
                << listing.out;
        }
        EXPECT_EQ(ReadAll(image).find("SECRET-HASH") != std::string::npos, c.secret);
        const std::string copies = c.secret ? "/src/private\n/src/shadow;1\n/src/private/shadow;1\n" : "";
        EXPECT_EQ(Execute("isoinfo -J -f -i " + Quote(image)).out, "/src\n/src/keep.txt;1\n" + copies);
        fs::remove(image);
    }
}

// A ladder of 40 folders, each with two links to the next, and a link to "/": 2^40 ways down. Each
// folder goes into the image once, however links are followed, and the scan ends within a bounded
// memory (a scan that ran away took gigabytes and ended with bad_alloc).
TEST(ScanCli, ALadderOfLinksTakesEachFolderOnce) {
    ASSERT_TRUE(vemor::test::Installed("isoinfo"));
    const TempTree tmp;
    ASSERT_FALSE(tmp.path.empty());
    constexpr int Rungs = 40;
    const fs::path top = tmp.path / "ladder";
    auto rung = [](int i) { return "d" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
    for (int i = 0; i < Rungs; ++i) {
        fs::create_directories(top / rung(i));
        std::ofstream(top / rung(i) / "f.txt") << i;
        if (i + 1 < Rungs)
            for (const char* link : {"a", "b"})
                fs::create_directory_symlink("../" + rung(i + 1), top / rung(i) / link);
    }
    fs::create_directory_symlink("/", top / "root");
    const std::string cli = Quote(std::string(std::getenv("VEMOR_BIN_DIR")) + "/vemor-cli");
    for (const char* links : {"follow", "follow-all", "store"}) {
        SCOPED_TRACE(links);
        const std::string image = (tmp.path / "ladder.iso").string();
        const Outcome made = Execute(MemoryBound() + cli + " mkiso --links " + links + " -o " + Quote(image) +
                                     " " + Quote(top.string()) + " 2>&1");
        ASSERT_EQ(made.status, std::string(links) == "store" ? 0 : 3) << made.out;
        const Outcome listing = Execute("isoinfo -J -f -i " + Quote(image));
        ASSERT_EQ(listing.status, 0);
        std::istringstream lines(listing.out);
        int files = 0, folders = 0;
        for (std::string line; std::getline(lines, line);)
            ++(line.ends_with("f.txt;1") || line.ends_with("f.txt") ? files : folders);
        EXPECT_EQ(files, Rungs) << listing.out;
        EXPECT_EQ(folders, Rungs + 1) << listing.out;
        fs::remove(image);
    }
}

} // namespace
