#include "model/Transfer.h"

#include "isowriter/CDBC.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace vemor;
namespace fs = std::filesystem;

namespace {

struct TransferFixture : ::testing::Test {
    fs::path dir;
    TZelBurner burner;
    TScanCallbacks quiet;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vemor-transfer-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        burner.ClearImage(65535, 8191);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Make(const std::string& name, std::size_t size = 3) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, 'v');
        return p.string();
    }
    static std::vector<std::string> Entries(const TDEntry* d) {
        std::vector<std::string> names;
        for (const TFEntry* e = d ? d->FirstEntry : nullptr; e; e = e->Next)
            names.push_back(e->LongName);
        return names;
    }
};

TEST_F(TransferFixture, FoldersFollowTheCompilationAndFilesTheirSources) {
    TFolder root;
    root.AddFolder("Music");
    TFolder& music = *root.Item(0).Folder;
    music.AddSourceFile(Make("src/b.mp3"), *FindFile((dir / "src/b.mp3").string()));
    music.AddFolder("Live");
    music.Item(1).Folder->AddSourceFile(Make("src/x/c.ogg"), *FindFile((dir / "src/x/c.ogg").string()));
    music.AddFolder("Empty");
    root.AddSourceFile(Make("top.txt", 10), *FindFile((dir / "top.txt").string()));
    root.Rename("Music", "Songs");      // renames are honoured on the disc
    music.Item(0).Name = "renamed.mp3"; // but a file keeps its source's name

    TransferToBurner(burner, "\\", root, quiet);

    const TDEntry* songs = burner.FindDirectory("\\SONGS");
    ASSERT_NE(songs, nullptr);
    EXPECT_EQ(songs->LongName, "Songs");
    EXPECT_EQ(Entries(songs), (std::vector<std::string>{"b.mp3", "Live", "Empty"}));
    EXPECT_EQ(Entries(burner.FindDirectory("\\Songs\\Live")), (std::vector<std::string>{"c.ogg"}));
    ASSERT_NE(burner.FindDirectory("\\Songs\\Empty"), nullptr);
    EXPECT_TRUE(Entries(burner.FindDirectory("\\Songs\\Empty")).empty());
    EXPECT_EQ(Entries(burner.FindDirectory("\\")), (std::vector<std::string>{"Songs", "top.txt"}));
    EXPECT_EQ(burner.DirectoryCount(), 3);
    EXPECT_EQ(burner.FileCount(), 6);
    EXPECT_TRUE(burner.SkippedFiles().empty());
}

TEST_F(TransferFixture, VanishedSourcesAreListedAsSkipped) {
    TFolder root;
    const std::string gone = Make("gone.txt");
    root.AddSourceFile(gone, *FindFile(gone));
    fs::remove(gone);
    TransferToBurner(burner, "\\", root, quiet);
    ASSERT_EQ(burner.SkippedFiles().size(), 1u);
    EXPECT_EQ(burner.SkippedFiles()[0].SourceFile, gone);
    EXPECT_EQ(burner.SkippedFiles()[0].Reason, TSkipReason::SourceNotFound);
}

TEST_F(TransferFixture, StopsWhenTheUserCancels) {
    TFolder root;
    root.AddFolder("A");
    root.Item(0).Folder->AddFolder("B");
    struct CancelAtThirdStep : TScanCallbacks {
        int steps = 0;
        void Step() override { ++steps; }
        bool Cancelled() override { return steps > 2; }
    } cancel;
    TransferToBurner(burner, "\\", root, cancel);
    EXPECT_NE(burner.FindDirectory("\\A"), nullptr);
    EXPECT_EQ(burner.FindDirectory("\\A\\B"), nullptr) << "cancelled at B's step, before B was made";
    EXPECT_EQ(cancel.steps, 3);
}

} // namespace
