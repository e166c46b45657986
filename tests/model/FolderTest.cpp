#include "model/Folder.h"

#include <gtest/gtest.h>

using namespace vemor;

namespace {

TFileInfo FileRec(std::uint64_t size, TDateTime time = 0) {
    TFileInfo r;
    r.Size = size;
    r.Time = time;
    return r;
}

// A compilation built by hand: root { Photos { a.jpg 100, Trip { b.jpg 300 } }, notes.txt 50 }.
struct SmallTree : ::testing::Test {
    TFolder root;
    void SetUp() override {
        root.AddFolder("Photos");
        TFolder& photos = *root.Item(0).Folder;
        photos.AddSourceFile("/src/a.jpg", FileRec(100));
        photos.AddFolder("Trip");
        photos.Item(1).Folder->AddSourceFile("/src/x/b.jpg", FileRec(300));
        root.AddSourceFile("/src/notes.txt", FileRec(50));
    }
};

TEST_F(SmallTree, AddingTheSameFileTwiceKeepsOneEntry) {
    EXPECT_FALSE(root.AddSourceFile("/elsewhere/notes.txt", FileRec(7)));
    EXPECT_EQ(root.Count(), 2);
    EXPECT_EQ(root.Item(1).Size, 50u);
    EXPECT_EQ(root.IndexOfFile("/any/notes.txt"), 1);
    EXPECT_EQ(root.IndexOf("NOTES.TXT"), -1); // IndexOf is case-sensitive
}

TEST_F(SmallTree, SizesAndCounts) {
    EXPECT_EQ(root.TotalSize(), 450u);
    EXPECT_EQ(root.Item(0).Size, 400u) << "a folder entry carries its subtree's total";
    EXPECT_EQ(root.Item(0).Folder->Item(1).Size, 300u);
    EXPECT_EQ(root.CountFiles(), 3);
}

TEST_F(SmallTree, FolderByPath) {
    TFolder* photos = root.Item(0).Folder.get();
    TFolder* trip = photos->Item(1).Folder.get();
    struct Case {
        const char* path;
        TFolder* expected;
    } cases[] = {
        {"", &root},
        {"\\", &root},
        {"Photos\\", photos},
        {"photos", photos},
        {"PHOTOS\\trip", trip},
        {"\\Photos\\\\Trip\\", trip},
        {"Photos\\a.jpg", nullptr},
        {"notes.txt", nullptr},
        {"Nope", nullptr},
        {"Photos\\Trip\\Deeper", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderByPath(root, c.path), c.expected) << c.path;
}

TEST_F(SmallTree, TwoFoldersOfTheSameNameAreKeptAndThePathReachesTheFirst) {
    root.AddFolder("Photos");
    EXPECT_EQ(root.Count(), 3);
    EXPECT_EQ(FolderByPath(root, "Photos"), root.Item(0).Folder.get());
}

TEST_F(SmallTree, RenameChangesTheNameOrCreatesAFolder) {
    root.Rename("Photos", "Pictures");
    EXPECT_EQ(root.Item(0).Name, "Pictures");
    EXPECT_EQ(root.Item(0).SourcePath, "Photos") << "rename changes only the name";
    root.Rename("New folder", "Holiday");
    ASSERT_EQ(root.Count(), 3);
    EXPECT_EQ(root.Item(2).Name, "Holiday");
    EXPECT_EQ(root.Item(2).SourcePath, "Holiday");
    EXPECT_TRUE(root.Item(2).IsFolder());
    EXPECT_EQ(root.Item(2).Folder->Count(), 0);
    EXPECT_EQ(root.Item(2).Duration, -1);
}

TEST_F(SmallTree, DeletingThePictureSourceDropsThePictureAndTheNextFileTakesOver) {
    TFolder& photos = *root.Item(0).Folder;
    EXPECT_EQ(photos.PicturePath, "/src/a.jpg") << "the first file added becomes the picture";
    ASSERT_NE(photos.Picture, nullptr);
    photos.ImageIndex = 3;
    photos.Delete("a.jpg");
    EXPECT_EQ(photos.Picture, nullptr);
    EXPECT_EQ(photos.ImageIndex, -1);
    EXPECT_TRUE(photos.PicturePath.empty());
    photos.Delete("missing.jpg"); // nothing happens
    EXPECT_EQ(photos.Count(), 1);
    photos.AddSourceFile("/src/c.jpg", FileRec(1));
    EXPECT_EQ(photos.PicturePath, "/src/c.jpg");
}

TEST_F(SmallTree, DeletingAnotherEntryKeepsThePicture) {
    TFolder& photos = *root.Item(0).Folder;
    photos.Delete("Trip");
    EXPECT_EQ(photos.PicturePath, "/src/a.jpg");
    EXPECT_NE(photos.Picture, nullptr);
}

TEST(Folder, SortPutsFoldersFirstThenNames) {
    TFolder f;
    f.AddSourceFile("/s/b.txt", FileRec(1));
    f.AddFolder("zeta");
    f.AddSourceFile("/s/a.txt", FileRec(1));
    f.AddFolder("Alpha");
    f.Sort();
    std::vector<std::string> names;
    for (int i = 0; i < f.Count(); ++i)
        names.push_back(f.Item(i).Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta", "a.txt", "b.txt"}));
}

TEST(Folder, AddedFilesKeepTheirDateAtTwoSecondResolution) {
    TFolder f;
    f.AddSourceFile("/s/a.txt", FileRec(1, EncodeDateTime({2011, 6, 1, 10, 20, 31, 700})));
    const CalendarTime c = DecodeDateTime(f.Item(0).Date);
    EXPECT_EQ(c.second, 30);
    EXPECT_EQ(c.millisecond, 0);
    EXPECT_EQ(f.Item(0).Duration, -1);
    EXPECT_FALSE(f.Item(0).IsFolder());
}

TEST(Folder, NewFolderIsDatedTodayWithoutTime) {
    SetFixedNow(EncodeDateTime({2020, 2, 3, 14, 15, 16, 0}));
    TFolder f;
    f.AddFolder("x");
    SetFixedNow(0);
    EXPECT_DOUBLE_EQ(f.Item(0).Date, EncodeDateTime({2020, 2, 3}));
}

TEST(GaugeSizes, DataInWholeMegabytesAudioInStartedMinutes) {
    TFolder data;
    EXPECT_EQ(DataGaugeSize(data), 0u);
    data.AddSourceFile("/s/a", FileRec(1048576 * 3 - 1));
    EXPECT_EQ(DataGaugeSize(data), 2u);
    data.AddSourceFile("/s/b", FileRec(1));
    EXPECT_EQ(DataGaugeSize(data), 3u);

    TFolder audio;
    EXPECT_EQ(AudioGaugeMinutes(audio), 0);
    struct Case {
        std::vector<int> durations;
        int minutes;
    } cases[] = {
        {{-1}, 1},                              // no length yet counts as -1 ms
        {{59999}, 1},        {{60000}, 2},      // an exact minute still gets the extra minute
        {{30000, 30000}, 2}, {{120000, -1}, 2}, // 119,999 ms
    };
    for (const auto& c : cases) {
        TFolder f;
        int n = 0;
        for (int d : c.durations) {
            f.AddSourceFile("/s/t" + std::to_string(n++) + ".mp3", FileRec(1));
            f.Items.back()->Duration = d;
        }
        EXPECT_EQ(AudioGaugeMinutes(f), c.minutes);
    }
}

} // namespace
