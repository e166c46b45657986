// The image tree: names, limits, path-table order and extents.

#include "TestFiles.h"
#include "isowriter/CDBC.h"
#include "isowriter/Names.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;

namespace {

// One captured debug message with its type, kept in arrival order.
struct DebugLine {
    std::string text;
    int type;
};

class ImageTreeTest : public ::testing::Test {
protected:
    // Resets the image before each test with room for 65535 files and 8191 directories.
    // LimitsRefuseTheEntryWithTheirTexts shows that the first argument caps files and the second
    // caps directories, the root included.
    void SetUp() override {
        burner.ClearImage(65535, 8191);
        // Every burner message lands in `lines`, so a test can check both its text and its type.
        burner.OnDebugMessage = [this](void*, const std::string& msg, std::uint8_t type) {
            lines.push_back({msg, type});
        };
    }

    // Inserts a file record without a source on disk.
    TFEntry* Insert(TDEntry* dir, const std::string& name, std::int64_t size = 1, std::string alt = "") {
        // Goes through InsertEntry rather than AddFile, so the "/nowhere/..." source is never
        // opened and any size can be given. The new entry is taken as the directory's last one,
        // and nullptr means InsertEntry refused it.
        TSearchRec rec;
        rec.Name = name;
        rec.AlternateName = std::move(alt);
        rec.Size = size;
        rec.Attr = faArchive;
        if (!burner.InsertEntry(dir, rec, "/nowhere/" + name, 0))
            return nullptr;
        return dir->LastEntry;
    }

    // Short names in list order, which here is the order the entries were inserted.
    std::vector<std::string> ShortNames(const TDEntry* dir) {
        std::vector<std::string> out;
        for (const TFEntry* e = dir->FirstEntry; e; e = e->Next)
            out.push_back(e->ShortName);
        return out;
    }

    TZelBurner burner;
    std::vector<DebugLine> lines;
    test::TempDir tmp;
};

TEST_F(ImageTreeTest, DirectoryShortNamesKeepThirteenDCharacters) {
    const struct {
        const char* name;
        const char* shortName;
    } cases[] = {
        {"My Photos!", "MY_PHOTOS_"},
        {"abcdefghijklmnopqrst", "ABCDEFGHIJKLM"},
        {"Fotos \xC3\x84rger", "FOTOS__RGER"}, // one "_" per character, not per UTF-8 byte
        {"a~b{c}", "A_B_C_"},
        {"v1.2", "V1_2"},
        {"back\\slash", "BACK_SLASH"},
    };
    // Each case is a new root folder whose record in the parent (`Self`) must carry the same short
    // name, while LongName keeps the given text. "abcdefghijklmnopqrst" is uppercased and cut at
    // 13 characters, and "v1.2" turns its dot into "_".
    for (const auto& c : cases) {
        TDEntry* d = burner.CreateDirectory("\\", c.name);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->ShortName, c.shortName) << c.name;
        EXPECT_EQ(d->Self->ShortName, c.shortName);
        EXPECT_EQ(d->LongName, c.name);
        EXPECT_EQ(d->Self->Attr, faDirectory);
    }
}

TEST_F(ImageTreeTest, FilesGetWindowsStyleAlternateNames) {
    const struct {
        const char* name;
        const char* longName;
        const char* shortName;
    } cases[] = {
        {"readme", "readme.", "README."},
        {"Notes.TXT", "Notes.TXT", "NOTES.TXT"},
        {"Long File Name.txt", "Long File Name.txt", "LONGFI~1.TXT"},
        {"Long File Name 2.txt", "Long File Name 2.txt", "LONGFI~2.TXT"},
        {".bashrc", ".bashrc", "BASHRC~1."},
        {"a+b.tar.gz", "a+b.tar.gz", "A_BTAR~1.GZ"},
        {"\xC3\xBC"
         "ber.txt",
         "\xC3\xBC"
         "ber.txt",
         "_BER~1.TXT"},
        {"photo.jpeg", "photo.jpeg", "PHOTO~1.JPE"},
        {"with space", "with space.", "WITHSP~1."},
    };
    // Every source exists before the first AddFile. The loop below relies on the root listing
    // entries in the order they were added.
    for (const auto& c : cases)
        tmp.write(c.name, "x");
    for (const auto& c : cases)
        ASSERT_EQ(burner.AddFile("\\", tmp / c.name, false), 1) << c.name;
    TDEntry* root = burner.FindDirectory("\\");
    std::size_t i = 0;
    // A name with no dot gets one added to its long name as well ("readme" becomes "readme."). Too
    // long a stem or extension, a leading dot, or a character such as "+" or "ü" gives the "~n"
    // form, numbered by arrival: "Long File Name.txt" is ~1 and "Long File Name 2.txt" ~2.
    for (const TFEntry* e = root->FirstEntry; e; e = e->Next, ++i) {
        ASSERT_LT(i, std::size(cases));
        EXPECT_EQ(e->LongName, cases[i].longName);
        EXPECT_EQ(e->ShortName, cases[i].shortName) << cases[i].name;
        EXPECT_EQ(e->SourceFile, tmp / cases[i].name);
    }
    EXPECT_EQ(i, std::size(cases));
    // None of these names is refused.
    EXPECT_TRUE(burner.SkippedFiles().empty());
}

TEST_F(ImageTreeTest, CollidingNamesStayUniqueAndEightDotThree) {
    TDEntry* root = burner.FindDirectory("\\");
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("Quarterly report " + std::to_string(i) + ".xlsx");
    for (const auto& n : names) {
        TSearchRec rec;
        rec.Name = n;
        rec.Size = 1;
        // The predicate tells MakeAlternateName which short names the root already holds, compared
        // by ShortNameKey, so each of the 3000 names must avoid all the ones before it.
        rec.AlternateName = MakeAlternateName(
            n, [root](const std::string& c) { return root->ShortNames.count(ShortNameKey(c)) > 0; });
        ASSERT_TRUE(burner.InsertEntry(root, rec, "/x/" + n, 0));
    }
    const std::vector<std::string> shorts = ShortNames(root);
    EXPECT_EQ(std::set<std::string>(shorts.begin(), shorts.end()).size(), shorts.size());
    // Only one digit may follow "~" in the first form, so names past the single-digit ones can
    // match only the second: two characters, four hex digits, "~" and 1-9.
    const std::regex form("[A-Z0-9_]{1,6}~[0-9]\\.XLS|[A-Z0-9_]{2}[0-9A-F]{4}~[1-9]\\.XLS");
    for (const auto& s : shorts)
        EXPECT_TRUE(std::regex_match(s, form)) << s;
    // The first names still take the plain numbered form, in arrival order.
    EXPECT_EQ(shorts[0], "QUARTE~1.XLS");
    EXPECT_EQ(shorts[3], "QUARTE~4.XLS");
}

TEST_F(ImageTreeTest, SiblingDirectoriesThatShareTheirFirstThirteenCharactersGetDistinctShortNames) {
    auto* a = burner.CreateDirectory("\\", "Long directory A");
    auto* b = burner.CreateDirectory("\\", "Long directory B");
    auto* c = burner.CreateDirectory("\\", "Long directory C");
    // The first folder keeps 13 characters; each later twin gives up two of them for "~1" or "~2"
    // and so stays at 13.
    EXPECT_EQ(a->ShortName, "LONG_DIRECTOR");
    EXPECT_EQ(b->ShortName, "LONG_DIRECT~1");
    EXPECT_EQ(c->ShortName, "LONG_DIRECT~2");
    // A file whose 8.3 name would read like a folder's identifier is moved out of its way.
    auto* f = Insert(burner.FindDirectory("\\"), "long_dir", 1, "");
    // With no alternate name given, an eight-character name with no dot gets the 8.3 name
    // "LONG_DIR.".
    EXPECT_EQ(f->ShortName, "LONG_DIR.");
    burner.CreateDirectory("\\", "long_dir2");
    // The predicate marks "LONG_DIR2", the folder's identifier, as taken, so the file's short name
    // must reduce to another key.
    auto* g = Insert(burner.FindDirectory("\\"), "LONG_DIR2", 1,
                     MakeAlternateName("LONG_DIR2", [](const std::string& s) { return s == "LONG_DIR2"; }));
    EXPECT_NE(ShortNameKey(g->ShortName), "LONG_DIR2");
}

TEST_F(ImageTreeTest, DuplicatesAreRefusedUnlessReplaceFileAndThenRefreshedInPlace) {
    const std::string a = tmp.write("a.txt", "one"), b = tmp.write("b.txt", "two");
    // AddFile returns 1 even when it skips the file, and only SkippedFiles shows the skip. The
    // second add of a.txt, now 14 bytes, is a Duplicate, and the entry keeps its 3 bytes.
    ASSERT_EQ(burner.AddFile("\\", a, false), 1);
    ASSERT_EQ(burner.AddFile("\\", b, false), 1);
    tmp.write("a.txt", "longer content");
    EXPECT_EQ(burner.AddFile("\\", a, false), 1);
    EXPECT_EQ(burner.FileCount(), 2);
    ASSERT_EQ(burner.SkippedFiles().size(), 1u);
    EXPECT_EQ(burner.SkippedFiles()[0].Reason, TSkipReason::Duplicate);
    EXPECT_EQ(burner.FindDirectory("")->FirstEntry->Size, 3);

    // With ReplaceFile, the same name refreshes the entry where it stands: 14 bytes, still first
    // and before b.txt, with no new entry.
    burner.ReplaceFile = true;
    EXPECT_EQ(burner.AddFile("\\", a, false), 1);
    const TFEntry* first = burner.FindDirectory("")->FirstEntry;
    EXPECT_EQ(first->LongName, "a.txt");
    EXPECT_EQ(first->ShortName, "A.TXT");
    EXPECT_EQ(first->Size, 14);
    EXPECT_EQ(first->Next->LongName, "b.txt");
    EXPECT_EQ(burner.FileCount(), 2);
}

// Linux holds "UPPER.TXT" and "upper.txt" in one folder: both go onto the disc, each under names of
// its own in both trees, and only the exact name again counts as the same file, also for
// ReplaceFile.
TEST_F(ImageTreeTest, NamesThatDifferOnlyByCaseAreTwoEntries) {
    // Runs both modes on a fresh image. ClearImage also empties the skipped list: the ReplaceFile
    // pass expects none even though the first pass left one.
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "ReplaceFile" : "no ReplaceFile");
        burner.ClearImage(65535, 8191);
        burner.ReplaceFile = replace;
        // tmp.write resets upper.txt to "lower" (5 bytes) on each pass before the next write grows
        // it to 17 bytes.
        const std::string upper = tmp.write("UPPER.TXT", "upper"), lower = tmp.write("upper.txt", "lower");
        const std::string mixed = tmp.write("Upper.Txt", "mixed");
        for (const std::string& source : {upper, lower, mixed})
            ASSERT_EQ(burner.AddFile("\\", source, false), 1);
        tmp.write("upper.txt", "lower, longer now");
        ASSERT_EQ(burner.AddFile("\\", lower, false), 1);

        TDEntry* root = burner.FindDirectory("\\");
        EXPECT_EQ(burner.FileCount(), 3);
        // Primary names take "~n" by arrival, and the first keeps UPPER.TXT.
        EXPECT_EQ(ShortNames(root), (std::vector<std::string>{"UPPER.TXT", "UPPER~1.TXT", "UPPER~2.TXT"}));
        const TFEntry* second = root->FirstEntry->Next;
        EXPECT_EQ(second->LongName, "upper.txt");
        EXPECT_EQ(second->Size, replace ? 17 : 5) << "the same name again is the only replacement";
        EXPECT_EQ(root->FirstEntry->Size, 5) << "a case twin never replaces";
        if (replace)
            EXPECT_TRUE(burner.SkippedFiles().empty());
        else
            ASSERT_EQ(burner.SkippedFiles().size(), 1u);

        // In Joliet the first name stands and each case twin gets "~n" before its extension while
        // keeping its own case; both renames are listed.
        burner.NameJolietTree();
        std::vector<std::u16string> joliet;
        for (const TFEntry* e = root->FirstEntry; e; e = e->Next)
            joliet.push_back(JolietIdentifier(*e));
        EXPECT_EQ(joliet, (std::vector<std::u16string>{u"UPPER.TXT", u"upper~1.txt", u"Upper~2.Txt"}));
        std::vector<std::string> listed;
        for (const TRenamedEntry& r : burner.RenamedEntries())
            listed.push_back(RenamedText(r));
        const std::string why = " (another entry's name differs only by case)";
        EXPECT_EQ(listed, (std::vector<std::string>{"renamed /upper.txt -> /upper~1.txt" + why,
                                                    "renamed /Upper.Txt -> /Upper~2.Txt" + why}));
    }
}

// A name read from a primary tree has lost its case: a new file that differs from it only by case
// is that file again (refreshed with ReplaceFile, else left out). A name that kept its case, as a
// Joliet import's does, gets its case twin beside it.
TEST_F(ImageTreeTest, ANameThatLostItsCaseMatchesAnyCase) {
    // Each of four combinations adds the same source twice: a caseless entry (primary) or one that
    // kept its case (Joliet), each with and without ReplaceFile.
    const std::string notes = tmp.write("notes.txt", "new notes");
    for (bool caseless : {true, false})
        for (bool replace : {false, true}) {
            SCOPED_TRACE(std::string(caseless ? "primary" : "Joliet") + (replace ? ", ReplaceFile" : ""));
            burner.ClearImage(65535, 8191);
            burner.ReplaceFile = replace;
            TDEntry* root = burner.FindDirectory("\\");
            TSearchRec old;
            old.Name = "NOTES.TXT";
            old.Size = 10;
            old.CaselessName = caseless;
            // The old entry has no source file, like one read from a disc, and carries
            // ImportedFlag 1 until a new source replaces it.
            ASSERT_TRUE(burner.InsertEntry(root, old, "", 0, 50));
            ASSERT_EQ(burner.AddFile("\\", notes, false), 1);
            ASSERT_EQ(burner.AddFile("\\", notes, false), 1); // the exact name again
            const TFEntry* first = root->FirstEntry;
            // With its case kept, "notes.txt" is a twin beside "NOTES.TXT" with short name
            // NOTES~1.TXT. The second add is the exact name again, so both modes end with two
            // entries.
            if (!caseless) {
                EXPECT_EQ(burner.FileCount(), 2);
                EXPECT_EQ(first->ImportedFlag, 1);
                EXPECT_EQ(ShortNames(root), (std::vector<std::string>{"NOTES.TXT", "NOTES~1.TXT"}));
                continue;
            }
            // Caseless: both adds hit the old entry. With ReplaceFile it takes the new source and
            // long name but keeps its short name; without it, each add is skipped, two in all.
            EXPECT_EQ(burner.FileCount(), 1);
            EXPECT_EQ(first->ImportedFlag, replace ? 0 : 1);
            EXPECT_EQ(first->SourceFile, replace ? notes : "");
            EXPECT_EQ(first->LongName, replace ? "notes.txt" : "NOTES.TXT");
            EXPECT_EQ(first->ShortName, "NOTES.TXT");
            EXPECT_EQ(burner.SkippedFiles().size(), replace ? 0u : 2u);
        }
}

TEST_F(ImageTreeTest, AFileNeverReplacesAFolderOfTheSameName) {
    // Even with ReplaceFile on, a file named like a folder is skipped, and the folder's record
    // still points at the folder.
    burner.ReplaceFile = true;
    TDEntry* sub = burner.CreateDirectory("\\", "data.bin");
    burner.AddFile("\\data.bin", tmp.write("inner", "x"), false);
    EXPECT_EQ(burner.AddFile("\\", tmp.write("data.bin", "y"), false), 1);
    EXPECT_EQ(sub->Self->Directory, sub);
    EXPECT_EQ(sub->Self->Attr, faDirectory);
    ASSERT_EQ(burner.SkippedFiles().size(), 1u);
    EXPECT_EQ(burner.SkippedFiles()[0].Reason, TSkipReason::FolderOfThatName);
}

// AddFile returns 0 for a destination folder that does not exist, with one type-4 message, and -1
// for a missing source. It returns 1 otherwise, including for skipped non-regular files such as a
// folder or a named pipe. Each case adds one SkippedFiles entry naming its source.
TEST_F(ImageTreeTest, AddFileResultsAndTheSkippedList) {
    tmp.mkdir("folder");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    const std::string ok = tmp.write("ok.txt", "fine");
    const struct {
        std::string destination, source;
        int result;
        TSkipReason reason;
    } cases[] = {
        {"\\NO\\SUCH", ok, 0, TSkipReason::InvalidDestination},
        {"\\", tmp / "missing.txt", -1, TSkipReason::SourceNotFound},
        {"\\", tmp / "folder", 1, TSkipReason::NotARegularFile},
        {"\\", tmp / "pipe", 1, TSkipReason::NotARegularFile},
    };
    for (const auto& c : cases) {
        lines.clear();
        const std::size_t before = burner.SkippedFiles().size();
        EXPECT_EQ(burner.AddFile(c.destination, c.source, false), c.result) << c.source;
        ASSERT_EQ(burner.SkippedFiles().size(), before + 1) << c.source;
        EXPECT_EQ(burner.SkippedFiles().back().Reason, c.reason) << c.source;
        EXPECT_EQ(burner.SkippedFiles().back().SourceFile, c.source);
        if (c.result == 0) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, "INVALID DESTINATION PATH");
            EXPECT_EQ(lines[0].type, 4);
        }
    }
    // No case added an entry; the valid file added afterwards does.
    EXPECT_EQ(burner.FileCount(), 0);
    EXPECT_EQ(burner.AddFile("\\", ok, false), 1);
    EXPECT_EQ(burner.FileCount(), 1);
}

TEST_F(ImageTreeTest, LargeFilesKeepTheirWholeSizeInSectionsAndOnlyAbsurdOnesAreRefused) {
    // The size, and the sections of at most MaxSectionBytes (whole sectors) it takes.
    const struct {
        const char* name;
        std::int64_t size;
        std::size_t sections;
    } files[] = {
        {"one.bin", MaxSectionBytes, 1}, {"over.bin", MaxSectionBytes + 1, 2},
        {"edge.bin", 0xFFFFFFFFLL, 2},   {"four.bin", 0x100000000LL, 2},
        {"five.bin", 5LL << 30, 2},      {"nine.bin", 2 * MaxSectionBytes + 1, 3},
    };
    // truncate gives each file its size without writing any data.
    for (const auto& f : files) {
        ASSERT_EQ(::truncate(tmp.write(f.name, "").c_str(), f.size), 0);
        EXPECT_EQ(burner.AddFile("\\", tmp / f.name, false), 1);
    }
    const std::string absurd = tmp / "absurd.bin";
    ASSERT_EQ(::truncate(tmp.write("absurd.bin", "").c_str(), MaxFileBytes), 0);
    // A file of MaxFileBytes is refused as TooLarge, and AddFile still returns 1.
    EXPECT_EQ(burner.AddFile("\\", absurd, false), 1);
    ASSERT_EQ(burner.SkippedFiles().size(), 1u);
    EXPECT_EQ(burner.SkippedFiles()[0].SourceFile, absurd);
    EXPECT_EQ(burner.SkippedFiles()[0].Reason, TSkipReason::TooLarge);

    // After layout, the files lie back to back from FirstFileSector in the order they were added.
    burner.PrepareImage(true);
    std::int64_t next = burner.FirstFileSector;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const TFEntry* e = burner.FindDirectory("\\")->ByName.at(f.name);
        EXPECT_EQ(e->Size, f.size);
        const std::vector<TFileSection> sections = burner.SectionsOf(*e);
        ASSERT_EQ(sections.size(), f.sections);
        std::int64_t total = 0;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i].Extent, next) << i;
            if (i + 1 < sections.size()) {
                EXPECT_EQ(sections[i].Size, MaxSectionBytes) << i;
            }
            // Full sections hold whole sectors, so only the last can end part-way, and its partial
            // sector is counted once after the loop. For over.bin, the 1-byte second section adds
            // 0 here and 1 below.
            next += sections[i].Size / 2048;
            total += sections[i].Size;
        }
        next += sections.back().Size % 2048 ? 1 : 0;
        EXPECT_EQ(total, f.size);
    }
    // EndSector is the first sector after the last file's data.
    EXPECT_EQ(burner.EndSector, next);
}

TEST_F(ImageTreeTest, AddFileHandlerMayRenameRedateAndSkip) {
    // The handler renames and redates every file and skips any path that holds "drop". The short
    // name it sets in lower case is stored uppercased, and the date is kept as given.
    burner.OnAddFile = [](void*, const std::string& path, std::string& longName, std::string& shortName,
                          TDateTime& date, std::int32_t, std::int64_t size, bool& skip) {
        EXPECT_EQ(size, 3);
        if (path.find("drop") != std::string::npos)
            skip = true;
        longName = "renamed.txt";
        shortName = "renamed.txt";
        date = 40000.5;
    };
    EXPECT_EQ(burner.AddFile("\\", tmp.write("keep.txt", "abc"), false), 1);
    EXPECT_EQ(burner.AddFile("\\", tmp.write("drop.txt", "abc"), false), 1);
    const TFEntry* e = burner.FindDirectory("\\")->FirstEntry;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->LongName, "renamed.txt");
    EXPECT_EQ(e->ShortName, "RENAMED.TXT");
    EXPECT_EQ(e->Date, 40000.5);
    // Only keep.txt is in the tree, and drop.txt counts as SkippedByHandler, not as a duplicate of
    // the same new name.
    EXPECT_EQ(e->Next, nullptr);
    ASSERT_EQ(burner.SkippedFiles().size(), 1u);
    EXPECT_EQ(burner.SkippedFiles()[0].Reason, TSkipReason::SkippedByHandler);
}

// A folder's path keeps its names' case; a path in another case still finds it when no folder has
// that path exactly.
TEST_F(ImageTreeTest, DirectoriesAreFoundByTheirPathsInAnyCase) {
    // Separators around the name are dropped, so "\Photos\" makes a folder "Photos".
    TDEntry* photos = burner.CreateDirectory("\\", "\\Photos\\");
    ASSERT_NE(photos, nullptr);
    EXPECT_EQ(photos->Path, "\\Photos");
    // The parent is found in any case, but the new path is built from the stored names.
    TDEntry* year = burner.CreateDirectory("\\photos", "2008");
    EXPECT_EQ(year->Path, "\\Photos\\2008");
    EXPECT_EQ(burner.CreateDirectory("\\PHOTOS\\", "2008"), year);
    // Each folder also counts as a file entry: its record in its parent.
    EXPECT_EQ(burner.DirectoryCount(), 2);
    EXPECT_EQ(burner.FileCount(), 2);
    EXPECT_EQ(burner.FindDirectory("\\Photos\\2008\\"), year);
    // FindDirectory takes paths with or without leading and trailing backslashes, and "" is the
    // root.
    EXPECT_EQ(burner.FindDirectory("Photos\\2008"), year);
    EXPECT_EQ(burner.FindDirectory(""), burner.FindDirectory("\\"));
    EXPECT_EQ(burner.FindDirectory("\\PHOTOS\\2009"), nullptr);

    EXPECT_EQ(burner.CreateDirectory("\\nowhere", "x"), nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "INVALID DESTINATION PATH");
    EXPECT_EQ(burner.CreateDirectory("\\", ""), nullptr);

    // ForceDirectory makes each missing level, here a, b and c, and returns the existing folder
    // when the exact path is already there.
    TDEntry* deep = burner.ForceDirectory("\\a\\b\\c\\");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->Path, "\\a\\b\\c");
    EXPECT_EQ(deep->Parent->Path, "\\a\\b");
    EXPECT_EQ(burner.ForceDirectory("a\\b"), deep->Parent);
    TDEntry* music = burner.ForceDirectory("Music");
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music, burner.FindDirectory("\\MUSIC"));
    // Photos, Photos\2008, a, a\b, a\b\c and Music.
    EXPECT_EQ(burner.DirectoryCount(), 6);
    // Made by name, a folder in another case is a folder of its own.
    TDEntry* twin = burner.ForceDirectory("A\\B");
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin, deep->Parent);
    EXPECT_EQ(twin->Path, "\\A\\B");
    // A and A\B are both new, which makes 8.
    EXPECT_EQ(burner.DirectoryCount(), 8);
}

TEST_F(ImageTreeTest, ABackslashInAFolderNameIsPartOfTheNameNotAPathStep) {
    TDEntry* odd = burner.CreateDirectory("\\", "a\\b");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->LongName, "a\\b");
    // PathComponent turns the name into a single path step that FindDirectory, CreateDirectory,
    // ForceDirectory and AddFile all accept.
    const std::string oddPath = "\\" + PathComponent("a\\b");
    EXPECT_EQ(burner.FindDirectory(oddPath), odd);
    EXPECT_EQ(burner.FindDirectory("\\a\\b"), nullptr); // no folder "b" inside a folder "a"
    TDEntry* inner = burner.CreateDirectory(oddPath, "c");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->Parent, odd);
    EXPECT_EQ(burner.ForceDirectory(oddPath + "\\c"), inner);
    EXPECT_EQ(burner.AddFile(oddPath + "\\c", tmp.write("f.txt", "x"), false), 1);
    EXPECT_EQ(inner->FirstEntry->LongName, "f.txt");
    // On the disc the "\\" is a "_" like any character Joliet cannot hold, kept apart from a real "a_b".
    TDEntry* plain = burner.CreateDirectory("\\", "a_b");
    ASSERT_NE(plain, odd);
    // Joliet gives the plain "a_b" to the real name and "~1" to the converted one, while in the
    // primary tree the folder made first keeps A_B.
    burner.NameJolietTree();
    EXPECT_EQ(JolietIdentifier(*plain), u"a_b");
    EXPECT_EQ(JolietIdentifier(*odd), u"a_b~1");
    EXPECT_EQ(odd->ShortName, "A_B");
    EXPECT_EQ(plain->ShortName, "A_B~1");
}

// Linux keeps "Docs" and "docs" apart, and so does the image: each folder gets an identifier of its
// own in the primary and the Joliet tree. Only a folder read from a disc's primary tree, whose name
// lost its case there, takes in a folder of its name in any case.
TEST_F(ImageTreeTest, FoldersThatDifferOnlyByCaseStayApartAndAreListed) {
    // Three folders whose names differ only by case, each with its own short name; CreateDirectory
    // with the exact name again returns the existing one.
    TDEntry* docs = burner.CreateDirectory("\\", "Docs");
    TDEntry* lower = burner.CreateDirectory("\\", "docs");
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(lower, docs);
    EXPECT_EQ(burner.CreateDirectory("\\", "Docs"), docs); // the same name again is the same folder
    TDEntry* upper = burner.ForceDirectory("DOCS");
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, docs);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(std::set<std::string>({docs->ShortName, lower->ShortName, upper->ShortName}).size(), 3u);
    TDEntry* read = burner.CreateDirectory("\\", "PICS");
    ASSERT_NE(read, nullptr);
    // Setting CaselessName by hand marks PICS as read from a primary tree, so later "Pics" and
    // "pics" return it instead of making new folders, and each merge is listed.
    read->CaselessName = true;
    EXPECT_EQ(burner.CreateDirectory("\\", "Pics"), read);
    EXPECT_EQ(burner.ForceDirectory("pics"), read);
    burner.NameJolietTree();
    std::vector<std::string> listed;
    for (const TRenamedEntry& r : burner.RenamedEntries())
        listed.push_back(RenamedText(r));
    const std::string why = " (another entry's name differs only by case)";
    // The list holds the two merges and the two renamed twins, docs as ~1 and DOCS as ~2, in
    // creation order.
    EXPECT_EQ(listed,
              (std::vector<std::string>{"merged folder /Pics into /PICS", "merged folder /pics into /PICS",
                                        "renamed /docs -> /docs~1" + why, "renamed /DOCS -> /DOCS~2" + why}));
    // Naming again (layout does) lists each once.
    burner.NameJolietTree();
    EXPECT_EQ(burner.RenamedEntries().size(), 4u);
}

// The Joliet tree keeps deep folders where they are, so a path in it can grow longer than the
// 240 bytes Joliet allows (two bytes a character and a separator); such an entry is listed once,
// at the top of its branch, with its length.
TEST_F(ImageTreeTest, JolietPathsLongerThanJolietAllowsAreListed) {
    const std::string top(100, 'a'); // 200 bytes
    const struct {
        std::string folder; // below the top ("" for the top itself)
        std::string file;   // added there, "" for none
    } entries[] = {
        {"", std::string(15, 'c') + ".txt"},         // 200 + 2 + 38 = 240: allowed
        {"", std::string(16, 'd') + ".txt"},         // 242
        {std::string(30, 'e'), ""},                  // 262: a folder
        {std::string(30, 'e') + "\\inner", "f.txt"}, // below it: not listed again
    };
    for (const auto& e : entries) {
        TDEntry* dir = burner.ForceDirectory(top + (e.folder.empty() ? "" : "\\" + e.folder));
        ASSERT_NE(dir, nullptr);
        if (!e.file.empty()) {
            ASSERT_EQ(burner.AddFile(dir->Path, tmp.write(e.file, "x"), false), 1);
        }
    }
    // Only entries over 240 bytes are listed: the 20-character file at 242 and the 30-character
    // folder at 262, but not the file inside that folder, whose path is longer still.
    burner.NameJolietTree();
    EXPECT_EQ(burner.LongJolietPaths(), (std::vector<std::pair<std::string, std::size_t>>{
                                            {"/" + top + "/" + std::string(16, 'd') + ".txt", 242},
                                            {"/" + top + "/" + std::string(30, 'e'), 262}}));
    EXPECT_EQ(LongJolietPathText("/a/b", 242, true),
              "Joliet path too long /a/b: 242 bytes (Joliet allows 240); Windows may not open it or what it "
              "holds, Linux reads it through Rock Ridge");
    // Naming again (layout does) lists each once.
    burner.NameJolietTree();
    EXPECT_EQ(burner.LongJolietPaths().size(), 2u);
}

TEST_F(ImageTreeTest, KeepSourcePathRecreatesTheSourceFolders) {
    const std::string file = tmp.write("keep/me/file.txt", "x");
    // With keepSourcePath true the destination is ignored, and the file's own folders are rebuilt
    // in the image with "/" turned into "\".
    ASSERT_EQ(burner.AddFile("\\ignored", file, true), 1);
    std::string imageDir = tmp / "keep/me";
    std::replace(imageDir.begin(), imageDir.end(), '/', '\\');
    TDEntry* dir = burner.FindDirectory(imageDir);
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(dir->FirstEntry, nullptr);
    EXPECT_EQ(dir->FirstEntry->LongName, "file.txt");
}

TEST_F(ImageTreeTest, LimitsRefuseTheEntryWithTheirTexts) {
    // At most 4 files and 3 directories, the root counting as one of the 3, so the third new
    // folder is refused with one type-3 message.
    burner.ClearImage(4, 3);
    EXPECT_NE(burner.CreateDirectory("\\", "one"), nullptr);
    EXPECT_NE(burner.CreateDirectory("\\", "two"), nullptr);
    EXPECT_EQ(burner.CreateDirectory("\\", "three"), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, ">>> MAXIMUM DIRECTORIES CAN BE 3");
    EXPECT_EQ(lines[0].type, 3);
    EXPECT_EQ(burner.DirectoryCount(), 2);

    lines.clear();
    // The two folders already count as file entries, so f1 and f2 reach 4. f3 is refused with one
    // message and a FileLimit skip, and AddFile still returns 1.
    EXPECT_EQ(burner.AddFile("\\", tmp.write("f1", "x"), false), 1);
    EXPECT_EQ(burner.AddFile("\\", tmp.write("f2", "x"), false), 1);
    EXPECT_EQ(burner.AddFile("\\", tmp.write("f3", "x"), false), 1);
    EXPECT_EQ(burner.FileCount(), 4);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "MAXIMUM FILES CAN BE 4");
    EXPECT_EQ(lines[0].type, 3);
    ASSERT_EQ(burner.SkippedFiles().size(), 1u);
    EXPECT_EQ(burner.SkippedFiles()[0].Reason, TSkipReason::FileLimit);
    // The tree stays consistent: the refused entries are linked nowhere.
    int listed = 0;
    for (const TFEntry* e = burner.FindDirectory("")->FirstEntry; e; e = e->Next)
        ++listed;
    EXPECT_EQ(listed, 4);
}

TEST_F(ImageTreeTest, TheDirectoryLimitOfTheApplicationIsEightThousandOneHundredNinetyOne) {
    // The root and 8190 folders reach the limit of 8191, so the next folder is refused.
    for (int i = 0; i < 8190; ++i)
        ASSERT_NE(burner.CreateDirectory("\\", "d" + std::to_string(i)), nullptr) << i;
    EXPECT_EQ(burner.CreateDirectory("\\", "last straw"), nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, ">>> MAXIMUM DIRECTORIES CAN BE 8191");
    EXPECT_EQ(burner.DirectoryCount(), 8190);
    EXPECT_EQ(burner.FileCount(), 8190);
}

TEST_F(ImageTreeTest, PathTableOrderIsBreadthFirstWithSiblingsByShortName) {
    const struct {
        const char* parent;
        const char* name;
    } created[] = {{"\\", "B"},   {"\\", "A"},     {"\\A", "C"}, {"\\B", "D"},
                   {"\\A", "b2"}, {"\\A\\C", "Z"}, {"\\", "_x"}};
    for (const auto& c : created)
        ASSERT_NE(burner.CreateDirectory(c.parent, c.name), nullptr);
    burner.SortPathTable();
    burner.ComputeDirectoryExtents();
    std::vector<std::string> paths;
    for (const TDEntry* d : TZelBurner::ISODirOrder())
        paths.push_back(d->Path);
    // Level by level, with siblings in byte order of their short names: "_X" follows "A" and "B"
    // because "_" sorts after capital letters, and "B2" comes before "C".
    const std::vector<std::string> expected = {"\\",      "\\A",    "\\B",    "\\_x",
                                               "\\A\\b2", "\\A\\C", "\\B\\D", "\\A\\C\\Z"};
    EXPECT_EQ(paths, expected);
    // Number is the 1-based position in that order.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(TZelBurner::ISODirOrder()[i]->Number, static_cast<int>(i + 1));
    // The Joliet tables go by the Joliet names, where "C" sorts before "b2".
    paths.clear();
    for (const TDEntry* d : TZelBurner::JolietDirOrder())
        paths.push_back(d->Path);
    EXPECT_EQ(paths, (std::vector<std::string>{"\\", "\\A", "\\B", "\\_x", "\\A\\C", "\\A\\b2", "\\B\\D",
                                               "\\A\\C\\Z"}));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(TZelBurner::JolietDirOrder()[i]->JolietNumber, static_cast<int>(i + 1));
    // Extents stay in creation order: root, B, A, A\C, B\D, ...
    std::vector<int> sectors;
    // ISOSector follows creation order: root 0, B 1, A 2, A\C 3, B\D 4, A\b2 5, A\C\Z 6, _x 7.
    for (const TDEntry* d : TZelBurner::DirTable())
        sectors.push_back(d->ISOSector);
    EXPECT_EQ(sectors, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(burner.FindDirectory("\\A")->Self->Extent, 2);
    EXPECT_EQ(burner.FindDirectory("\\A")->Self->Size, 2048);
}

TEST_F(ImageTreeTest, DirectoryExtentsGrowBySectorAndNoRecordCrossesABoundary) {
    burner.RockRidge = false; // the record sizes below are those without System Use entries
    TDEntry* root = burner.FindDirectory("");
    // An empty root holds only its "." and ".." records and still takes a whole sector in both
    // trees.
    burner.ComputeDirectoryExtents();
    EXPECT_EQ(root->ISOSize, 2048);
    EXPECT_EQ(root->JolietSize, 2048);
    // "ABCDEFGH.TXT;1" takes 48 bytes, "A.;1" 38: 27 and 18 of them fill 1980 bytes exactly.
    for (int i = 0; i < 27; ++i)
        Insert(root,
               "F" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(100000 + i) + ".TXT");
    // Each file name, "F" plus a letter, six digits and ".TXT", has 12 characters, or 14 with
    // ";1", which is even: 33 + 14 + 1 = 48 bytes. Those 1980 bytes plus the two 34-byte "." and
    // ".." records make exactly 2048.
    for (int i = 0; i < 18; ++i)
        Insert(root, std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(burner.DirectoryExtentSize(*root, false), 2048);
    // One more 38-byte record overflows into a second sector.
    Insert(root, "Z");
    EXPECT_EQ(burner.DirectoryExtentSize(*root, false), 4096);
    // Joliet: 33 + 2 x (name + ";1") + 1 bytes per record; 19 records of 10-character names take
    // 19 x 58 = 1102 bytes, plus 27 x 58 = 1566: over one sector.
    EXPECT_EQ(burner.DirectoryExtentSize(*root, true), 4096);
    // A record that does not fit starts the next sector: 44 records of 46 bytes leave 4 bytes free.
    burner.ClearImage(65535, 8191);
    burner.RockRidge = false;
    root = burner.FindDirectory("");
    // Each folder record takes 33 + 13 bytes with no pad byte, since 13 is odd: 46.
    for (int i = 0; i < 43; ++i)
        burner.CreateDirectory("\\", "DIRECTORY" + std::to_string(1000 + i));
    EXPECT_EQ(burner.DirectoryExtentSize(*root, false), 2048);
    // The 44th folder record does not fit the first sector and starts the second, doubling the
    // extent.
    burner.CreateDirectory("\\", "DIRECTORY2000");
    EXPECT_EQ(burner.DirectoryExtentSize(*root, false), 4096);
}

TEST_F(ImageTreeTest, FileExtentsSkipEmptyFilesAndFolders) {
    TDEntry* root = burner.FindDirectory("");
    const std::int64_t sizes[] = {0, 5000, 0, 2048, 1};
    std::vector<TFEntry*> files;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        files.push_back(Insert(root, "f" + std::to_string(i), sizes[i]));
        if (i == 2)
            burner.CreateDirectory("\\", "sub");
    }
    // Only files with data take sectors, counted from 0: f1's 5000 bytes take sectors 0-2, f3
    // sector 3 and f4 sector 4, so 5 are used. The empty files keep extent 0, the folder adds
    // nothing, and the Joliet extents match.
    EXPECT_EQ(burner.AssignFileExtents(), 5);
    const int expected[] = {0, 0, 0, 3, 4};
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i]->Extent, expected[i]) << i;
        EXPECT_EQ(files[i]->JolietExtent, expected[i]);
    }
}

TEST_F(ImageTreeTest, OverlongJolietNamesAreCutUniquelyKeepingTheExtension) {
    TDEntry* root = burner.FindDirectory("");
    const std::string stem(120, 'x');
    // Both names have 125 characters, past JolietMaxName and identical in their first 120.
    TFEntry* a = Insert(root, stem + "a.txt");
    TFEntry* b = Insert(root, stem + "b.txt");
    ASSERT_TRUE(a && b);
    // The cut names keep ".txt" at the end, differ from each other and leave LongName whole.
    // Folders are cut the same way, and a folder's record in its parent carries the same
    // identifier.
    burner.NameJolietTree();
    const std::u16string ja = JolietIdentifier(*a), jb = JolietIdentifier(*b);
    EXPECT_EQ(ja.size(), JolietMaxName);
    EXPECT_EQ(jb.size(), JolietMaxName);
    EXPECT_NE(ja, jb);
    EXPECT_EQ(ja.substr(ja.size() - 4), u".txt");
    EXPECT_EQ(a->LongName, stem + "a.txt");
    TDEntry* d1 = burner.CreateDirectory("\\", std::string(110, 'd') + "1");
    TDEntry* d2 = burner.CreateDirectory("\\", std::string(110, 'd') + "2");
    burner.NameJolietTree();
    EXPECT_EQ(JolietIdentifier(*d1).size(), JolietMaxName);
    EXPECT_NE(JolietIdentifier(*d1), JolietIdentifier(*d2));
    EXPECT_EQ(JolietIdentifier(*d1), JolietIdentifier(*d1->Self));
    // Characters outside the BMP cannot be written in UCS-2.
    EXPECT_EQ(Utf16FromUtf8("a\xF0\x9F\x98\x80"
                            "b"),
              u"a_b");
}

} // namespace

namespace {

// Names in list lines: unchanged when they print as they stand; else quoted with C escapes, so that
// no name breaks its line, drives the terminal or passes for a quoted one.
TEST(QuotedName, OnlyNamesThatWouldNotPrintAsTheyStandAreQuoted) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"/docs/plain name.txt", "/docs/plain name.txt"},
        {"\\PHOTOS\\2008", "\\PHOTOS\\2008"},                             // separators alone need no quotes
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, // UTF-8 prints as it is
        {"", "\"\""},                                                     // no name at all
        {"\"quoted\"", "\"\\\"quoted\\\"\""},                             // would pass for a quoted name
        {"a\nb", "\"a\\nb\""},
        {"tab\there\r", "\"tab\\there\\r\""},
        {"\x1b[2J", "\"\\033[2J\""},
        {"del\x7f", "\"del\\177\""},
        {"back\\slash\n", "\"back\\\\slash\\n\""},
        {"c1 \xC2\x85", "\"c1 \\u0085\""},     // NEXT LINE
        {"ls \xE2\x80\xA8", "\"ls \\u2028\""}, // LINE SEPARATOR
        {"\xFF.bin", "\"\\377.bin\""},         // not UTF-8
        {"\xC0\xAF", "\"\\300\\257\""},        // an overlong "/"
        {"\xED\xA0\x80", "\"\\uD800\""},       // half of a surrogate pair
    };
    // Each name must come out exactly as shown: printable UTF-8 and separators pass unchanged,
    // while anything quoted has its quotes, backslashes, control bytes and invalid UTF-8 escaped.
    for (const auto& c : cases)
        EXPECT_EQ(QuotedName(c.name), c.shown) << c.name;
}

} // namespace
