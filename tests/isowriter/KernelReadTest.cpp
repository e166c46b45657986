// Images made by vemor-cli mkiso, mounted by the Linux kernel's own ISO 9660 driver in an emulated
// PC (kernel-read.sh): what `stat`, `readlink` and the file contents show there.

#include "BackupTree.h"
#include "TestFiles.h"
#include "tests/Tools.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vemor;
using test::ExpectedMode;
using test::Installed;
using test::ModeText;
using test::Output;
using test::Q;
using test::Shell;

namespace {

// What the guest's stat showed for one entry.
struct Stat {
    std::string mode; // as ls shows it
    std::string links, uid, gid, mtime, size, target, md5;
};

class KernelReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        cli = bin ? std::string(bin) + "/vemor-cli" : "";
        ASSERT_EQ(::access(cli.c_str(), X_OK), 0)
            << "vemor-cli is not built, although this suite comes with it";
        ASSERT_TRUE(Installed("qemu-system-x86_64"));
        const char* source = std::getenv("VEMOR_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        reader = std::string(source) + "/tests/isowriter/kernel-read.sh";
    }

    // Runs `script` in the guest on the mounted image; its output, and its status in `status`.
    std::string KernelRead(const std::string& iso, const std::string& script, int& status) {
        const std::string file = tmp.write("check.sh", script);
        const Output o = Shell(Q(reader) + " " + Q(iso) + " " + Q(file) + " 2>&1");
        status = WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1;
        return o.text;
    }

    // Every entry below `folder` of the image, by its path there.
    // `remount`: mount options to mount the image again with first (another session's start).
    std::map<std::string, Stat> KernelListing(const std::string& iso, const std::string& folder,
                                              const std::string& remount = "") {
        int status = -1;
        const std::string again = remount.empty() ? ""
                                                  : "cd / && umount /disc && mount -t iso9660 -o ro," +
                                                        remount + " /dev/vda /disc\n";
        const std::string text =
            KernelRead(iso,
                       again + "cd /disc/" + Q(folder) +
                           " || exit 1\n"
                           "find . -mindepth 1 | sort | while read -r p; do\n"
                           "  t=; s=\n"
                           "  if [ -L \"$p\" ]; then t=$(readlink \"$p\")\n"
                           "  elif [ -f \"$p\" ]; then s=$(md5sum <\"$p\" | cut -c1-32); fi\n"
                           "  echo \"$(stat -c '%n|%A|%h|%u|%g|%Y|%s' \"$p\")|$t|$s\"\n"
                           "done\n",
                       status);
        EXPECT_EQ(status, 0) << text;
        std::map<std::string, Stat> listing;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '|');)
                f.push_back(x);
            if (line.ends_with('|'))
                f.emplace_back();
            if (f.size() != 9 || !f[0].starts_with("./")) {
                ADD_FAILURE() << "not a line of the listing: " << line;
                continue;
            }
            listing[f[0].substr(2)] = {f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
        }
        return listing;
    }

    std::string cli, reader;
    // The disc of two sessions in vdrive0 as the image file `iso`, and the sector its second session
    // starts at (for a mount's sbsector).
    void ExportTwoSessions(const std::string& vdisc, const std::string& iso, std::string& start) {
        const Output status = Shell(vdisc + " status vdrive0");
        const std::size_t at = status.text.find("track 2: session 2, data mode 1, start ");
        ASSERT_NE(at, std::string::npos) << status.text;
        start = status.text.substr(at + 39, status.text.find(',', at + 39) - at - 39);
        ASSERT_EQ(Shell(vdisc + " export-image vdrive0 " + Q(iso)).status, 0);
    }

    test::TempDir tmp;
};

// Every entry of the backup at `top` (its paths below it in `paths`) as the kernel showed it.
void ExpectTheBackup(const std::map<std::string, Stat>& seen, const std::string& top,
                     const std::vector<std::string>& paths, bool keep) {
    EXPECT_EQ(seen.size(), paths.size());
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const auto it = seen.find(p);
        ASSERT_NE(it, seen.end());
        const Stat& s = it->second;
        struct stat from {};
        ASSERT_EQ(::lstat((top + "/" + p).c_str(), &from), 0);
        EXPECT_EQ(s.mode, ModeText(ExpectedMode(from.st_mode, keep)));
        EXPECT_EQ(s.uid, std::to_string(keep ? from.st_uid : 0));
        EXPECT_EQ(s.gid, std::to_string(keep ? from.st_gid : 0));
        EXPECT_EQ(s.mtime, std::to_string(from.st_mtime));
        if (S_ISREG(from.st_mode)) {
            EXPECT_EQ(s.links, std::to_string(from.st_nlink));
            EXPECT_EQ(s.size, std::to_string(from.st_size));
            const Output sum = Shell("md5sum <" + Q(top + "/" + p) + " | cut -c1-32");
            EXPECT_EQ(s.md5 + "\n", sum.text);
        } else if (S_ISDIR(from.st_mode)) {
            // "." and the name in its parent, and each subfolder's "..".
            std::size_t subfolders = 0;
            for (const std::string& q : paths)
                subfolders += q.starts_with(p + "/") && q.find('/', p.size() + 1) == std::string::npos &&
                              std::filesystem::is_directory(std::filesystem::symlink_status(top + "/" + q));
            EXPECT_EQ(s.links, std::to_string(2 + subfolders));
        } else if (S_ISLNK(from.st_mode)) {
            char target[256] = {};
            ASSERT_GT(::readlink((top + "/" + p).c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(s.target, target);
        }
    }
}

TEST_F(KernelReadTest, TheKernelShowsABackupTreeAsItWasWithRockRidge) {
    const std::string top = tmp / "backup";
    const std::vector<std::string> paths = test::MakeBackupTree(top);
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-owners" : "default");
        const std::string iso = tmp / "backup.iso";
        const Output made = Shell(Q(cli) + " mkiso -o " + Q(iso) + " --links store" +
                                  (keep ? " --keep-owners " : " ") + Q(top) + " 2>&1");
        // Status 3: the Joliet tree shortens the long name.
        ASSERT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 3) << made.text;

        ExpectTheBackup(KernelListing(iso, "backup"), top, paths, keep);
    }
}

// A backup burned to a DVD+R, and a second session that adds a folder and carries the first over:
// the kernel, mounting the second session, shows the first one's entries as they were.
TEST_F(KernelReadTest, ASecondSessionKeepsEveryAttributeOfTheFirst) {
    const std::string top = tmp / "backup";
    const std::vector<std::string> paths = test::MakeBackupTree(top);
    tmp.write("extra/added.txt", "the second session");
    test::ScopedEnv drives("VEMOR_VDRIVE_DIR", tmp / "vd");
    const std::string vdisc = Q(std::string(std::getenv("VEMOR_BIN_DIR")) + "/vemor-vdisc");
    ASSERT_EQ(Shell(vdisc + " insert vdrive0 dvd+r").status, 0);
    // Status 3 for the first session: the Joliet tree shortens the long name. The second lists no
    // rename: the shortened name is the disc's already.
    const std::pair<std::string, int> burns[] = {{" " + Q(top), 3}, {" --import " + Q(tmp / "extra"), 0}};
    for (const auto& [burn, status] : burns) {
        const Output o = Shell(Q(cli) + " burn --links store --keep-owners" + burn + " 2>&1");
        ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == status) << o.text;
    }
    const std::string iso = tmp / "disc.iso";
    std::string start;
    ASSERT_NO_FATAL_FAILURE(ExportTwoSessions(vdisc, iso, start));

    ExpectTheBackup(KernelListing(iso, "backup", "sbsector=" + start), top, paths, true);
    const std::map<std::string, Stat> added = KernelListing(iso, "extra", "sbsector=" + start);
    ASSERT_EQ(added.count("added.txt"), 1u);
    EXPECT_EQ(added.at("added.txt").size, "18");
}

// Folders deeper than ISO 9660's eight levels, relocated by Rock Ridge: the kernel shows every
// folder and file where the source has it, a user's own rr_moved folder with only its own files,
// and chains whose deepest folder lies 9, 16, 17, 24 and 40 levels down (the root the first),
// relocated once, twice and many times over; all in one image, so that one boot reads them.
TEST_F(KernelReadTest, RelocatedFoldersAreWhereTheSourceHasThem) {
    const std::string source = tmp / "source";
    ASSERT_EQ(Shell("sh " +
                    Q(std::string(std::getenv("VEMOR_SOURCE_DIR")) + "/tests/isowriter/make-deep-tree") +
                    " " + Q(source))
                  .status,
              0);
    std::string tops = " " + Q(source + "/deep") + " " + Q(source + "/rr_moved");
    for (int levels : {9, 16, 17, 24, 40}) {
        const std::string top = "chain" + std::to_string(levels);
        std::string chain = source + "/" + top;
        for (int level = 3; level <= levels; ++level) {
            chain += "/c" + std::to_string(level);
            std::filesystem::create_directories(chain);
            if (level % 7 == 0 || level == levels)
                tmp.write(chain.substr(tmp.path().size() + 1) + "/at" + std::to_string(level) + ".txt",
                          "level " + std::to_string(level));
        }
        tops += " " + Q(source + "/" + top);
    }
    const std::string iso = tmp / "deep.iso";
    const Output made = Shell(Q(cli) + " mkiso -o " + Q(iso) + tops + " 2>&1");
    // Status 3: the deepest chains' Joliet paths are longer than Joliet allows, and listed.
    ASSERT_TRUE(WIFEXITED(made.status) && WEXITSTATUS(made.status) == 3) << made.text;
    EXPECT_NE(made.text.find("Joliet path too long /chain40/"), std::string::npos) << made.text;
    EXPECT_EQ(made.text.find("skipped"), std::string::npos) << made.text;

    // What the kernel lists, against the source's own listing (type, path, contents).
    const std::string list =
        "find . -mindepth 1 | sort | while read -r p; do\n"
        "  if [ -d \"$p\" ]; then echo \"d $p\"; else echo \"f $p $(md5sum <\"$p\" | cut -c1-32)\"; fi\n"
        "done\n";
    const Output expected = Shell("cd " + Q(source) + " && " + list);
    ASSERT_EQ(expected.status, 0);
    int status = -1;
    const std::string seen = KernelRead(iso, list, status);
    ASSERT_EQ(status, 0) << seen;
    EXPECT_EQ(seen, expected.text);
}

// What one tree of the disc shows, each entry on a line "path|d or f|mtime|md5".
std::vector<std::string> TreeLines(const std::string& text, const std::string& tree) {
    const std::string begin = "== " + tree + "\n";
    const std::size_t at = text.find(begin);
    if (at == std::string::npos)
        return {};
    std::vector<std::string> lines;
    std::istringstream in(text.substr(at + begin.size()));
    for (std::string line; std::getline(in, line) && !line.starts_with("== ");)
        lines.push_back(line);
    return lines;
}

// The same lines without their paths, sorted: what a tree that renames entries must still hold.
std::vector<std::string> WithoutPaths(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        out.push_back(l.substr(l.find('|')));
    std::sort(out.begin(), out.end());
    return out;
}

// A first session with folders whose names differ only by case, a file whose name holds
// characters Joliet cannot, and folders and files each dated to an odd second of their own; a
// second session adds a folder and carries the first over. The kernel, mounting the second session
// with Rock Ridge, through Joliet (norock) and through the primary tree alone (norock,nojoliet),
// finds every entry of both with its own date and contents, all in one boot.
TEST_F(KernelReadTest, EveryTreeOfALaterSessionKeepsEachEntryAndItsDate) {
    const std::string src = tmp / "src";
    const struct {
        std::string path; // below src; a folder when `content` is null
        const char* content;
    } entries[] = {
        {"one", nullptr},
        {"one/dir", nullptr},
        {"one/dir/same.txt", "lower case"},
        {"one/Dir", nullptr},
        {"one/Dir/same.txt", "capital"},
        {"one/Dir/only.txt", "only here"},
        {"one/odd", nullptr},
        {"one/odd/a*b?c:d\\e\"f.txt", "odd name"},
        {"one/odd/inner", nullptr},
        {"two", nullptr},
        {"two/later", nullptr},
        {"two/later/late.txt", "second session"},
    };
    for (const auto& e : entries)
        if (e.content)
            tmp.write("src/" + e.path, e.content);
        else
            tmp.mkdir("src/" + e.path);
    // Odd seconds, a day apart: a date cut to even seconds, or one taken from the burn, shows.
    const std::int64_t base = 1588741567; // 2020-05-06 05:06:07 UTC
    for (std::size_t i = std::size(entries); i-- > 0;) {
        const timespec times[2] = {{static_cast<time_t>(base + 86400 * static_cast<std::int64_t>(i)), 0},
                                   {static_cast<time_t>(base + 86400 * static_cast<std::int64_t>(i)), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/" + entries[i].path).c_str(), times, 0), 0)
            << entries[i].path;
    }

    test::ScopedEnv drives("VEMOR_VDRIVE_DIR", tmp / "vd");
    const std::string vdisc = Q(std::string(std::getenv("VEMOR_BIN_DIR")) + "/vemor-vdisc");
    ASSERT_EQ(Shell(vdisc + " insert vdrive0 dvd+r").status, 0);
    // Status 3 for the first session: the Joliet tree renames the case twin and the odd name;
    // nothing is left out. The second lists no rename: those names are the disc's already.
    const std::pair<std::string, int> burns[] = {{" " + Q(src + "/one"), 3},
                                                 {" --import " + Q(src + "/two"), 0}};
    for (const auto& [burn, status] : burns) {
        const Output o = Shell(Q(cli) + " burn" + burn + " 2>&1");
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == status) << o.text;
        EXPECT_EQ(o.text.find("skipped"), std::string::npos) << o.text;
    }
    const std::string iso = tmp / "disc.iso";
    std::string start;
    ASSERT_NO_FATAL_FAILURE(ExportTwoSessions(vdisc, iso, start));

    const std::string list =
        "find . -mindepth 1 | sort | while read -r p; do\n"
        "  if [ -d \"$p\" ]; then s=; t=d; else s=$(md5sum <\"$p\" | cut -c1-32); t=f; fi\n"
        "  printf '%s|%s|%s|%s\\n' \"$p\" $t $(stat -c %Y \"$p\") \"$s\"\n"
        "done\n";
    const Output source = Shell("cd " + Q(src) + " && " + list);
    ASSERT_EQ(source.status, 0);
    std::vector<std::string> expected;
    std::istringstream in(source.text);
    for (std::string line; std::getline(in, line);)
        expected.push_back(line);
    ASSERT_EQ(expected.size(), std::size(entries));

    const char* trees[] = {"", "norock", "norock,nojoliet"};
    std::string script;
    for (const char* tree : trees)
        script += "cd / && umount /disc && mount -t iso9660 -o ro,sbsector=" + start + (*tree ? "," : "") +
                  tree + " /dev/vda /disc || exit 1\ncd /disc\necho '== " + tree + "'\n" + list;
    int code = -1;
    const std::string seen = KernelRead(iso, script, code);
    ASSERT_EQ(code, 0) << seen;
    for (const char* tree : trees) {
        SCOPED_TRACE(*tree ? tree : "rock ridge");
        const std::vector<std::string> lines = TreeLines(seen, tree);
        // Rock Ridge gives every name as it was; the other trees rename, but lose nothing.
        if (!*tree)
            EXPECT_EQ(lines, expected);
        else
            EXPECT_EQ(WithoutPaths(lines), WithoutPaths(expected));
    }

    // isoinfo, reading the Joliet tree of the second session, dates each folder by its own day.
    const Output joliet = Shell("isoinfo -J -l -T " + start + " -i " + Q(iso));
    ASSERT_EQ(joliet.status, 0) << joliet.text;
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        if (entries[i].content)
            continue;
        char day[32];
        const std::time_t when = static_cast<std::time_t>(base + 86400 * static_cast<std::int64_t>(i));
        std::tm tm{};
        ASSERT_NE(::localtime_r(&when, &tm), nullptr);
        std::strftime(day, sizeof day, "%b %e %Y", &tm);
        const std::string name = std::filesystem::path(entries[i].path).filename().string();
        const std::regex line("\\n"
                              R"(d[-rwx]{9}.*)" +
                              std::string(day) + R"( \[ *\d+ \d+\]  )" + name + "(~1)? *\\n");
        EXPECT_TRUE(std::regex_search(joliet.text, line)) << entries[i].path << " dated " << day << "\n"
                                                          << joliet.text;
    }
}

TEST_F(KernelReadTest, AFileOfFiveGibibytesReadsWholeInEveryTree) {
    // Sparse on the source side: only the marks around the 4 GiB boundaries and the ends take room.
    constexpr std::int64_t gib = std::int64_t{1} << 30, size = 5 * gib + 12345;
    const std::string big = tmp / "big/video.bin";
    std::filesystem::create_directories(tmp / "big");
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        for (const std::int64_t at : {std::int64_t{0}, 4 * gib - 2048 - 3, 4 * gib - 1, 4 * gib, size - 7}) {
            const std::string mark = "mark@" + std::to_string(at);
            const std::int64_t start = std::min(at, size - static_cast<std::int64_t>(mark.size()));
            ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), start), static_cast<ssize_t>(mark.size()));
        }
        ::close(fd);
    }
    const std::string iso = tmp / "big.iso";
    const Output made = Shell(Q(cli) + " mkiso -o " + Q(iso) + " " + Q(tmp / "big") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.text;

    // 1 MiB regions: the start, each side of the joint of the sections at 4 GiB - 2 KiB, the end.
    const std::string regions = "for r in 0 4095 4096 5119 5120; do\n"
                                "  dd if=\"$1\" bs=1M skip=$r count=1 2>/dev/null | md5sum | cut -c1-32\n"
                                "done\n";
    const std::string script = tmp.write("regions.sh", regions);
    const Output expected = Shell("sh " + Q(script) + " " + Q(big));
    ASSERT_EQ(expected.status, 0);

    int status = -1;
    const std::string seen =
        KernelRead(iso,
                   "regions() {\n" + regions +
                       "}\n"
                       "mkdir /joliet /primary\n"
                       "mount -t iso9660 -o ro,norock /dev/vda /joliet || exit 1\n"
                       "mount -t iso9660 -o ro,norock,nojoliet /dev/vda /primary || exit 1\n"
                       "for f in /disc/big/video.bin /joliet/big/video.bin /primary/big/video.bin; do\n"
                       "  echo \"$f $(stat -c %s $f)\"\n"
                       "  regions $f\n"
                       "done\n",
                   status);
    ASSERT_EQ(status, 0) << seen;
    for (const char* tree : {"/disc", "/joliet", "/primary"}) {
        SCOPED_TRACE(tree);
        const std::string heading = std::string(tree) + "/big/video.bin " + std::to_string(size) + "\n";
        const std::size_t at = seen.find(heading);
        ASSERT_NE(at, std::string::npos) << seen;
        EXPECT_EQ(seen.substr(at + heading.size(), expected.text.size()), expected.text);
    }
}

} // namespace
