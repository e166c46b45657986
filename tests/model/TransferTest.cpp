/*
 * Tests that TransferToBurner copies a compilation tree of TFolder objects into a TZelBurner
 * image, and that AddNamedPaths builds such a tree from named paths. Before each test the fixture
 * makes a private temporary directory and resets the burner image. Each test writes small source
 * files there and builds a TFolder tree from them with FindFile results. It then transfers the
 * tree to the image root "\\". Finally it reads the image back through FindDirectory and each
 * directory's linked entry list, and checks SkippedFiles, LeftOut or the callback counts for
 * whatever was left out.
 */
#include "model/Transfer.h"

#include "isowriter/CDBC.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace vemor;
namespace fs = std::filesystem;

namespace {

// Shared state for one test: the temporary directory, one burner image reused by every case of a
// test, and quiet callbacks for tests that need no progress or cancelling.
struct TransferFixture : ::testing::Test {
    fs::path dir;
    TZelBurner burner;
    TScanCallbacks quiet;
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable buffer rather
        // than a literal; it returns the directory it made.
        std::string pattern = (fs::temp_directory_path() / "vemor-transfer-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        // The arguments are the file and folder limits, in that order, as the limits test shows;
        // these values are the same as its "room for all" case.
        burner.ClearImage(65535, 8191);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Writes size bytes of 'v' at a path under dir, making parent folders first, and returns the
    // full path; sizes differ where a test must tell copies of one name apart.
    std::string Make(const std::string& name, std::size_t size = 3) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(p, std::ios::binary) << std::string(size, 'v');
        return p.string();
    }
    // Walks a directory's FirstEntry/Next list in order; a null directory gives an empty list, so
    // a failed lookup shows as a mismatch instead of a crash.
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
    // Music is the only item so far, so it is at index 0.
    TFolder& music = *root.Item(0).Folder;
    // Each file is made before it is looked up: the order in which a call's arguments are
    // evaluated is not fixed.
    const std::string b = Make("src/b.mp3"), c = Make("src/x/c.ogg"), top = Make("top.txt", 10);
    music.AddSourceFile(b, *FindFile(b));
    music.AddFolder("Live");
    // Index 1 is Live, because b.mp3 was added before it.
    music.Item(1).Folder->AddSourceFile(c, *FindFile(c));
    music.AddFolder("Empty");
    root.AddSourceFile(top, *FindFile(top));
    root.Rename("Music", "Songs");      // renames are honoured on the disc
    music.Item(0).Name = "renamed.mp3"; // but a file keeps its source's name

    TransferToBurner(burner, "\\", root, quiet);

    // The image stores the long name "Songs", yet this lookup uses "\\SONGS" and the next ones
    // "\\Songs", so both spellings must find it.
    const TDEntry* songs = burner.FindDirectory("\\SONGS");
    ASSERT_NE(songs, nullptr);
    EXPECT_EQ(songs->LongName, "Songs");
    // Entries keep the order they were added in, with files and folders mixed.
    EXPECT_EQ(Entries(songs), (std::vector<std::string>{"b.mp3", "Live", "Empty"}));
    EXPECT_EQ(Entries(burner.FindDirectory("\\Songs\\Live")), (std::vector<std::string>{"c.ogg"}));
    ASSERT_NE(burner.FindDirectory("\\Songs\\Empty"), nullptr);
    EXPECT_TRUE(Entries(burner.FindDirectory("\\Songs\\Empty")).empty());
    EXPECT_EQ(Entries(burner.FindDirectory("\\")), (std::vector<std::string>{"Songs", "top.txt"}));
    // Songs, Live and Empty make 3, so the root is not counted; the 6 are those three folders plus
    // b.mp3, c.ogg and top.txt, so FileCount counts folder entries too.
    EXPECT_EQ(burner.DirectoryCount(), 3);
    EXPECT_EQ(burner.FileCount(), 6);
    EXPECT_TRUE(burner.SkippedFiles().empty());
}

TEST_F(TransferFixture, VanishedSourcesAreListedAsSkipped) {
    TFolder root;
    const std::string gone = Make("gone.txt");
    root.AddSourceFile(gone, *FindFile(gone));
    // The file is removed after FindFile and AddSourceFile have accepted it, so only the transfer
    // can notice it is gone.
    fs::remove(gone);
    TransferToBurner(burner, "\\", root, quiet);
    ASSERT_EQ(burner.SkippedFiles().size(), 1u);
    EXPECT_EQ(burner.SkippedFiles()[0].SourceFile, gone);
    EXPECT_EQ(burner.SkippedFiles()[0].Reason, TSkipReason::SourceNotFound);
}

// An image without room for every folder (or entry) names each folder it could not take and every
// entry below it; what it took is complete. Nothing goes without a word.
TEST_F(TransferFixture, FoldersBeyondTheImageLimitsAreListedWithEverythingBelowThem) {
    // top { a/ { 1.txt }, b/ { 2.txt, c/ { 3.txt } }, d/ { }, 4.txt }
    for (const char* file : {"top/a/1.txt", "top/b/2.txt", "top/b/c/3.txt", "top/4.txt"})
        Make(file);
    // Make only creates folders that hold a file, so the empty folder d is made here.
    fs::create_directories(dir / "top/d");
    const std::string top = (dir / "top").string();
    // Worked example, "three folders": the root, top and a use the three places, so b is refused
    // and every folder and file below it is listed; 4.txt needs no folder and still goes in, and
    // 1.txt is inside a, which was made.
    const struct {
        const char* what;
        std::int32_t files, folders;
        std::vector<std::string> inImage;                         // image folders made
        std::vector<std::pair<std::string, TSkipReason>> skipped; // below top, in order
    } cases[] = {
        {"room for all", 65535, 8191, {"top", "top/a", "top/b", "top/b/c", "top/d"}, {}},
        // The root is the first folder; a scanned folder lists its folders first.
        {"three folders",
         65535,
         3,
         {"top", "top/a"},
         {{"b", TSkipReason::FolderLimit},
          {"b/c", TSkipReason::FolderLimit},
          {"b/c/3.txt", TSkipReason::InvalidDestination},
          {"b/2.txt", TSkipReason::InvalidDestination},
          {"d", TSkipReason::FolderLimit}}},
        {"two folders",
         65535,
         2,
         {"top"},
         {{"a", TSkipReason::FolderLimit},
          {"a/1.txt", TSkipReason::InvalidDestination},
          {"b", TSkipReason::FolderLimit},
          {"b/c", TSkipReason::FolderLimit},
          {"b/c/3.txt", TSkipReason::InvalidDestination},
          {"b/2.txt", TSkipReason::InvalidDestination},
          {"d", TSkipReason::FolderLimit}}},
        // Entries: top, a, 1.txt and b; the root is none of them.
        {"four entries",
         4,
         8191,
         {"top", "top/a", "top/b"},
         {{"b/c", TSkipReason::FileLimit},
          {"b/c/3.txt", TSkipReason::InvalidDestination},
          {"b/2.txt", TSkipReason::FileLimit},
          {"d", TSkipReason::FileLimit},
          {"4.txt", TSkipReason::FileLimit}}},
    };
    // Each case scans the same folder on disk into a fresh tree, so only the limits change between
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFolder root;
        root.AddSourceDir(top, *FindFile(top), quiet);
        // This replaces the image from SetUp or the previous case, and with it the earlier case's
        // skipped list.
        burner.ClearImage(c.files, c.folders);
        TransferToBurner(burner, "\\", root, quiet);
        std::vector<std::string> made;
        // Every folder the scan could produce is probed; the expected list holds only those the
        // image should contain.
        for (const std::string folder : {"top", "top/a", "top/b", "top/b/c", "top/d"}) {
            std::string path = "\\" + folder;
            // Image paths use backslashes, so the slash-separated names are converted before
            // lookup.
            std::replace(path.begin(), path.end(), '/', '\\');
            if (burner.FindDirectory(path))
                made.push_back(folder);
        }
        EXPECT_EQ(made, c.inImage);
        std::vector<std::pair<std::string, TSkipReason>> skipped;
        for (const TSkippedFile& s : burner.SkippedFiles())
            skipped.emplace_back(fs::relative(s.SourceFile, top).string(), s.Reason);
        EXPECT_EQ(skipped, c.skipped);
        // The summary's Skipped count must equal the number of skipped entries, and Empty() must
        // be true exactly when none were skipped.
        const TLeftOutSummary summary = LeftOutSummary(burner);
        EXPECT_EQ(summary.Skipped, static_cast<std::int64_t>(c.skipped.size()));
        EXPECT_EQ(summary.Empty(), c.skipped.empty());
    }
}

// Paths named on a command line: a file whose name is there already is listed, or with `replace`
// takes the earlier one's place, which is listed instead; the first missing path is returned.
TEST_F(TransferFixture, NamedPathsOfOneNameAreListedOrReplaced) {
    const std::string one = Make("one/x.txt", 1), two = Make("two/x.txt", 2), three = Make("three/x.txt", 3);
    const std::string other = Make("one/y.txt");
    // A folder named x.txt, used to show a folder keeping the name against a later file.
    fs::create_directories(dir / "folder/x.txt");
    const std::string folderX = (dir / "folder/x.txt").string();
    // In the missing-path case, two comes after the missing path yet is not listed as a duplicate,
    // so adding stops at the first missing path. With replace, the last file of a name stays and
    // each earlier one is listed as Replaced, in the order given.
    const struct {
        const char* what;
        std::vector<std::string> paths;
        bool replace;
        std::string missing;
        std::string source; // of the root's x.txt
        std::vector<std::pair<std::string, TLeftOutKind>> leftOut;
    } cases[] = {
        {"three of a name",
         {one, other, two, three},
         false,
         "",
         one,
         {{two, TLeftOutKind::Duplicate}, {three, TLeftOutKind::Duplicate}}},
        {"three of a name, replaced",
         {one, other, two, three},
         true,
         "",
         three,
         {{one, TLeftOutKind::Replaced}, {two, TLeftOutKind::Replaced}}},
        {"the same file twice", {one, one}, true, "", one, {}},
        {"a file beside a folder of its name",
         {folderX, one},
         true,
         "",
         "",
         {{one, TLeftOutKind::FolderOfThatName}}},
        {"a missing path", {one, (dir / "nope").string(), two}, false, (dir / "nope").string(), one, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFolder root;
        std::vector<std::string> special;
        // The return value is the first path that does not exist, empty when all exist.
        EXPECT_EQ(AddNamedPaths(root, c.paths, c.replace, special, quiet), c.missing);
        EXPECT_TRUE(special.empty());
        const int at = root.IndexOf("x.txt");
        ASSERT_GE(at, 0);
        // A folder entry has no source, so an empty string stands for it and matches the case
        // whose source is empty.
        EXPECT_EQ(root.Item(at).IsFolder() ? "" : root.Item(at).SourcePath, c.source);
        if (!c.source.empty()) {
            EXPECT_EQ(root.Item(at).Size, fs::file_size(c.source));
        }
        std::vector<std::pair<std::string, TLeftOutKind>> leftOut;
        for (const TLeftOut& l : root.LeftOut)
            leftOut.emplace_back(l.Path, l.Kind);
        EXPECT_EQ(leftOut, c.leftOut);

        // The burner lists them with the reason, and burns the file that stayed.
        burner.ClearImage(65535, 8191);
        TransferToBurner(burner, "\\", root, quiet);
        // Each LeftOut entry becomes one skipped file, in the same order.
        ASSERT_EQ(burner.SkippedFiles().size(), c.leftOut.size());
        for (std::size_t i = 0; i < c.leftOut.size(); ++i)
            EXPECT_EQ(burner.SkippedFiles()[i].SourceFile, c.leftOut[i].first);
        if (!c.source.empty()) {
            const TDEntry* rootDir = burner.FindDirectory("\\");
            ASSERT_NE(rootDir, nullptr);
            // Walk the root's entry list to the x.txt entry that was burned.
            const TFEntry* e = rootDir->FirstEntry;
            while (e && e->LongName != "x.txt")
                e = e->Next;
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->SourceFile, c.source);
        }
    }
}

TEST_F(TransferFixture, StopsWhenTheUserCancels) {
    TFolder root;
    root.AddFolder("A");
    root.Item(0).Folder->AddFolder("B");
    // Cancelled turns true once Step has run three times; the test expects this at B's step,
    // before B is made, with no further steps afterwards.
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
