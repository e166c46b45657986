/*
 * Builds real trees under a temporary folder and checks what the folder scan makes of them: which
 * entries a TFolder holds, in what order, and which ones it lists in LeftOut with a reason. Each
 * test gets a record from FindFile and passes it to AddSourceDir, or gives a path to
 * AddDirContents. TScanCallbacks receives status texts and one Step per folder, and it can stop
 * the scan. TScanRules sets how links are followed and how much the image may hold. The last test
 * covers the file-record and path helpers on their own.
 */
#include "model/Folder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
namespace fs = std::filesystem;

namespace {

// Each instance gets a folder of its own from mkdtemp, so tests can run side by side, and the
// whole folder is removed when the instance goes out of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vemor-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Parent folders are created first, so a caller can name a file deep in a tree that does not exist
// yet. The file holds exactly size bytes, which makes the Size the scan reports predictable.
void WriteFile(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// Returns the names in index order, so comparing against a list checks the order as well as the
// contents.
std::vector<std::string> Names(const TFolder& f) {
    std::vector<std::string> names;
    for (int i = 0; i < f.Count(); ++i)
        names.push_back(f.Item(i).Name);
    return names;
}

// Keeps every status text and counts Step calls. Cancelled turns true once the count reaches
// stopAfterSteps: with 0 it is true before the first folder, with 1 right after it, and the
// default of -1 never cancels.
struct Recorder : TScanCallbacks {
    std::vector<std::string> statuses;
    int steps = 0;
    int stopAfterSteps = -1;
    bool terminated = false;
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void Step() override { ++steps; }
    bool Cancelled() override { return stopAfterSteps >= 0 && steps >= stopAfterSteps; }
    bool Terminated() override { return terminated; }
};

// src/ { top.txt(5), .hidden(3), b/ { z.txt(7), a/ { deep.bin(4096) } }, a/ { }, link -> b }
struct ScanFixture : ::testing::Test {
    TempDir tmp;
    fs::path src;
    // The link is an absolute link to b inside the same tree, so the scan reaches b twice: once at
    // its own place and once through the link.
    void SetUp() override {
        src = tmp.path / "src";
        WriteFile(src / "top.txt", 5);
        WriteFile(src / ".hidden", 3);
        WriteFile(src / "b" / "z.txt", 7);
        WriteFile(src / "b" / "a" / "deep.bin", 4096);
        fs::create_directories(src / "a");
        fs::create_directory_symlink(src / "b", src / "link");
    }
};

TEST_F(ScanFixture, AddSourceDirScansRecursivelyAndSortsSubFolders) {
    TFolder root;
    Recorder cb;
    // The trailing separator is passed on purpose: the entry's SourcePath must drop it, while the
    // first status text keeps it.
    const auto rec = FindFile(src.string() + "/");
    ASSERT_TRUE(rec && rec->IsDirectory);
    ASSERT_TRUE(root.AddSourceDir(src.string() + "/", *rec, cb));
    ASSERT_EQ(root.Count(), 1);
    const TFileRec& entry = root.Item(0);
    EXPECT_EQ(entry.Name, "src");
    EXPECT_EQ(entry.SourcePath, src.string()) << "no trailing separator";
    ASSERT_TRUE(entry.IsFolder());
    const TFolder& s = *entry.Folder;
    // Sorted because sub-folders were added; the hidden file kept; the link to a folder that is
    // taken at its own place is listed, not taken twice.
    EXPECT_EQ(Names(s), (std::vector<std::string>{"a", "b", ".hidden", "top.txt"}));
    const TFolder& b = *s.Item(1).Folder;
    EXPECT_EQ(Names(b), (std::vector<std::string>{"a", "z.txt"}));
    // Folders sort before files, so item 0 of b is the folder a, and its only item is deep.bin.
    EXPECT_EQ(b.Item(0).Folder->Item(0).Size, 4096u);
    EXPECT_EQ(b.Item(0).Folder->Item(0).SourcePath, (src / "b" / "a" / "deep.bin").string());
    ASSERT_EQ(s.LeftOut.size(), 1u);
    EXPECT_EQ(s.LeftOut[0].Path, (src / "link").string());
    EXPECT_EQ(s.LeftOut[0].Kind, TLeftOutKind::LinkRepeat);
    EXPECT_EQ(s.LeftOut[0].Detail, fs::canonical(src / "b").string());
    // 5 + 3 + 7 + 4096 = 4111. Nothing is counted for the link because b is taken only once.
    EXPECT_EQ(root.TotalSize(), 5u + 3 + 7 + 4096);
    // The four folders are src, a, b and b/a. The link adds no step.
    EXPECT_EQ(cb.steps, 4) << "one step per folder";
    EXPECT_EQ(cb.statuses.front(), src.string() + "/");
    // The first file of a folder became its picture (unreadable as a picture, so white).
    EXPECT_FALSE(b.PicturePath.empty());
    EXPECT_TRUE(s.Item(0).Folder->PicturePath.empty()) << "an empty folder has no picture";
}

// A folder of thousands of sub-folders and files comes out whole: every entry once, found by its
// name, the folders first and in name order.
TEST(Scan, AFolderOfThousandsOfSubFoldersComesOutWhole) {
    TempDir tmp;
    constexpr int Folders = 3000, Files = 500;
    // The folders are created in descending order, so an ascending result shows that the scan
    // sorted them rather than keeping the order they were made in.
    for (int i = Folders; i-- > 0;)
        fs::create_directories(tmp.path / "top" / ("d" + std::to_string(100000 + i)));
    for (int i = 0; i < Files; ++i)
        WriteFile(tmp.path / "top" / ("f" + std::to_string(100000 + i)), 1);
    TFolder root;
    TScanCallbacks quiet;
    const std::string top = (tmp.path / "top").string();
    ASSERT_TRUE(root.AddSourceDir(top, *FindFile(top), quiet));
    const TFolder& f = *root.Item(0).Folder;
    ASSERT_EQ(f.Count(), Folders + Files);
    for (int i = 0; i < Folders; ++i) {
        // Adding 100000 gives every name six digits (d100000 to d102999), so string order is the
        // same as numeric order.
        ASSERT_EQ(f.Item(i).Name, "d" + std::to_string(100000 + i));
        ASSERT_TRUE(f.Item(i).IsFolder());
        ASSERT_EQ(f.IndexOf(f.Item(i).Name), i);
    }
    for (int i = 0; i < Files; ++i)
        ASSERT_EQ(f.IndexOf("f" + std::to_string(100000 + i)), Folders + i);
}

// Folders nested past the longest path the system takes cannot be reached by their paths: the
// deepest one that can is listed with why, instead of the tree ending without a word.
TEST(Scan, AFolderPastTheLongestPathIsListedWithWhy) {
    TempDir tmp;
    constexpr int Levels = 1500; // "/ddd" a level: 6,000 bytes, past the 4,096 of PATH_MAX
    // Each level is made with mkdirat and opened with openat relative to the previous folder's
    // descriptor, because a full path longer than PATH_MAX would be refused. The old descriptor is
    // closed once the next one is open.
    int fd = ::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < Levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "ddd", 0700), 0) << i;
        const int next = ::openat(fd, "ddd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    ::close(fd);
    TFolder root;
    TScanCallbacks quiet;
    const std::string top = (tmp.path / "ddd").string();
    ASSERT_TRUE(root.AddSourceDir(top, *FindFile(top), quiet));
    int depth = 1;
    const TFolder* f = root.Item(0).Folder.get();
    // Each level holds one folder until the deepest folder the scan reached, which holds none.
    // depth counts the levels passed on the way down.
    while (f->Count() == 1) {
        f = f->Item(0).Folder.get();
        ++depth;
    }
    EXPECT_LT(depth, Levels);
    ASSERT_EQ(f->LeftOut.size(), 1u) << depth;
    EXPECT_EQ(f->LeftOut[0].Kind, TLeftOutKind::Unreadable);
    EXPECT_EQ(f->LeftOut[0].Detail, std::strerror(ENAMETOOLONG));
    // With a PATH_MAX of 4096, the path of the entry that was left out must be longer than 4092
    // bytes, that is, at the limit itself.
    EXPECT_GT(f->LeftOut[0].Path.size(), static_cast<std::size_t>(PATH_MAX) - 4);
}

TEST_F(ScanFixture, AddDirContentsAddsTheEntriesThemselvesWithoutSorting) {
    TFolder root;
    Recorder cb;
    // The entries are added directly to root, without an entry for src. The four are a, b, .hidden
    // and top.txt; the link is listed in LeftOut and not added.
    ASSERT_TRUE(root.AddDirContents(src.string(), cb));
    EXPECT_EQ(root.Count(), 4) << "the link to b is listed, b taken once";
    EXPECT_EQ(root.IndexOf("src"), -1);
    EXPECT_GE(root.IndexOf("top.txt"), 0);
    EXPECT_GE(root.IndexOf("b"), 0);
}

TEST_F(ScanFixture, StopConditionsEndTheScanAndKeepWhatWasAdded) {
    {
        TFolder root;
        Recorder cb;
        // Cancelled is true before the first Step, so the scan returns false and adds nothing, not
        // even the top entry.
        cb.stopAfterSteps = 0;
        EXPECT_FALSE(root.AddSourceDir(src.string(), *FindFile(src.string()), cb));
        EXPECT_EQ(root.Count(), 0);
    }
    {
        TFolder root;
        Recorder cb;
        cb.stopAfterSteps = 1; // cancelled right after the top folder's step
        // Cancelling after the first step still counts as success. The top entry stays, but none
        // of its contents are read.
        EXPECT_TRUE(root.AddSourceDir(src.string(), *FindFile(src.string()), cb));
        ASSERT_EQ(root.Count(), 1);
        EXPECT_EQ(root.Item(0).Folder->Count(), 0);
    }
    {
        TFolder root;
        Recorder cb;
        // Terminated, unlike Cancelled, makes AddDirContents itself return false, and nothing is
        // added.
        cb.terminated = true;
        EXPECT_FALSE(root.AddDirContents(src.string(), cb));
        EXPECT_EQ(root.Count(), 0);
    }
}

// The left-out entries of a folder as "name: reason" lines.
std::vector<std::string> LeftOutLines(const TFolder& f) {
    std::vector<std::string> lines;
    for (const TLeftOut& l : f.LeftOut)
        lines.push_back(fs::path(l.Path).filename().string() + ": " + LeftOutText(l));
    return lines;
}

TEST(Scan, LinksAreFollowedAsTheRulesSayLoopsCutAndWhatCannotBeTakenIsListed) {
    TempDir tmp;
    const fs::path src = tmp.path / "src";
    WriteFile(tmp.path / "share" / "album" / "song.mp3", 11); // a music folder somewhere else
    WriteFile(tmp.path / "share" / "secret.txt", 6);
    WriteFile(src / "sub" / "x.txt", 1);
    fs::create_directory_symlink(tmp.path / "share" / "album", src / "music");
    fs::create_symlink("../share/secret.txt", src / "secret");    // a file outside
    fs::create_symlink("sub/x.txt", src / "x-too");               // a file inside
    fs::create_directory_symlink(src, src / "sub" / "top");       // back to a folder above
    fs::create_directory_symlink("..", src / "sub" / "parent");   // the same, relative
    fs::create_directory_symlink("../..", src / "sub" / "above"); // above the folder added
    fs::create_symlink(tmp.path / "nowhere", src / "dangling");
    fs::create_directory_symlink("/proc/self", src / "proc");
    fs::create_directory_symlink("/sys", src / "sys");
    fs::create_symlink("/dev/null", src / "null");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    // An outside link is reported with its resolved target, so the expected texts use the
    // canonical path of share rather than the path as it was written.
    const std::string share = fs::canonical(tmp.path / "share").string();

    const std::vector<std::string> loops = {"above: link to a folder it is inside (a loop)",
                                            "parent: link to a folder it is inside (a loop)",
                                            "top: link to a folder it is inside (a loop)"};
    const std::string special = "not a file or folder (FIFO, device or socket)";
    const std::string system = "in /proc, /sys or /dev, never put on a disc";
    // names lists the folders first and then the files, each group in name order. leftOut lists
    // its lines in name order, and for an outside link the target is appended after the reason
    // that LeftOutText gives.
    const struct Case {
        const char* name;
        TScanRules::TLinks links;
        std::vector<std::string> names; // of the folder added
        std::vector<std::string> leftOut;
    } cases[] = {
        // Links into the folder added are followed to files; what lies outside is not read.
        {"inside",
         TScanRules::TLinks::Inside,
         {"sub", "x-too"},
         {"dangling: symbolic link to nothing",
          "music: " + LeftOutText({"", TLeftOutKind::LinkOutside, {}}) + ": " + share + "/album",
          "null: " + special, "pipe: " + special, "proc: " + system,
          "secret: " + LeftOutText({"", TLeftOutKind::LinkOutside, {}}) + ": " + share + "/secret.txt",
          "sys: " + system}},
        // Every link is followed, but not into /proc, /sys or /dev.
        {"all",
         TScanRules::TLinks::All,
         {"music", "sub", "secret", "x-too"},
         {"dangling: symbolic link to nothing", "null: " + special, "pipe: " + special, "proc: " + system,
          "sys: " + system}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFolder root;
        Recorder cb;
        TScanRules rules;
        rules.Links = c.links;
        ASSERT_TRUE(root.AddSourceDir(src.string(), *FindFile(src.string()), cb, rules));
        const TFolder& s = *root.Item(0).Folder;
        EXPECT_EQ(Names(s), c.names);
        EXPECT_EQ(LeftOutLines(s), c.leftOut);
        const TFolder& sub = *s.Item(s.IndexOf("sub")).Folder;
        EXPECT_EQ(Names(sub), (std::vector<std::string>{"x.txt"})) << "the loops are cut";
        // top, parent and above all lead to src or to a folder that contains it, so they are
        // listed as loops under either link rule.
        EXPECT_EQ(LeftOutLines(sub), loops);
        if (c.links == TScanRules::TLinks::All) {
            // Under All, music sorts first as a folder. The song's SourcePath runs through the
            // link, not through its target in share.
            EXPECT_EQ(s.Item(0).Folder->Item(0).SourcePath, (src / "music" / "song.mp3").string());
        }
        // One step each for src and sub, plus one for music when every link is followed.
        EXPECT_EQ(cb.steps, c.links == TScanRules::TLinks::All ? 3 : 2);
    }
}

// A ladder of folders, each with two links to the next, and a link to "/": 2^40 ways down, each
// folder taken once, whichever way the links are followed. The rest is listed.
TEST(Scan, ALadderOfLinksTakesEachFolderOnce) {
    TempDir tmp;
    constexpr int Rungs = 40;
    const fs::path top = tmp.path / "ladder";
    // Names have two digits, d00 to d39, so the rungs sort in ladder order.
    auto rung = [](int i) { return "d" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
    for (int i = 0; i < Rungs; ++i) {
        WriteFile(top / rung(i) / "f.txt", 1);
        if (i + 1 < Rungs)
            for (const char* link : {"a", "b"})
                fs::create_directory_symlink("../" + rung(i + 1), top / rung(i) / link);
    }
    // The link to / leads to a folder that contains the whole ladder, and it is expected to be the
    // single loop.
    fs::create_directory_symlink("/", top / "root");
    for (const auto links : {TScanRules::TLinks::Inside, TScanRules::TLinks::All}) {
        SCOPED_TRACE(links == TScanRules::TLinks::All ? "all" : "inside");
        TFolder root;
        TScanCallbacks quiet;
        TScanRules rules;
        rules.Links = links;
        ASSERT_TRUE(root.AddSourceDir(top.string(), *FindFile(top.string()), quiet, rules));
        // Every folder of the compilation by its source's device and inode, and what was left out.
        std::map<std::pair<std::uint64_t, std::uint64_t>, int> seen;
        std::map<TLeftOutKind, int> leftOut;
        std::function<void(const TFolder&)> walk = [&](const TFolder& f) {
            for (const TLeftOut& l : f.LeftOut)
                ++leftOut[l.Kind];
            for (const auto& item : f.Items)
                if (item->Folder) {
                    const auto rec = FindFile(item->SourcePath);
                    ++seen[{rec->Device, rec->Inode}];
                    walk(*item->Folder);
                }
        };
        walk(root);
        // 41 folders: the 40 rungs plus the ladder folder itself.
        EXPECT_EQ(seen.size(), Rungs + 1u);
        for (const auto& [id, count] : seen)
            EXPECT_EQ(count, 1) << id.second;
        EXPECT_EQ(root.CountFiles(), Rungs);
        EXPECT_EQ(leftOut[TLeftOutKind::LinkLoop], 1) << "the link to /";
        // Followed, a rung's first link takes the next rung, its second and the rung's own place are
        // repeats; not followed, both links are.
        EXPECT_EQ(leftOut[TLeftOutKind::LinkRepeat], 2 * (Rungs - 1));
        // Only the two kinds counted above may appear.
        EXPECT_EQ(leftOut.size(), 2u);
    }
}

// The scan stops where the compilation holds as much as an image can, and says where.
TEST(Scan, TheScanStopsWhenTheImageIsFull) {
    TempDir tmp;
    for (const char* file : {"a/1", "a/2", "b/3", "c/4"})
        WriteFile(tmp.path / "top" / file, 10);
    // Five entries hold top, a, a/1, a/2 and b, so b/3 is the first entry that does not fit. With
    // 25 bytes, two files take 20, and a third would make 30, so b/3 is again where the scan
    // stops.
    const struct Case {
        const char* name;
        std::uint64_t entries, bytes;
        int files;           // taken
        const char* stopped; // where the scan stopped ("" for nowhere)
    } cases[] = {
        {"room for all", 65535, 1000, 4, ""},
        {"five entries", 5, 1000, 2, "b/3"}, // top, a, a/1, a/2, b
        {"25 bytes", 65535, 25, 2, "b/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFolder root;
        TScanCallbacks quiet;
        TScanRules rules;
        rules.MaxEntries = c.entries;
        rules.MaxBytes = c.bytes;
        const std::string top = (tmp.path / "top").string();
        ASSERT_TRUE(root.AddSourceDir(top, *FindFile(top), quiet, rules));
        EXPECT_EQ(root.CountFiles(), c.files);
        std::vector<std::string> stopped;
        std::function<void(const TFolder&)> walk = [&](const TFolder& f) {
            for (const TLeftOut& l : f.LeftOut)
                if (l.Kind == TLeftOutKind::ImageFull)
                    stopped.push_back(fs::relative(l.Path, top).string());
            for (const auto& item : f.Items)
                if (item->Folder)
                    walk(*item->Folder);
        };
        walk(root);
        // An empty stopped string means that no ImageFull entry may appear anywhere in the tree.
        EXPECT_EQ(stopped, *c.stopped ? std::vector<std::string>{c.stopped} : std::vector<std::string>{});
    }
}

TEST(Scan, AFolderThatCannotBeReadComesOutEmptyAndIsListedWithWhy) {
    // Root can read a folder whose permissions deny everyone, so the folder would not come out
    // unreadable.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a folder closed to everyone; ScanCli shows the listing without it";
    TempDir tmp;
    const fs::path src = tmp.path / "src";
    fs::create_directories(src / "locked");
    fs::permissions(src / "locked", fs::perms::none);
    TFolder again;
    Recorder cb;
    // The return value is not checked; what matters here is that the locked folder appears as an
    // empty entry with a reason.
    again.AddSourceDir(src.string(), *FindFile(src.string()), cb);
    // Permissions are restored before the checks, so TempDir can still remove the locked folder
    // afterwards.
    fs::permissions(src / "locked", fs::perms::owner_all);
    const TFolder& locked = *again.Item(0).Folder->Item(0).Folder;
    EXPECT_EQ(locked.Count(), 0);
    EXPECT_EQ(LeftOutLines(locked),
              (std::vector<std::string>{"locked: folder cannot be read: Permission denied"}));
}

TEST(FileSearch, RecordsAndPathHelpers) {
    TempDir tmp;
    WriteFile(tmp.path / "f.dat", 12);
    const auto f = FindFile((tmp.path / "f.dat").string());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Name, "f.dat");
    EXPECT_EQ(f->Size, 12u);
    EXPECT_FALSE(f->IsDirectory);
    // The file was just written, so its time must be later than the start of 2020.
    EXPECT_GT(f->Time, EncodeDateTime({2020, 1, 1}));
    EXPECT_FALSE(FindFile((tmp.path / "missing").string()));
    // Listing a missing folder returns false.
    EXPECT_FALSE(ListDirectory((tmp.path / "missing").string(), [](auto&, auto&) { return true; }));

    struct Case {
        const char* path;
        const char* last;
    } cases[] = {{"/a/b/c.txt", "c.txt"}, {"/a/b/", "b"}, {"c", "c"}, {"/", "/"}, {"/a//", "a"}};
    for (const auto& c : cases)
        EXPECT_EQ(LastComponent(c.path), c.last) << c.path;
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    // A trailing separator on the first part is not doubled.
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

} // namespace
