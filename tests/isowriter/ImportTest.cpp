// Multisession import: trees written by other programs and by Vemor come back into the image with
// their old sectors; sessions are found through the session information; names and records from
// a hostile disc leave no odd entries behind.

#include "isowriter/Import.h"

#include "FakeSessionDisc.h"
#include "TestFiles.h"
#include "drive/Const.h"
#include "isowriter/CDBC.h"
#include "tests/Tools.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace vemor;
using namespace vemor::test;
namespace fs = std::filesystem;

namespace {

// The bound on a run's address space, so that an allocation without end ends the run; an
// AddressSanitizer build reserves more address space than any bound for its shadow memory, and
// relies on the timeout alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* MemoryBound = "";
#else
constexpr const char* MemoryBound = "ulimit -v 1000000; ";
#endif

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    const std::string s = ReadFile(path);
    return {s.begin(), s.end()};
}

// The image paths of every file entry below `dir` ("\DIR\NAME." form of long names), with the entry.
void FilesOf(const TDEntry* dir, const std::string& prefix, std::map<std::string, const TFEntry*>& out) {
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        if (e->Directory)
            FilesOf(e->Directory, prefix + e->LongName + "\\", out);
        else
            out[prefix + e->LongName] = e;
    }
}

std::map<std::string, const TFEntry*> ImportedFiles() {
    std::map<std::string, const TFEntry*> out;
    FilesOf(TZelBurner::DirTable()[0], "\\", out);
    return out;
}

// The bytes an imported entry names on the disc.
std::string DataAt(const std::vector<std::uint8_t>& image, const TFEntry& e) {
    const std::size_t at = static_cast<std::size_t>(e.Extent) * 2048;
    if (at + static_cast<std::size_t>(e.Size) > image.size())
        return "<outside the image>";
    return std::string(image.begin() + static_cast<std::ptrdiff_t>(at),
                       image.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(e.Size)));
}

// A burner whose drive reports an appendable CD at a given address, so that a second session is
// laid out behind the first one and written to a file.
class AppendingBurner : public TZelBurner {
public:
    std::int32_t nextWritable = 0;
    bool ReadNextWritableAddress() override {
        StartAddress = nextWritable;
        return true;
    }
    int LayoutMediaType() override { return 2; }
};

// The source tree of the image tests: long names, a nested folder, an empty file; every file's
// content is unique, so that content tells which file an extent holds.
struct SourceTree {
    TempDir dir;
    std::map<std::string, std::string> files; // relative path -> content
    SourceTree() {
        Add("Holiday photo 1.jpg", Random(5000, 1));
        Add("Holiday photo 2.jpg", Random(7000, 2));
        Add("readme.txt", "read me");
        Add("Music/Track one.mp3", Random(70000, 3));
        Add("Music/Live/encore.wav", Random(3000, 4));
        Add("empty.dat", "");
    }
    void Add(const std::string& rel, const std::string& content) {
        dir.write(rel, content);
        files[rel] = content;
    }
};

} // namespace

// ---- trees from images ----

struct ImageMaker {
    const char* name;
    const char* command; // %s: output, then source folder
    bool longNames;      // a Joliet tree or Rock Ridge entries give the names in full
};

void PrintTo(const ImageMaker& m, std::ostream* os) {
    *os << m.name;
}

class ImportFromImage : public ::testing::TestWithParam<ImageMaker> {};

TEST_P(ImportFromImage, OldFilesKeepTheirSectorsAndData) {
    const ImageMaker& maker = GetParam();
    const std::string tool = std::string(maker.command).substr(0, std::string(maker.command).find(' '));
    ASSERT_TRUE(Installed(tool));
    SourceTree src;
    TempDir out;
    const std::string iso = out / "old.iso";
    char command[1024];
    std::snprintf(command, sizeof command, maker.command, Q(iso).c_str(), Q(src.dir.path()).c_str());
    ASSERT_EQ(Shell(command).status, 0) << command;

    FakeSessionDisc disc;
    disc.sectors = ReadBytes(iso);
    disc.tracks = {{1, 1, 0}};
    TZelBurner zel;
    std::vector<std::string> debug;
    zel.OnDebugMessage = [&](void*, const std::string& m, std::uint8_t) { debug.push_back(m); };
    int addFileEvents = 0;
    zel.OnAddFile = [&](void*, const std::string& fullPath, std::string&, std::string&, TDateTime&,
                        std::int32_t, std::int64_t, bool&) {
        EXPECT_EQ(fullPath, "");
        ++addFileEvents;
    };
    ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
    EXPECT_EQ(debug, std::vector<std::string>{">>> IMPORTING SESSION # 1"});
    EXPECT_TRUE(zel.SkippedFiles().empty());

    const auto imported = ImportedFiles();
    ASSERT_EQ(imported.size(), src.files.size());
    EXPECT_EQ(addFileEvents, static_cast<int>(src.files.size()));
    std::set<std::string> contentsFound;
    for (const auto& [path, e] : imported) {
        SCOPED_TRACE(path);
        EXPECT_EQ(e->SourceFile, "");
        if (e->Size == 0) {
            EXPECT_EQ(e->ImportedFlag, 0); // written again as a new empty file
            contentsFound.insert("");
            continue;
        }
        EXPECT_EQ(e->ImportedFlag, 1);
        EXPECT_EQ(e->JolietExtent, e->Extent);
        contentsFound.insert(DataAt(disc.sectors, *e));
    }
    std::set<std::string> contents;
    for (const auto& [rel, content] : src.files)
        contents.insert(content);
    EXPECT_EQ(contentsFound, contents);

    if (maker.longNames) {
        // The long names come back, each file with its own content.
        for (const auto& [rel, content] : src.files) {
            std::string path = "\\" + rel;
            std::replace(path.begin(), path.end(), '/', '\\');
            ASSERT_TRUE(imported.count(path)) << path;
            if (!content.empty()) {
                EXPECT_EQ(DataAt(disc.sectors, *imported.at(path)), content) << path;
            }
        }
        EXPECT_NE(zel.FindDirectory("\\Music\\Live"), nullptr);
    } else {
        // A primary tree gives 8.3 names only.
        for (const auto& [path, e] : imported)
            EXPECT_LE(e->LongName.size(), 12u) << path;
        EXPECT_NE(zel.FindDirectory("\\MUSIC\\LIVE"), nullptr);
    }
    // Unique short names in every folder: readers of the primary tree see every file.
    for (const TDEntry* d : TZelBurner::DirTable()) {
        std::set<std::string> shortNames;
        for (const TFEntry* e = d->FirstEntry; e; e = e->Next)
            EXPECT_TRUE(shortNames.insert(e->ShortName).second) << d->Path << " " << e->ShortName;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImportFromImage,
    ::testing::Values(ImageMaker{"xorriso_joliet_rr", "xorriso -as mkisofs -J -R -o %s %s", true},
                      ImageMaker{"genisoimage_joliet_rr", "genisoimage -J -R -o %s %s", true},
                      ImageMaker{"xorriso_rr_only", "xorriso -as mkisofs -R -o %s %s", true},
                      ImageMaker{"genisoimage_rr_only", "genisoimage -R -o %s %s", true},
                      ImageMaker{"genisoimage_plain", "genisoimage -o %s %s", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A first session written by Vemor, a second laid out behind it with the first one imported: the
// merged disc read by independent readers lists both sessions' files, the old ones at their old
// sectors with their old bytes.
TEST(ImportSession, SecondSessionListsTheOldFilesAtTheirOldSectors) {
    for (const char* tool : {"xorriso", "isoinfo"})
        ASSERT_TRUE(Installed(tool));
    SourceTree src;
    TempDir out;

    auto burn = [&](AppendingBurner& zel, const std::string& file) {
        zel.ISOFileName = file;
        zel.WritePostGap = false;
        zel.IdVolume = "Sessions";
        zel.PrepareImage(false);
        std::string error = "not called";
        zel.OnWriteDone = [&error](void*, const std::string& e) { error = e; };
        ASSERT_TRUE(zel.BurnImage(TWriteTarget::File));
        zel.WaitForBurn();
        ASSERT_EQ(error, "");
    };

    AppendingBurner first;
    first.ClearImage(65535, 8191);
    for (const auto& [rel, content] : src.files) {
        std::string dir = "\\" + fs::path(rel).parent_path().string();
        std::replace(dir.begin(), dir.end(), '/', '\\');
        ASSERT_NE(first.ForceDirectory(dir), nullptr);
        ASSERT_EQ(first.AddFile(dir, src.dir / rel, false), 1);
    }
    burn(first, out / "s1.iso");
    std::vector<std::uint8_t> disc1 = ReadBytes(out / "s1.iso");

    // The session gap of a CD: the next session starts well behind the first one's end.
    const std::int32_t secondStart = static_cast<std::int32_t>(disc1.size() / 2048) + 11400;
    FakeSessionDisc disc;
    disc.sectors = disc1;
    disc.tracks = {{1, 1, 0}};
    AppendingBurner second;
    second.ClearImage(65535, 8191);
    ASSERT_TRUE(second.ImportSession(255, nullptr, disc));
    const std::string newContent = Random(9000, 9);
    src.Add("Music/new song.mp3", newContent);
    ASSERT_EQ(second.AddFile("\\Music", src.dir / "Music/new song.mp3", false), 1);
    second.nextWritable = secondStart;
    burn(second, out / "s2.iso");
    EXPECT_EQ(second.StartAddress, secondStart);

    // The whole disc as a reader sees it: session one, the gap, session two.
    std::vector<std::uint8_t> whole = disc1;
    whole.resize(static_cast<std::size_t>(secondStart) * 2048, 0);
    const std::vector<std::uint8_t> s2 = ReadBytes(out / "s2.iso");
    whole.insert(whole.end(), s2.begin(), s2.end());
    const std::string wholeFile = out / "whole.img";
    {
        std::FILE* f = std::fopen(wholeFile.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(whole.data(), 1, whole.size(), f);
        std::fclose(f);
    }

    // xorriso loads the second session and extracts every file, old and new.
    const std::string extracted = out / "x";
    ASSERT_EQ(Shell("xorriso -indev " + Q(wholeFile) + " -load sbsector " + std::to_string(secondStart) +
                    " -osirrox on -extract / " + Q(extracted))
                  .status,
              0);
    for (const auto& [rel, content] : src.files) {
        std::string name = extracted + "/" + rel;
        if (fs::path(rel).extension().empty() && !fs::exists(name))
            name += ".";
        ASSERT_TRUE(fs::exists(name)) << rel;
        EXPECT_EQ(ReadFile(name), content) << rel;
    }

    // isoinfo sees the merged Joliet tree from the second session, the old file at its old sector.
    std::map<std::string, const TFEntry*> oldFiles;
    FilesOf(TZelBurner::DirTable()[0], "\\", oldFiles);
    const std::string listing = out / "listing.txt";
    ASSERT_EQ(std::system(("isoinfo -J -l -T " + std::to_string(secondStart) + " -i " + Q(wholeFile) + " > " +
                           Q(listing) + " 2>&1")
                              .c_str()),
              0);
    const std::string text = ReadFile(listing);
    EXPECT_NE(text.find("new song.mp3"), std::string::npos) << text;
    EXPECT_NE(text.find("Holiday photo 1.jpg"), std::string::npos) << text;
    const TFEntry* track = oldFiles.at("\\Music\\Track one.mp3");
    EXPECT_LT(track->Extent, secondStart);
    char extent[32];
    std::snprintf(extent, sizeof extent, "[%7d 00]", track->Extent);
    const auto line = text.find("Track one.mp3");
    ASSERT_NE(line, std::string::npos);
    const auto lineStart = text.rfind('\n', line);
    EXPECT_NE(text.substr(lineStart, line - lineStart).find(extent), std::string::npos)
        << text.substr(lineStart, line - lineStart);
}

// ---- where the session starts ----

namespace {

// A small tree at `start`: descriptors at start + 16.., a root holding one file named after it.
void PutSession(FakeSessionDisc& disc, std::int32_t start, const std::string& fileName) {
    const auto s = static_cast<std::uint32_t>(start);
    disc.Put(s + 16, VolumeDescriptor(1, s + 20));
    disc.Put(s + 17, VolumeDescriptor(255, 0));
    disc.Put(s + 20, DirectorySector(s + 20, s + 20, {{Bytes(fileName + ";1"), s + 21, 100, 0, 0}}));
    disc.Put(s + 21, std::vector<std::uint8_t>(2048, 0x5A));
}

} // namespace

TEST(ImportSession, FindsTheSessionThroughTheSessionInformation) {
    // Session 1 holds tracks 1 and 2, session 2 track 3, session 3 track 4: the session number
    // taken as a track number would point into session 1.
    const std::vector<FakeTrack> tracks = {{1, 1, 0}, {2, 1, 5000}, {3, 2, 20000}, {4, 3, 40000}};
    const struct {
        const char* what;
        std::vector<FakeTrack> tracks;
        std::uint8_t session;
        bool fullToc, sessionInfo;
        const char* expected;
    } cases[] = {
        {"last session, several tracks before it",
         {tracks.begin(), tracks.end() - 1},
         255,
         true,
         true,
         "T3.TXT"},
        {"last session from the full TOC", {tracks.begin(), tracks.end() - 1}, 255, true, false, "T3.TXT"},
        {"an earlier session from the full TOC", tracks, 2, true, true, "T3.TXT"},
        {"a session number beyond the last", tracks, 9, true, true, "T4.TXT"},
        {"single-track sessions, only the track TOC",
         {{1, 1, 0}, {2, 2, 20000}},
         255,
         false,
         false,
         "T3.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSessionDisc disc;
        disc.tracks = c.tracks;
        disc.fullToc = c.fullToc;
        disc.sessionInfo = c.sessionInfo;
        PutSession(disc, 0, "T1.TXT");
        PutSession(disc, 5000, "T2.TXT");
        PutSession(disc, 20000, "T3.TXT");
        PutSession(disc, 40000, "T4.TXT");
        TZelBurner zel;
        ASSERT_TRUE(zel.ImportSession(c.session, nullptr, disc));
        const auto files = ImportedFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin()->first, std::string("\\") + c.expected);
    }
}

TEST(ImportSession, TocAnswersGiveTheSessionStart) {
    // Session information (format 1) in LBA form: first track 3 of session 2 at 20000.
    const std::uint8_t info[12] = {0, 10, 1, 2, 0, 0x14, 3, 0, 0, 0, 0x4E, 0x20};
    EXPECT_EQ(LastSessionStart(info, sizeof info), 20000);
    // A reply claiming fewer bytes than a descriptor holds gives nothing.
    const std::uint8_t shortInfo[12] = {0, 2, 1, 2, 0, 0x14, 3, 0, 0, 0, 0x4E, 0x20};
    EXPECT_EQ(LastSessionStart(shortInfo, sizeof shortInfo), std::nullopt);
    // Full TOC: session 2 lists A0 = first track 3, and track 3 at 04:28:50 (LBA 20000).
    std::vector<std::uint8_t> full = {0, 0, 1, 2};
    const std::uint8_t descriptors[][11] = {
        {1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0}, {1, 0x14, 0, 1, 0, 0, 0, 0, 0, 2, 0},
        {2, 0x14, 0, 0xA0, 0, 0, 0, 0, 3, 0, 0}, {2, 0x14, 0, 3, 0, 0, 0, 0, 4, 28, 50},
        {2, 0x54, 0, 3, 0, 0, 0, 0, 9, 9, 9}, // ADR 5: not a track start
    };
    for (const auto& d : descriptors)
        full.insert(full.end(), d, d + 11);
    full[1] = static_cast<std::uint8_t>(full.size() - 2);
    EXPECT_EQ(SessionStartFromFullToc(full.data(), full.size(), 1), 0);
    EXPECT_EQ(SessionStartFromFullToc(full.data(), full.size(), 2), 20000);
    EXPECT_EQ(SessionStartFromFullToc(full.data(), full.size(), 3), std::nullopt);
    // Cut short before track 3's descriptor: not found rather than read past the reply.
    EXPECT_EQ(SessionStartFromFullToc(full.data(), 4 + 3 * 11, 2), std::nullopt);
}

// ---- the outcome in messages ----

TEST(ImportSession, BlankDiscUnreadableTocAndMissingDescriptors) {
    std::vector<std::pair<std::string, int>> debug;
    TZelBurner zel;
    zel.OnDebugMessage = [&](void*, const std::string& m, std::uint8_t t) { debug.emplace_back(m, t); };

    FakeSessionDisc blank;
    EXPECT_FALSE(zel.ImportSession(255, nullptr, blank));
    EXPECT_TRUE(debug.empty());
    EXPECT_TRUE(blank.tocFormatsAsked.empty());

    FakeSessionDisc noToc;
    noToc.tracks = {{1, 1, 0}, {2, 2, 20000}};
    noToc.tocReadable = false;
    EXPECT_FALSE(zel.ImportSession(255, nullptr, noToc));
    EXPECT_EQ(debug, (std::vector<std::pair<std::string, int>>{{">>> IMPORTING SESSION # 2", 1},
                                                               {">>> ERROR IMPORTING SESSION # 2", 4}}));

    debug.clear();
    FakeSessionDisc noIso;
    noIso.tracks = {{1, 1, 0}};
    noIso.Put(40, std::vector<std::uint8_t>(2048, 0));
    noIso.unreadable = {16, 17};
    EXPECT_FALSE(zel.ImportSession(1, nullptr, noIso));
    EXPECT_EQ(debug, (std::vector<std::pair<std::string, int>>{
                         {">>> IMPORTING SESSION # 1", 1},
                         {">>> ERROR IMPORTING SESSION 1 (ISO IMAGE NOT FOUND)", 4}}));
    EXPECT_EQ(zel.FileCount(), 0);
}

// ---- records and names from the disc ----

namespace {

struct HostileDisc {
    FakeSessionDisc disc;
    // Joliet records of the root at 20 or primary ones at 30; a folder at 21 holding one file.
    explicit HostileDisc(bool joliet) {
        const std::uint32_t rootAt = joliet ? 20 : 30;
        disc.tracks = {{1, 1, 0}};
        disc.Put(16, VolumeDescriptor(1, 30));
        disc.Put(17, VolumeDescriptor(joliet ? 2 : 255, 20));
        disc.Put(18, VolumeDescriptor(255, 0));
        auto id = [joliet](const std::string& s) {
            return joliet ? Ucs2(std::u16string(s.begin(), s.end())) : Bytes(s);
        };
        std::vector<RecordSpec> root = {
            {id("a/b.txt"), 100, 10, 0, 0},
            {id("back\\slash.txt"), 101, 10, 0, 0},
            {id("bell\a.txt"), 102, 10, 0, 0},
            {id("..;1"), 103, 10, 0, 0},
            {id(";1"), 104, 10, 0, 0},
            {id("Kept file.txt;1"), 105, 1234, 0, 40}, // with 40 bytes of system-use data
            {id("hidden.txt;1"), 106, 10, 1, 0},
            {id("hidden.txt"), 22, 2048, 2, 0}, // a folder named like the file before it
            {id("empty.txt;1"), 107, 0, 0, 0},
            {id("no extent.txt;1"), 0, 500, 0, 0},
            {id("Loop"), rootAt, 2048, 2, 0}, // back to the root
            {id("Folder"), 21, 2048, 2, 30},  // with system-use data
        };
        if (joliet)
            root.insert(root.begin() + 5, RecordSpec{Ucs2(std::u16string(108, u'x')), 108, 10, 0, 0});
        else
            root.push_back({{'N', 'U', 0, 'L'}, 109, 10, 0, 0});
        disc.Put(rootAt, DirectorySector(rootAt, rootAt, root));
        disc.Put(21, DirectorySector(21, rootAt,
                                     {{id("inner.txt;1"), 110, 20, 0, 12}, {id("Self"), 21, 2048, 2, 0}}));
    }
};

} // namespace

TEST(ImportSession, NamesFromTheDiscNeverMakeOddImagePaths) {
    for (bool joliet : {true, false}) {
        SCOPED_TRACE(joliet ? "Joliet" : "primary");
        HostileDisc hostile(joliet);
        TZelBurner zel;
        std::vector<std::string> debug;
        zel.OnDebugMessage = [&](void*, const std::string& m, std::uint8_t) { debug.push_back(m); };
        ASSERT_TRUE(zel.ImportSession(255, nullptr, hostile.disc));

        const auto files = ImportedFiles();
        std::vector<std::string> names;
        for (const auto& [path, e] : files)
            names.push_back(path);
        // A "\\" is a character of the name, as in a new file's ("back\\slash.txt" in the root).
        EXPECT_EQ(names,
                  (std::vector<std::string>{"\\Folder\\inner.txt", "\\Kept file.txt", "\\back\\slash.txt",
                                            "\\empty.txt", "\\hidden.txt", "\\no extent.txt"}));
        const TFEntry& kept = *files.at("\\Kept file.txt");
        EXPECT_EQ(kept.ImportedFlag, 1);
        EXPECT_EQ(kept.Extent, 105);
        EXPECT_EQ(kept.Size, 1234);
        EXPECT_EQ(files.at("\\Folder\\inner.txt")->Extent, 110);
        EXPECT_EQ(files.at("\\hidden.txt")->Attr & faHidden, faHidden);
        // No data on the disc: new empty files, with no size that the layout would have to fill.
        for (const char* path : {"\\empty.txt", "\\no extent.txt"}) {
            EXPECT_EQ(files.at(path)->ImportedFlag, 0) << path;
            EXPECT_EQ(files.at(path)->Size, 0) << path;
        }
        EXPECT_EQ(zel.DirectoryCount(), 1); // "Folder"; neither loop became a folder
        const CalendarTime date = DecodeDateTime(kept.Date);
        EXPECT_EQ(date.year, 2024);
        EXPECT_EQ(date.month, 6);
        EXPECT_EQ(date.second, 45); // to the second the record holds

        std::multiset<TSkipReason> reasons;
        for (const auto& s : zel.SkippedFiles()) {
            reasons.insert(s.Reason);
            for (unsigned char c : SkippedText(s))
                EXPECT_GE(c, 0x20) << "a control character reached the skipped list";
        }
        EXPECT_EQ(reasons.count(TSkipReason::UnusableName), joliet ? 4u : 5u);
        EXPECT_EQ(reasons.count(TSkipReason::UnreadableFolder), 2u); // the two loops
        EXPECT_EQ(reasons.count(TSkipReason::NameTooLong), joliet ? 1u : 0u);
        EXPECT_EQ(reasons.count(TSkipReason::Duplicate), 1u);
        if (joliet) {
            EXPECT_EQ(debug.back(), "ERROR IMPORTING SESSION, FILE NAME LENGTH EXCEEDS 120 CHARS\n" +
                                        std::string(108, 'x'));
        }

        // The tree still lays out and builds its header.
        EXPECT_TRUE(zel.PrepareImage(true));
    }
}

TEST(ImportSession, MalformedRecordsEndTheirSector) {
    const std::vector<std::uint8_t> good =
        DirectorySector(20, 20, {{Bytes("GOOD.TXT;1"), 50, 10, 0, 0}, {Bytes("NEXT.TXT;1"), 51, 10, 0, 0}});
    ASSERT_EQ(ParseDirectorySector(good.data(), TDirKind::ISO).size(), 2u);
    const std::size_t second = 34 + 34 + 44; // after ".", ".." and GOOD.TXT;1
    const struct {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } damage[] = {
        {"a length shorter than the fixed part", second, 20},
        {"an identifier longer than its record", second + 32, 60},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> sector = good;
        sector[d.at] = d.value;
        const auto records = ParseDirectorySector(sector.data(), TDirKind::ISO);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Name, "GOOD.TXT");
    }

    // Records up to the end of the sector, the last one claiming more bytes than are left.
    std::vector<std::uint8_t> full(2100, 0); // room for the last record, cut off below
    std::size_t at = 0, count = 0;
    while (at + 44 <= 2048 - 34) {
        AppendRecord(full, at, {Bytes("FILE" + std::to_string(count % 10) + ".TXT;1"), 60, 1, 0, 0});
        ++count;
    }
    AppendRecord(full, at, {Bytes("LAST.TXT;1"), 60, 1, 0, 0});
    ASSERT_LT(at, 2048u + 44);
    const std::size_t lastAt = at - 44;
    full.resize(2048);
    full[lastAt] = static_cast<std::uint8_t>(2048 - lastAt + 2);
    EXPECT_EQ(ParseDirectorySector(full.data(), TDirKind::ISO).size(), count);
}

TEST(ImportSession, UnreadableDirectorySectorLeavesTheRestOfThatFolderOut) {
    FakeSessionDisc disc;
    disc.tracks = {{1, 1, 0}};
    disc.Put(16, VolumeDescriptor(1, 20, 4096));
    disc.Put(17, VolumeDescriptor(255, 0));
    disc.Put(20, DirectorySector(20, 20, {{Bytes("A.TXT;1"), 50, 10, 0, 0}}));
    disc.Put(21, DirectorySector(20, 20, {{Bytes("B.TXT;1"), 51, 10, 0, 0}}));
    disc.unreadable = {21};
    TZelBurner zel;
    ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
    const auto files = ImportedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "\\A.TXT");
    ASSERT_EQ(zel.SkippedFiles().size(), 1u);
    EXPECT_EQ(zel.SkippedFiles()[0].Reason, TSkipReason::UnreadableFolder);
}

TEST(ImportSession, ImportedNamesCollideWithNewFilesLikeAnyOther) {
    FakeSessionDisc disc;
    disc.tracks = {{1, 1, 0}};
    disc.Put(16, VolumeDescriptor(1, 20));
    disc.Put(17, VolumeDescriptor(255, 0));
    disc.Put(20, DirectorySector(20, 20, {{Bytes("NOTES.TXT;1"), 50, 10, 0, 0}}));
    TempDir src;
    const std::string notes = src.write("notes.txt", "new notes");
    for (bool replace : {false, true}) {
        TZelBurner zel;
        zel.ReplaceFile = replace;
        ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
        ASSERT_EQ(zel.AddFile("\\", notes, false), 1);
        const auto files = ImportedFiles();
        ASSERT_EQ(files.size(), 1u);
        const TFEntry& e = *files.begin()->second;
        EXPECT_EQ(e.ImportedFlag, replace ? 0 : 1);
        EXPECT_EQ(e.SourceFile, replace ? notes : "");
    }
}

TEST(ImportSession, IntoATargetFolder) {
    FakeSessionDisc disc;
    disc.tracks = {{1, 1, 0}};
    PutSession(disc, 0, "OLD.TXT");
    TZelBurner zel;
    TDEntry* target = zel.ForceDirectory("\\Earlier\\Disc");
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(zel.ImportSession(255, target, disc));
    const auto files = ImportedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "\\Earlier\\Disc\\OLD.TXT");
}

TEST(ImportSession, FoldersThatNameEachOtherAgainAndAgainStayBounded) {
    // A chain of 200 folders with long names, each of 64 sectors full of records that lead back to
    // the root: every one is a revisit, left out with a path that grows with the depth. Listed in
    // full they would take gigabytes; the list keeps its first entries and counts the rest.
    constexpr std::uint32_t Root = 30, First = 100, Depth = 200, Sectors = 64;
    FakeSessionDisc disc;
    disc.tracks = {{1, 1, 0}};
    disc.Put(16, VolumeDescriptor(1, Root));
    disc.Put(17, VolumeDescriptor(255, 0));
    const std::string longName(100, 'D');
    disc.Put(Root, DirectorySector(Root, Root, {{Bytes(longName), First, Sectors * 2048, 2, 0}}));
    std::size_t revisits = 0;
    for (std::uint32_t d = 0; d < Depth; ++d) {
        const std::uint32_t self = First + d * Sectors;
        for (std::uint32_t s = 0; s < Sectors; ++s) {
            std::vector<RecordSpec> records;
            if (s == 0 && d + 1 < Depth)
                records.push_back({Bytes(longName), self + Sectors, Sectors * 2048, 2, 0});
            while (records.size() < 13)
                records.push_back({Bytes(longName), Root, 2048, 2, 0});
            revisits += records.size() - (s == 0 && d + 1 < Depth ? 1 : 0);
            disc.Put(self + s, DirectorySector(self, s == 0 ? Root : self, records));
        }
    }
    TZelBurner zel;
    ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
    EXPECT_EQ(zel.DirectoryCount(), static_cast<int>(Depth)) << "each folder once, the root not counted";
    ASSERT_EQ(zel.SkippedFiles().size(), TZelBurner::MaxSkippedListed);
    EXPECT_EQ(zel.SkippedFiles().size() + static_cast<std::size_t>(zel.SkippedUnlisted()), revisits);
    for (const TSkippedFile& s : zel.SkippedFiles())
        ASSERT_LE(s.SourceFile.size(), TZelBurner::MaxSkippedPathBytes + 3);
}

// What an import meets besides the entries it takes: files whose sectors lie past what the disc
// holds are left out and named, the image's limits leave entries out that are still counted, and
// the volume's end is where its last referenced sector ends when the size field says less.
// Root at 20: A.TXT (50, two sectors), B.TXT (60), SUB at 21 holding C.TXT (70); size field 30.
TEST(ImportSession, TheReportCountsWhatANewSessionCouldNotCarry) {
    FakeSessionDisc disc;
    disc.tracks = {{1, 1, 0}};
    std::vector<std::uint8_t> pvd = VolumeDescriptor(1, 20);
    for (int i = 0; i < 4; ++i) {
        pvd[80 + i] = static_cast<std::uint8_t>(30 >> (8 * i));
        pvd[87 - i] = static_cast<std::uint8_t>(30 >> (8 * i));
    }
    disc.Put(16, pvd);
    disc.Put(17, VolumeDescriptor(255, 0));
    disc.Put(20, DirectorySector(20, 20,
                                 {{Bytes("A.TXT;1"), 50, 4096, 0, 0},
                                  {Bytes("B.TXT;1"), 60, 10, 0, 0},
                                  {Bytes("SUB"), 21, 2048, 2, 0}}));
    disc.Put(21, DirectorySector(21, 20, {{Bytes("C.TXT;1"), 70, 2048, 0, 0}}));
    disc.Put(70, std::vector<std::uint8_t>(2048, 0x5A));
    const struct {
        const char* what;
        std::optional<std::uint32_t> recordedEnd;
        std::int32_t fileLimit, dirLimit;
        std::set<std::string> taken; // the files in the image
        std::int64_t pastEnd, overLimit;
        std::uint32_t volumeEnd;
    } cases[] = {
        {"all of it", std::nullopt, 65535, 8191, {"\\A.TXT", "\\B.TXT", "\\SUB\\C.TXT"}, 0, 0, 71},
        {"the disc ends after B", 61, 65535, 8191, {"\\A.TXT", "\\B.TXT"}, 1, 0, 61},
        {"the disc ends inside B's sector", 60, 65535, 8191, {"\\A.TXT"}, 2, 0, 52},
        {"two entries at most", std::nullopt, 2, 8191, {"\\A.TXT", "\\B.TXT"}, 0, 2, 61},
        {"no folder but the root", std::nullopt, 65535, 1, {"\\A.TXT", "\\B.TXT"}, 0, 2, 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        disc.recordedEnd = c.recordedEnd;
        TZelBurner zel;
        zel.ClearImage(c.fileLimit, c.dirLimit);
        ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
        std::set<std::string> taken;
        for (const auto& [path, e] : ImportedFiles())
            taken.insert(path);
        EXPECT_EQ(taken, c.taken);
        const TImportReport& r = zel.ImportReport;
        EXPECT_EQ(r.Files, 3);
        EXPECT_EQ(r.Folders, 1);
        EXPECT_EQ(r.PastEnd, c.pastEnd);
        EXPECT_EQ(r.OverLimit, c.overLimit);
        EXPECT_EQ(r.VolumeSize, 30u);
        EXPECT_EQ(zel.ImportedVolumeEnd, static_cast<std::int32_t>(c.volumeEnd));
        std::size_t namedPastEnd = 0;
        for (const TSkippedFile& s : zel.SkippedFiles())
            namedPastEnd += s.Reason == TSkipReason::PastRecordedEnd ? 1 : 0;
        EXPECT_EQ(namedPastEnd, static_cast<std::size_t>(c.pastEnd)) << "each one named";
        // Entries beyond the limits refuse the burn on any disc; entries past the end refuse it
        // only where the volume would be grown in place, and are a note elsewhere.
        for (const bool overwritable : {false, true}) {
            const std::string refusal = ImportRefusal(r, overwritable, c.fileLimit, c.dirLimit);
            EXPECT_EQ(refusal.empty(), c.overLimit == 0 && (c.pastEnd == 0 || !overwritable)) << refusal;
            if (c.overLimit > 0) {
                EXPECT_NE(refusal.find("lists 4 files and folders"), std::string::npos) << refusal;
            }
        }
        EXPECT_EQ(ImportPastEndText(r).empty(), c.pastEnd == 0);
    }
}

namespace {

// A disc that counts the sectors the importer reads.
class CountingDisc : public FakeSessionDisc {
public:
    int reads = 0;
    bool ReadSector(std::uint32_t lba, std::uint8_t* buf) override {
        ++reads;
        return FakeSessionDisc::ReadSector(lba, buf);
    }
};

void PutVolumeSize(std::vector<std::uint8_t>& descriptor, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) {
        descriptor[80 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        descriptor[87 - i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
}

} // namespace

// A disc of 400 sectors whose root lists 40 "folders" of 300 sectors each, all inside the disc:
// read in full they take 12,000 sector reads (on a real disc of this make, hours). The folders an
// import reads may take no more sectors than the session holds, by its volume size or by what the
// disc holds, whichever is less; the rest is named, counted and noted, and an overwritable disc
// is not grown over it. A stop request ends the import between two sectors.
TEST(ImportSession, FoldersThatOutgrowTheSessionAreNamedNotRead) {
    constexpr std::uint32_t DiscSectors = 400, FolderSectors = 300, Folders = 40;
    const struct {
        const char* what;
        std::uint32_t volumeSize; // 0: the descriptor does not say
        std::optional<std::uint32_t> recordedEnd;
        std::uint64_t budget;
        std::int64_t unread;
    } cases[] = {
        {"the volume's size", DiscSectors, std::nullopt, DiscSectors, Folders - 1},
        {"what the disc holds", 0, DiscSectors, DiscSectors, Folders - 1},
        {"a volume claiming more than the disc holds", 1000000, DiscSectors, DiscSectors, Folders - 1},
        {"a volume claiming less than its folders take", 100, DiscSectors, 100, Folders},
        {"neither says: every folder of this disc is read", 0, std::nullopt, 262144, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingDisc disc;
        disc.tracks = {{1, 1, 0}};
        disc.recordedEnd = c.recordedEnd;
        std::vector<std::uint8_t> pvd = VolumeDescriptor(1, 20);
        PutVolumeSize(pvd, c.volumeSize);
        disc.Put(16, pvd);
        disc.Put(17, VolumeDescriptor(255, 0));
        std::vector<RecordSpec> folders;
        for (std::uint32_t i = 0; i < Folders; ++i)
            folders.push_back({Bytes("F" + std::to_string(i)), 30 + i, FolderSectors * 2048, 2, 0});
        disc.Put(20, DirectorySector(20, 20, folders));
        disc.Put(DiscSectors - 1, std::vector<std::uint8_t>(2048, 0));

        TZelBurner zel;
        ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
        const TImportReport& r = zel.ImportReport;
        EXPECT_EQ(r.DirectoryBudget, c.budget);
        EXPECT_LE(static_cast<std::uint64_t>(disc.reads), std::min<std::uint64_t>(c.budget, 12001) + 2)
            << "two descriptors, then no more folder sectors than the budget";
        EXPECT_EQ(r.Unread, c.unread);
        std::int64_t named = 0;
        for (const TSkippedFile& s : zel.SkippedFiles())
            if (s.Reason == TSkipReason::FolderOverBudget) {
                EXPECT_EQ(s.SourceFile.substr(0, 2), "/F") << "named by its path on the disc";
                ++named;
            }
        EXPECT_EQ(named, c.unread);
        EXPECT_EQ(ImportUnreadText(r).empty(), c.unread == 0) << ImportUnreadText(r);
        EXPECT_TRUE(ImportRefusal(r, false, zel.FileLimit(), zel.DirectoryLimit()).empty());
        EXPECT_EQ(ImportRefusal(r, true, zel.FileLimit(), zel.DirectoryLimit()).empty(), c.unread == 0);
    }

    // Stopped after the fifth question: the import ends there and says so.
    CountingDisc disc;
    disc.tracks = {{1, 1, 0}};
    disc.Put(16, VolumeDescriptor(1, 20));
    disc.Put(17, VolumeDescriptor(255, 0));
    std::vector<RecordSpec> folders;
    for (std::uint32_t i = 0; i < Folders; ++i)
        folders.push_back({Bytes("F" + std::to_string(i)), 30 + i, FolderSectors * 2048, 2, 0});
    disc.Put(20, DirectorySector(20, 20, folders));
    disc.Put(DiscSectors - 1, std::vector<std::uint8_t>(2048, 0));
    TZelBurner zel;
    int asked = 0;
    zel.ImportCancelled = [&asked] { return ++asked > 5; };
    EXPECT_FALSE(zel.ImportSession(255, nullptr, disc));
    EXPECT_TRUE(zel.ImportReport.Cancelled);
    EXPECT_LE(disc.reads, 2 + 5);
}

// Entries an import leaves out are named by their paths in the session's own names: without the
// ";1" of the disc, in their folders' long names, and quoted where a name would not print as it
// stands (or is empty), so that each stays one line.
TEST(ImportSession, EntriesLeftOutAreNamedByTheirPathOnTheDisc) {
    const struct {
        const char* what;
        bool joliet;
        std::vector<RecordSpec> root, sub; // "Sub Folder" at 21 holds `sub`
        std::vector<std::string> lines;
    } cases[] = {
        {"a control character, primary tree",
         false,
         {{Bytes("BAD\x01.TXT;1"), 50, 10, 0, 0}},
         {},
         {"skipped \"/BAD\\001.TXT\": name on the disc not usable"}},
        {"no name at all, primary tree",
         false,
         {{Bytes(";1"), 50, 10, 0, 0}},
         {},
         {"skipped /\"\": name on the disc not usable"}},
        {"a line break in a folder, Joliet",
         true,
         {},
         {{Ucs2(u"a\nb.txt;1"), 50, 10, 0, 0}},
         {"skipped \"/Sub Folder/a\\nb.txt\": name on the disc not usable"}},
        {"a file listed twice, Joliet",
         true,
         {{Ucs2(u"x.txt;1"), 50, 10, 0, 0}, {Ucs2(u"x.txt;1"), 51, 10, 0, 0}},
         {},
         {"skipped /x.txt: a file of that name is already there"}},
        {"a folder of a file's name, Joliet",
         true,
         {{Ucs2(u"Same;1"), 50, 10, 0, 0}, {Ucs2(u"Same"), 22, 2048, 2, 0}},
         {},
         {"skipped /Same: a file of that name is already there"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSessionDisc disc;
        disc.tracks = {{1, 1, 0}};
        disc.Put(16, VolumeDescriptor(c.joliet ? 2 : 1, 20));
        disc.Put(17, VolumeDescriptor(255, 0));
        std::vector<RecordSpec> root = c.root;
        root.push_back({c.joliet ? Ucs2(u"Sub Folder") : Bytes("SUB_FOLDER"), 21, 2048, 2, 0});
        disc.Put(20, DirectorySector(20, 20, root));
        disc.Put(21, DirectorySector(21, 20, c.sub));
        disc.Put(22, DirectorySector(22, 20, {}));
        TZelBurner zel;
        ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
        std::vector<std::string> lines;
        for (const TSkippedFile& s : zel.SkippedFiles())
            lines.push_back(SkippedText(s));
        EXPECT_EQ(lines, c.lines);
    }
}

// vemor-cli session-tree on image files: a FIFO is refused at once instead of waiting for a writer;
// an image whose sectors are full of records of large "folders" is listed within its own size,
// with a note of what was left unread, under a memory limit; a file without an extension is
// listed under its own name, not with the "." it carries in the image.
TEST(SessionTree, ImageFilesThatWouldHangAndNamesWithoutExtension) {
    const char* bin = std::getenv("VEMOR_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string cli = std::string(bin) + "/vemor-cli";
    ASSERT_TRUE(Installed("xorriso"));
    TempDir dir;

    const std::string fifo = dir / "image.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Sectors 20 on full of folder records; each names another extent, 3,000 sectors long.
    constexpr std::uint32_t Sectors = 4000, FolderSectors = 3000;
    FakeSessionDisc crafted;
    crafted.Put(16, VolumeDescriptor(1, 20, (Sectors - 20) * 2048));
    crafted.Put(17, VolumeDescriptor(255, 0));
    std::uint32_t k = 0;
    for (std::uint32_t s = 20; s < Sectors; ++s) {
        std::vector<RecordSpec> records;
        for (int i = 0; i < 55; ++i, ++k)
            records.push_back({Bytes("D" + std::to_string(k % 10)), 20 + k % (Sectors - FolderSectors - 20),
                               FolderSectors * 2048, 2, 0});
        crafted.Put(s, DirectorySector(s, 20, records));
    }
    const std::string hostile = dir / "hostile.iso";
    {
        std::FILE* f = std::fopen(hostile.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(crafted.sectors.data(), 1, crafted.sectors.size(), f), crafted.sectors.size());
        std::fclose(f);
    }

    dir.write("src/README", "read me");
    dir.write("src/x.txt", "x");
    dir.write("src/Folder/notes", "n");
    const std::string plain = dir / "plain.iso";
    ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -J -o " + Q(plain) + " " + Q(dir / "src")).status, 0);

    const struct {
        const char* what;
        std::string image;
        int status;
        std::vector<std::string> out, err; // lines that must be there
    } cases[] = {
        {"a FIFO", fifo, 1, {}, {"is not an image file"}},
        {"folders all over the image",
         hostile,
         0,
         {"kind\tsector\tsize\tpath"},
         {"folders of the last session unread: the folders read before them already took 4,000 sectors"}},
        {"names without an extension",
         plain,
         0,
         {"\\README", "\\x.txt", "\\Folder\\notes", "dir\t-\t-\t\\Folder\\"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string err = dir / "stderr.txt";
        const Output run = Shell("(" + std::string(MemoryBound) + "timeout -s KILL 60 " + Q(cli) +
                                 " session-tree --image " + Q(c.image) + " 2>" + Q(err) + ")");
        const std::string errText = ReadFile(err);
        ASSERT_TRUE(WIFEXITED(run.status)) << "killed: it hung or ran out of memory";
        EXPECT_EQ(WEXITSTATUS(run.status), c.status) << run.text << errText;
        for (const std::string& line : c.out)
            EXPECT_NE(run.text.find(line + "\n"), std::string::npos) << line << "\n" << run.text;
        for (const std::string& line : c.err)
            EXPECT_NE(errText.find(line), std::string::npos) << line << "\n" << errText.substr(0, 2000);
        EXPECT_EQ(run.text.find(".\n"), std::string::npos) << "a name with the image's \".\"\n" << run.text;
    }
}
