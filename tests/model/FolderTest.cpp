/*
 * Unit tests of the compilation folder model: adding, finding, renaming, deleting and sorting the
 * entries of a TFolder, its folder-picture bookkeeping, the name index behind IndexOf, file and
 * folder dates, and the sizes the data and audio gauges show. Most tests build a small tree by
 * hand in SmallTree and check sizes, indexes and lookups against numbers worked out from it.
 * Others change a bare TFolder step by step and compare each answer with a plain walk over its
 * entries.
 */
#include "model/Folder.h"

#include <functional>
#include <gtest/gtest.h>

using namespace vemor;

namespace {

// Only size and time matter to these tests; the time is 0 when not given.
TFileInfo FileRec(std::uint64_t size, TDateTime time = 0) {
    TFileInfo r;
    r.Size = size;
    r.Time = time;
    return r;
}

// A compilation built by hand: root { Photos { a.jpg 100, Trip { b.jpg 300 } }, notes.txt 50 }.
struct SmallTree : ::testing::Test {
    TFolder root;
    // Photos is entry 0 and notes.txt entry 1 of the root; inside Photos, a.jpg is entry 0 and
    // Trip entry 1, and the tests below reach them by these indexes.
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
    // The file name counts, not the folder it came from: a second notes.txt is refused and the
    // first one, size 50, stays.
    EXPECT_FALSE(root.AddSourceFile("/elsewhere/notes.txt", FileRec(7)));
    EXPECT_EQ(root.Count(), 2);
    EXPECT_EQ(root.Item(1).Size, 50u);
    // IndexOfFile matches on the name part alone, so any folder in the path finds entry 1.
    EXPECT_EQ(root.IndexOfFile("/any/notes.txt"), 1);
    EXPECT_EQ(root.IndexOf("NOTES.TXT"), -1); // IndexOf is case-sensitive
}

TEST_F(SmallTree, SizesAndCounts) {
    // 450 = 100 + 300 + 50; Photos alone holds 400, and CountFiles counts the three files at every
    // depth but not the folders.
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
    // Unlike AddSourceFile, AddFolder accepts a name already present, so the root grows to three
    // entries.
    root.AddFolder("Photos");
    EXPECT_EQ(root.Count(), 3);
    EXPECT_EQ(FolderByPath(root, "Photos"), root.Item(0).Folder.get());
}

TEST_F(SmallTree, RenameChangesTheNameOrCreatesAFolder) {
    root.Rename("Photos", "Pictures");
    EXPECT_EQ(root.Item(0).Name, "Pictures");
    EXPECT_EQ(root.Item(0).SourcePath, "Photos") << "rename changes only the name";
    // The tree has no entry called "New folder": the rename appends an empty folder at index 2
    // whose name and source path are both the new name.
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
    // Photos got a.jpg before Trip, so a.jpg holds the picture.
    EXPECT_EQ(photos.PicturePath, "/src/a.jpg") << "the first file added becomes the picture";
    ASSERT_NE(photos.Picture, nullptr);
    // An index set by hand shows that deleting the picture's source resets it to -1.
    photos.ImageIndex = 3;
    photos.Delete("a.jpg");
    EXPECT_EQ(photos.Picture, nullptr);
    EXPECT_EQ(photos.ImageIndex, -1);
    EXPECT_TRUE(photos.PicturePath.empty());
    photos.Delete("missing.jpg"); // nothing happens
    EXPECT_EQ(photos.Count(), 1);
    // With no picture left, the next file added becomes the picture.
    photos.AddSourceFile("/src/c.jpg", FileRec(1));
    EXPECT_EQ(photos.PicturePath, "/src/c.jpg");
}

TEST_F(SmallTree, DeletingAnotherEntryKeepsThePicture) {
    TFolder& photos = *root.Item(0).Folder;
    photos.Delete("Trip");
    EXPECT_EQ(photos.PicturePath, "/src/a.jpg");
    EXPECT_NE(photos.Picture, nullptr);
}

// The name index answers as a walk through the list would, whatever changed the list last: the
// folder's own methods, a sort, or code that pushed and erased entries through Items itself.
TEST(Folder, IndexOfFindsTheFirstEntryOfANameAfterEveryKindOfChange) {
    // The reference answer: the first index holding the name, or -1.
    const auto walk = [](const TFolder& f, const std::string& name) {
        for (int i = 0; i < f.Count(); ++i)
            if (f.Item(i).Name == name)
                return i;
        return -1;
    };
    // Checked after every step: names a step adds, removes or never touches, and two, Sub and sub,
    // that differ only in case.
    const std::vector<std::string> names{"b.txt", "a.txt", "Sub", "sub", "New", "x.bin", "gone", "a"};
    struct Step {
        const char* what;
        std::function<void(TFolder&)> change;
    } steps[] = {
        {"files added",
         [](TFolder& f) {
             f.AddSourceFile("/s/b.txt", FileRec(1));
             f.AddSourceFile("/s/a.txt", FileRec(1));
         }},
        {"a file of a name already there",
         [](TFolder& f) { EXPECT_FALSE(f.AddSourceFile("/t/a.txt", FileRec(2))); }},
        {"folders added",
         [](TFolder& f) {
             f.AddFolder("Sub");
             f.AddFolder("sub");
         }},
        {"sorted", [](TFolder& f) { f.Sort(); }},
        {"renamed", [](TFolder& f) { f.Rename("sub", "New"); }},
        {"deleted", [](TFolder& f) { f.Delete("Sub"); }},
        {"pushed through Items",
         [](TFolder& f) {
             // Changes made straight through Items go around the folder's own methods; IndexOf
             // must still see them.
             auto e = std::make_unique<TFileRec>();
             e->Name = "x.bin";
             f.Items.insert(f.Items.begin(), std::move(e));
         }},
        {"erased through Items", [](TFolder& f) { f.Items.erase(f.Items.begin() + 1); }},
        {"erased and pushed through Items",
         [](TFolder& f) {
             f.Items.erase(f.Items.begin());
             auto e = std::make_unique<TFileRec>();
             e->Name = "gone";
             f.Items.push_back(std::move(e));
         }},
        {"a name twice, the second pushed through Items",
         [](TFolder& f) {
             // A second "gone" goes to the end behind the first, then "a" is added, so the index
             // must still answer with the earlier "gone".
             auto e = std::make_unique<TFileRec>();
             e->Name = "gone";
             f.Items.push_back(std::move(e));
             f.AddFolder("a");
         }},
        {"cleared", [](TFolder& f) { f.Clear(); }},
        {"a file after the clear", [](TFolder& f) { f.AddSourceFile("/s/a", FileRec(1)); }},
    };
    TFolder f;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Each step builds on the state the earlier ones left, so a stale index shows at the first
        // step that breaks it.
        step.change(f);
        for (const std::string& name : names)
            EXPECT_EQ(f.IndexOf(name), walk(f, name)) << name;
    }
    // Only the file added after the clear is left.
    EXPECT_EQ(f.Count(), 1);
}

// Many entries of one folder, added one by one, each found again; a name given twice is refused.
TEST(Folder, ThousandsOfEntriesAreEachFoundAndNoneTwice) {
    TFolder f;
    // Even indexes are files named f<i>, odd ones folders named d<i>, so each name's index equals
    // its number.
    constexpr int N = 20000;
    for (int i = 0; i < N; ++i) {
        if (i % 2)
            f.AddFolder("d" + std::to_string(i));
        else
            EXPECT_TRUE(f.AddSourceFile("/s/f" + std::to_string(i), FileRec(1)));
    }
    // Adding every file again from another folder is refused each time and leaves the count at N.
    for (int i = 0; i < N; i += 2)
        EXPECT_FALSE(f.AddSourceFile("/other/f" + std::to_string(i), FileRec(1))) << i;
    ASSERT_EQ(f.Count(), N);
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(f.IndexOf((i % 2 ? "d" : "f") + std::to_string(i)), i);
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
    // 31.700 s is stored as 30 s: the date keeps whole even seconds, rounded down.
    f.AddSourceFile("/s/a.txt", FileRec(1, EncodeDateTime({2011, 6, 1, 10, 20, 31, 700})));
    const CalendarTime c = DecodeDateTime(f.Item(0).Date);
    EXPECT_EQ(c.second, 30);
    EXPECT_EQ(c.millisecond, 0);
    EXPECT_EQ(f.Item(0).Duration, -1);
    EXPECT_FALSE(f.Item(0).IsFolder());
}

TEST(Folder, NewFolderIsDatedTodayWithoutTime) {
    // A fixed clock makes today known; it is set back to 0 right after, so the fixed time reaches
    // only this AddFolder.
    SetFixedNow(EncodeDateTime({2020, 2, 3, 14, 15, 16, 0}));
    TFolder f;
    f.AddFolder("x");
    SetFixedNow(0);
    // Only the day is kept: 14:15:16 becomes midnight.
    EXPECT_DOUBLE_EQ(f.Item(0).Date, EncodeDateTime({2020, 2, 3}));
}

TEST(GaugeSizes, DataInWholeMegabytesAudioInStartedMinutes) {
    TFolder data;
    EXPECT_EQ(DataGaugeSize(data), 0u);
    // Whole megabytes, rounded down: 3 MiB less one byte shows 2, and one more byte makes exactly
    // 3.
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
            // The length is set through Items because AddSourceFile leaves it at -1.
            f.Items.back()->Duration = d;
        }
        EXPECT_EQ(AudioGaugeMinutes(f), c.minutes);
    }
}

} // namespace
