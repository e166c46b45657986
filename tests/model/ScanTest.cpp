#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Folder.h"

using namespace vemor;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vemor-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

void WriteFile(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

std::vector<std::string> Names(const TFolder& f) {
    std::vector<std::string> names;
    for (int i = 0; i < f.Count(); ++i)
        names.push_back(f.Item(i).Name);
    return names;
}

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
    const auto rec = FindFile(src.string() + "/");
    ASSERT_TRUE(rec && rec->IsDirectory);
    ASSERT_TRUE(root.AddSourceDir(src.string() + "/", *rec, cb));
    ASSERT_EQ(root.Count(), 1);
    const TFileRec& entry = root.Item(0);
    EXPECT_EQ(entry.Name, "src");
    EXPECT_EQ(entry.SourcePath, src.string()) << "no trailing separator";
    ASSERT_TRUE(entry.IsFolder());
    const TFolder& s = *entry.Folder;
    // Sorted because sub-folders were added; the link to a directory is left out, the hidden file kept.
    EXPECT_EQ(Names(s), (std::vector<std::string>{"a", "b", ".hidden", "top.txt"}));
    const TFolder& b = *s.Item(1).Folder;
    EXPECT_EQ(Names(b), (std::vector<std::string>{"a", "z.txt"}));
    EXPECT_EQ(b.Item(0).Folder->Item(0).Size, 4096u);
    EXPECT_EQ(b.Item(0).Folder->Item(0).SourcePath, (src / "b" / "a" / "deep.bin").string());
    EXPECT_EQ(root.TotalSize(), 5u + 3 + 7 + 4096);
    EXPECT_EQ(cb.steps, 4) << "one step per folder";
    EXPECT_EQ(cb.statuses.front(), src.string() + "/");
    // The first file of a folder became its picture (unreadable as a picture, so white).
    EXPECT_FALSE(b.PicturePath.empty());
    EXPECT_TRUE(s.Item(0).Folder->PicturePath.empty()) << "an empty folder has no picture";
}

TEST_F(ScanFixture, AddDirContentsAddsTheEntriesThemselvesWithoutSorting) {
    TFolder root;
    Recorder cb;
    ASSERT_TRUE(root.AddDirContents(src.string(), cb));
    EXPECT_EQ(root.Count(), 4);
    EXPECT_EQ(root.IndexOf("src"), -1);
    EXPECT_GE(root.IndexOf("top.txt"), 0);
    EXPECT_GE(root.IndexOf("b"), 0);
}

TEST_F(ScanFixture, StopConditionsEndTheScanAndKeepWhatWasAdded) {
    {
        TFolder root;
        Recorder cb;
        cb.stopAfterSteps = 0;
        EXPECT_FALSE(root.AddSourceDir(src.string(), *FindFile(src.string()), cb));
        EXPECT_EQ(root.Count(), 0);
    }
    {
        TFolder root;
        Recorder cb;
        cb.stopAfterSteps = 1; // cancelled right after the top folder's step
        EXPECT_TRUE(root.AddSourceDir(src.string(), *FindFile(src.string()), cb));
        ASSERT_EQ(root.Count(), 1);
        EXPECT_EQ(root.Item(0).Folder->Count(), 0);
    }
    {
        TFolder root;
        Recorder cb;
        cb.terminated = true;
        EXPECT_FALSE(root.AddDirContents(src.string(), cb));
        EXPECT_EQ(root.Count(), 0);
    }
}

TEST(FileSearch, RecordsAndPathHelpers) {
    TempDir tmp;
    WriteFile(tmp.path / "f.dat", 12);
    const auto f = FindFile((tmp.path / "f.dat").string());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Name, "f.dat");
    EXPECT_EQ(f->Size, 12u);
    EXPECT_FALSE(f->IsDirectory);
    EXPECT_GT(f->Time, EncodeDateTime({2020, 1, 1}));
    EXPECT_FALSE(FindFile((tmp.path / "missing").string()));
    EXPECT_FALSE(ListDirectory((tmp.path / "missing").string(), [](auto&, auto&) { return true; }));

    struct Case {
        const char* path;
        const char* last;
    } cases[] = {{"/a/b/c.txt", "c.txt"}, {"/a/b/", "b"}, {"c", "c"}, {"/", "/"}, {"/a//", "a"}};
    for (const auto& c : cases)
        EXPECT_EQ(LastComponent(c.path), c.last) << c.path;
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

} // namespace
