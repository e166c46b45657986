// Imports of sessions with Rock Ridge entries: trees written by other programs come back with
// their full names, modes, owners, times and links; entries written by hand that break the
// rules (lengths that lie, continuation areas that loop or leave their sector, relocations that
// point back up the tree) leave that one entry out with a message, and never more.

#include "FakeSessionDisc.h"
#include "TestFiles.h"
#include "isowriter/CDBC.h"
#include "isowriter/Import.h"
#include "tests/Tools.h"

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

// Every entry of the image by its "/"-separated path of long names ("." of names without one left
// off), folders included.
void EntriesOf(const TDEntry* dir, const std::string& prefix, std::map<std::string, const TFEntry*>& out) {
    for (const TFEntry* e = dir->FirstEntry; e; e = e->Next) {
        std::string name = e->LongName;
        if (!e->Directory && !e->DotOfItsOwn && !name.empty() && name.back() == '.')
            name.pop_back();
        out[prefix + name] = e;
        if (e->Directory)
            EntriesOf(e->Directory, prefix + name + "/", out);
    }
}

std::map<std::string, const TFEntry*> ImageEntries() {
    std::map<std::string, const TFEntry*> out;
    EntriesOf(TZelBurner::DirTable()[0], "", out);
    return out;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    const std::string s = ReadFile(path);
    return {s.begin(), s.end()};
}

void SetTimes(const std::string& path, std::time_t modified, std::time_t accessed) {
    const struct timespec times[2] = {{accessed, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The stamp 2024-06-15 10:30:45 in the short form, with an offset of `quarters` quarter hours.
std::vector<std::uint8_t> Short(std::int8_t quarters = 0) {
    return {124, 6, 15, 10, 30, 45, static_cast<std::uint8_t>(quarters)};
}
constexpr std::time_t ShortUtc = 1718447445;

// 2021-02-03 04:05:06 in the long form.
std::vector<std::uint8_t> Long() {
    const std::string digits = "2021020304050600";
    std::vector<std::uint8_t> s(digits.begin(), digits.end());
    s.push_back(0);
    return s;
}
constexpr std::time_t LongUtc = 1612325106;

// A one-session disc whose primary tree carries Rock Ridge: the root at 20, its records given,
// continuation areas or folders in the sectors given; the disc ends at sector 40.
struct RockRidgeDisc {
    FakeSessionDisc disc;
    explicit RockRidgeDisc(const std::vector<RecordSpec>& root,
                           const std::map<std::uint32_t, std::vector<std::uint8_t>>& sectors = {},
                           const std::vector<std::uint8_t>& rootDot = SuCat({SuSP(), SuPX(040755, 2, 0, 0),
                                                                             SuER()})) {
        disc.tracks = {{1, 1, 0}};
        disc.Put(16, VolumeDescriptor(1, 20));
        disc.Put(17, VolumeDescriptor(255, 0));
        disc.Put(20, DirectorySector(20, 20, root, rootDot));
        for (const auto& [lba, bytes] : sectors)
            disc.Put(lba, bytes);
        disc.Put(39, std::vector<std::uint8_t>(2048, 0));
        disc.recordedEnd = 40;
    }
};

// A sector holding `area` at `offset`.
std::vector<std::uint8_t> AreaSector(const std::vector<std::uint8_t>& area, std::size_t offset = 0) {
    std::vector<std::uint8_t> s(2048, 0);
    std::copy(area.begin(), area.end(), s.begin() + static_cast<std::ptrdiff_t>(offset));
    return s;
}

// `count` continuation areas of 28 bytes in one sector, each pointing at the next.
std::vector<std::uint8_t> ChainSector(std::uint32_t lba, int count) {
    std::vector<std::uint8_t> area;
    for (int i = 1; i <= count; ++i) {
        const auto ce = SuCE(lba, static_cast<std::uint32_t>(28 * i), 28);
        area.insert(area.end(), ce.begin(), ce.end());
    }
    return AreaSector(area);
}

// An SL entry of one component of 240 bytes that goes on in the next one.
std::vector<std::uint8_t> LinkPiece() {
    return SuSL({{0x01, std::string(240, 'l')}}, 0x01);
}

// A continuation area of eight such entries, then a pointer to the next area at `next`.
std::vector<std::uint8_t> LinkArea(std::uint32_t next) {
    std::vector<std::uint8_t> area;
    for (int i = 0; i < 8; ++i) {
        const auto e = LinkPiece();
        area.insert(area.end(), e.begin(), e.end());
    }
    const auto ce = SuCE(next, 0, 8 * 247 + 28);
    area.insert(area.end(), ce.begin(), ce.end());
    return AreaSector(area);
}

struct Imported {
    std::unique_ptr<TZelBurner> zel = std::make_unique<TZelBurner>();
    std::vector<std::string> messages;
};

// Modes and owners as the entries give them (the burn of a backup, --keep-owners): what the reader
// made of the entries, not the rules a new session holds them to.
Imported Import(FakeSessionDisc& disc) {
    Imported out;
    out.zel->KeepOwners = true;
    out.zel->OnDebugMessage = [&m = out.messages](void*, const std::string& text, std::uint8_t) {
        m.push_back(text);
    };
    EXPECT_TRUE(out.zel->ImportSession(255, nullptr, disc));
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

} // namespace

// ---- trees written by other programs ----

struct Maker {
    const char* name;
    const char* command; // %s: output, then source folder
};

void PrintTo(const Maker& m, std::ostream* os) {
    *os << m.name;
}

class RockRidgeFromOtherWriters : public ::testing::TestWithParam<Maker> {};

// -R keeps modes and owners as they are: every one comes back, with the times to the second,
// the link target and a name of 200 characters that no Joliet tree could hold.
TEST_P(RockRidgeFromOtherWriters, NamesModesOwnersTimesAndLinksComeBack) {
    const std::string command = GetParam().command;
    ASSERT_TRUE(Installed(command.substr(0, command.find(' '))));
    TempDir src, out;
    const std::string longName = std::string(196, 'n') + ".txt";
    const std::map<std::string, std::pair<std::string, mode_t>> files = {
        {"run.sh", {"#!/bin/sh\n", 0755}},      {"notes.txt", {"notes", 0644}}, {"secret", {"secret", 0600}},
        {"Private/diary.txt", {"diary", 0640}}, {longName, {"long", 0644}},
    };
    for (const auto& [rel, f] : files) {
        ASSERT_EQ(::chmod(src.write(rel, f.first).c_str(), f.second), 0);
        SetTimes(src / rel, 1500000000, 1600000000);
    }
    ASSERT_EQ(::chmod((src / "Private").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("../notes.txt", (src / "Private/link to notes").c_str()), 0);
    SetTimes(src / "Private", 1400000000, 1400000000);

    const std::string iso = out / "rr.iso";
    char line[1024];
    std::snprintf(line, sizeof line, GetParam().command, Q(iso).c_str(), Q(src.path()).c_str());
    ASSERT_EQ(Shell(line).status, 0) << line;
    FakeSessionDisc disc;
    disc.sectors = ReadBytes(iso);
    disc.tracks = {{1, 1, 0}};
    const Imported imported = Import(disc);
    EXPECT_TRUE(imported.zel->SkippedFiles().empty()) << Joined(imported.messages);

    const auto entries = ImageEntries();
    for (const auto& [rel, f] : files) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(entries.count(rel));
        const TFEntry& e = *entries.at(rel);
        EXPECT_EQ(e.Mode, S_IFREG | f.second);
        EXPECT_EQ(e.Uid, ::getuid());
        EXPECT_EQ(e.Gid, ::getgid());
        EXPECT_EQ(e.MTime, 1500000000);
        EXPECT_EQ(e.ATime, 1600000000);
        EXPECT_EQ(e.Size, static_cast<std::int64_t>(f.first.size()));
        EXPECT_FALSE(e.CaselessName);
    }
    ASSERT_TRUE(entries.count("Private"));
    EXPECT_EQ(entries.at("Private")->Mode, S_IFDIR | 0700);
    EXPECT_EQ(entries.at("Private")->MTime, 1400000000);
    ASSERT_TRUE(entries.count("Private/link to notes"));
    const TFEntry& link = *entries.at("Private/link to notes");
    EXPECT_EQ(link.Mode & S_IFMT, static_cast<std::uint32_t>(S_IFLNK));
    EXPECT_EQ(link.LinkTarget, "../notes.txt");
}

INSTANTIATE_TEST_SUITE_P(Writers, RockRidgeFromOtherWriters,
                         ::testing::Values(Maker{"xorriso", "xorriso -as mkisofs -R -o %s %s 2>/dev/null"},
                                           Maker{"xorriso_joliet",
                                                 "xorriso -as mkisofs -J -R -o %s %s 2>/dev/null"},
                                           Maker{"genisoimage", "genisoimage -R -o %s %s 2>/dev/null"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- entries written by hand ----

// Encodings the extension allows, each read as it means: a name continued in a continuation
// area, a skip length, long and short stamps with an offset from UTC, the components of a link,
// a name missing (the primary name then, as it stands).
TEST(ImportRockRidge, EveryFormTheEntriesMayTake) {
    const std::string head(120, 'h'), tail = " and the rest of it.txt";
    const struct {
        const char* what;
        RecordSpec record;
        std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;
        std::string name;
        std::uint32_t mode;
        std::time_t modified, accessed;
        std::string link;
    } cases[] = {
        {"a name continued in a continuation area",
         {Bytes("A.TXT;1"), 30, 5, 0, 0, SuCat({SuPX(0100600, 1, 7, 8), SuNM(head, 1), SuCE(22, 100, 40)})},
         {{22, AreaSector(SuNM(tail), 100)}},
         head + tail,
         0100600,
         0,
         0,
         ""},
        {"long stamps",
         {Bytes("B.TXT;1"), 30, 5, 0, 0,
          SuCat({SuPX(0100644, 1, 0, 0), SuNM("b"), SuTF(0x86, {Long(), Long()})})},
         {},
         "b",
         0100644,
         LongUtc,
         LongUtc,
         ""},
        {"short stamps two hours east of UTC",
         {Bytes("C.TXT;1"), 30, 5, 0, 0,
          SuCat({SuPX(0100644, 1, 0, 0), SuNM("c"), SuTF(0x06, {Short(8), Short(0)})})},
         {},
         "c",
         0100644,
         ShortUtc - 7200,
         ShortUtc,
         ""},
        {"creation, then modification and access",
         {Bytes("D.TXT;1"), 30, 5, 0, 0,
          SuCat({SuNM("d"), SuPX(0100444, 1, 0, 0), SuTF(0x07, {Short(), Short(4), Short()})})},
         {},
         "d",
         0100444,
         ShortUtc - 3600,
         ShortUtc,
         ""},
        {"a link from the root, split across two entries",
         {Bytes("E.;1"), 0, 0, 0, 0,
          SuCat({SuPX(0120777, 1, 0, 0), SuNM("e"), SuSL({{0x08, ""}, {0, "usr"}, {0x01, "li"}}, 1),
                 SuSL({{0, "b"}, {0, "x"}})})},
         {},
         "e",
         0120777,
         0,
         0,
         "/usr/lib/x"},
        {"a relative link",
         {Bytes("F.;1"), 0, 0, 0, 0,
          SuCat({SuPX(0120777, 1, 0, 0), SuNM("f"), SuSL({{0x04, ""}, {0x02, ""}, {0, "y"}})})},
         {},
         "f",
         0120777,
         0,
         0,
         ".././y"},
        {"no name entry: the primary name",
         {Bytes("PLAIN.TXT;1"), 30, 5, 0, 0, SuPX(0100640, 1, 0, 0)},
         {},
         "PLAIN.TXT",
         0100640,
         0,
         0,
         ""},
        {"an entry of no known kind among them",
         {Bytes("G.TXT;1"), 30, 5, 0, 0,
          SuCat({SuEntry("ZZ", {1, 2, 3}), SuNM("g"), SuPX(0100600, 1, 0, 0)})},
         {},
         "g",
         0100600,
         0,
         0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RockRidgeDisc d({c.record}, c.sectors);
        const Imported imported = Import(d.disc);
        EXPECT_TRUE(imported.zel->ImportReport.RockRidge);
        EXPECT_TRUE(imported.zel->SkippedFiles().empty()) << Joined(imported.messages);
        const auto entries = ImageEntries();
        ASSERT_EQ(entries.size(), 1u) << Joined(imported.messages);
        ASSERT_TRUE(entries.count(c.name)) << entries.begin()->first;
        const TFEntry& e = *entries.at(c.name);
        EXPECT_EQ(e.Mode, c.mode);
        EXPECT_EQ(e.LinkTarget, c.link);
        if (c.modified) {
            EXPECT_EQ(e.MTime, c.modified);
            EXPECT_EQ(e.ATime, c.accessed);
        }
    }
}

// A skip length in the indicator: every record's entries start that many bytes in.
TEST(ImportRockRidge, TheIndicatorsSkipLength) {
    RockRidgeDisc d(
        {{Bytes("A.TXT;1"), 30, 5, 0, 0, SuCat({{9, 9, 9}, SuNM("skipped three"), SuPX(0100600, 1, 0, 0)})}},
        {}, SuCat({SuSP(3), SuER()}));
    const Imported imported = Import(d.disc);
    const auto entries = ImageEntries();
    ASSERT_TRUE(entries.count("skipped three")) << Joined(imported.messages);
    EXPECT_EQ(entries.at("skipped three")->Mode, 0100600u);
}

// Without the indicator, or with one that names another extension and no attributes, the names are
// the primary tree's: entries that look like Rock Ridge are not taken on trust.
TEST(ImportRockRidge, NoIndicatorNoRockRidge) {
    const std::vector<RecordSpec> root = {
        {Bytes("A.TXT;1"), 30, 5, 0, 0, SuCat({SuNM("would be a"), SuPX(0100600, 1, 0, 0)})}};
    for (const auto& dot : {std::vector<std::uint8_t>{}, SuCat({SuSP(), SuER("SOME_OTHER_EXT")}),
                            SuCat({SuEntry("SP", {0xBE, 0xEE, 0}), SuER()})}) {
        RockRidgeDisc d(root, {}, dot);
        const Imported imported = Import(d.disc);
        EXPECT_FALSE(imported.zel->ImportReport.RockRidge);
        const auto entries = ImageEntries();
        EXPECT_TRUE(entries.count("A.TXT"));
        EXPECT_EQ(entries.begin()->second->Mode, 0u);
    }
}

// Damage in one record's entries leaves that record out and says what broke; its sibling, whose
// entries are sound, comes in as it is.
TEST(ImportRockRidge, EntriesThatLieLeaveTheirRecordOut) {
    std::vector<std::uint8_t> longName = SuCat({SuNM(std::string(100, 'a'), 1), SuCE(22, 0, 2 * 105)});
    const struct {
        const char* what;
        std::vector<std::uint8_t> su;
        std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;
        std::string message;
        std::set<std::uint32_t> unreadable = {};
    } cases[] = {
        {"an entry longer than the field", SuEntry("NM", {0, 'a'}, 200), {}, "an entry of 200 bytes where "},
        {"an entry shorter than its header",
         SuCat({SuNM("x"), SuEntry("NM", {}, 2), SuNM("y")}),
         {},
         "an entry of 2 bytes"},
        {"a PX entry too short for its fields",
         SuEntry("PX", std::vector<std::uint8_t>(16, 0)),
         {},
         "a PX entry of 20 bytes"},
        {"a TF entry too short for its stamps",
         SuTF(0x0E, {Short()}),
         {},
         "a TF entry of 12 bytes for 3 times"},
        {"a TF entry of long stamps with a short one",
         SuTF(0x82, {Short()}),
         {},
         "a TF entry of 12 bytes for 1 time"},
        {"a name of more than 255 bytes",
         longName,
         {{22, AreaSector(SuCat({SuNM(std::string(100, 'b'), 1), SuNM(std::string(100, 'c'))}))}},
         "a name longer than 255 bytes"},
        {"a link target of more than 4,095 bytes",
         SuCE(22, 0, 8 * 247 + 28),
         {{22, LinkArea(23)}, {23, LinkArea(24)}, {24, LinkArea(25)}},
         "a link target longer than 4095 bytes"},
        {"an SL component longer than its entry",
         SuEntry("SL", {0, 0, 100, 'a', 'b'}),
         {},
         "an SL component of 100 bytes where 2 bytes are left"},
        {"an SL component cut after its flags", SuEntry("SL", {0, 0}), {}, "an SL component cut off"},
        {"a continuation entry too short",
         SuEntry("CE", std::vector<std::uint8_t>(16, 0)),
         {},
         "a continuation entry of 20 bytes"},
        {"a continuation area past its sector",
         SuCE(22, 2000, 100),
         {},
         "a continuation area past the end of its sector"},
        {"a continuation area at an offset past its sector",
         SuCE(22, 4096, 1),
         {},
         "a continuation area past the end of its sector"},
        {"a continuation area past the disc",
         SuCE(5000, 0, 50),
         {},
         "a continuation area past the end of the disc"},
        {"a continuation area that continues in itself",
         SuCE(22, 0, 28),
         {{22, AreaSector(SuCE(22, 0, 28))}},
         "continuation areas that loop"},
        {"two areas that continue in each other",
         SuCE(22, 0, 28),
         {{22, AreaSector(SuCE(23, 0, 28))}, {23, AreaSector(SuCE(22, 0, 28))}},
         "continuation areas that loop"},
        {"a chain of continuation areas without end",
         SuCE(22, 0, 28),
         {{22, ChainSector(22, 60)}},
         "more than 32 continuation areas"},
        {"a continuation area that cannot be read",
         SuCE(23, 0, 50),
         {},
         "a continuation area that cannot be read (sector 23)",
         {23}},
        {"a CL entry too short", SuEntry("CL", {1, 2, 3}), {}, "a CL entry of 7 bytes"},
        {"a CL entry at a sector that is no folder",
         SuEntry("CL", {30, 0, 0, 0, 0, 0, 0, 30}),
         {},
         "a CL entry pointing at no folder"},
        {"a CL entry past the disc",
         SuEntry("CL", {0, 1, 0, 0, 0, 0, 1, 0}),
         {},
         "a CL entry pointing at a sector that cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RockRidgeDisc d({{Bytes("DAMAGED.TXT;1"), 30, 10, 0, 0, c.su},
                         {Bytes("OTHER.TXT;1"), 31, 5, 0, 0,
                          SuCat({SuPX(0100640, 1, 1000, 1000), SuNM("Other file.txt")})}},
                        c.sectors);
        d.disc.unreadable = c.unreadable;
        const Imported imported = Import(d.disc);
        const auto& skipped = imported.zel->SkippedFiles();
        ASSERT_EQ(skipped.size(), 1u) << Joined(imported.messages);
        EXPECT_EQ(skipped[0].SourceFile, "/DAMAGED.TXT");
        EXPECT_EQ(skipped[0].Reason, TSkipReason::DamagedRockRidge);
        EXPECT_EQ(SkippedText(skipped[0]),
                  "skipped /DAMAGED.TXT: its Rock Ridge entries on the disc are damaged");
        EXPECT_NE(Joined(imported.messages).find(">>> /DAMAGED.TXT: " + c.message), std::string::npos)
            << Joined(imported.messages);
        const auto entries = ImageEntries();
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries.count("Other file.txt"));
        EXPECT_EQ(entries.at("Other file.txt")->Mode, 0100640u);
    }
}

// A relocated folder is listed once, where its placeholder stands; a placeholder that points back
// at a folder above it (or at its own) is a loop and is left out like any folder listed twice.
TEST(ImportRockRidge, RelocatedFoldersAndRelocationLoops) {
    const std::vector<std::uint8_t> dirPx = SuPX(040755, 2, 0, 0);
    // 21: the folder of relocated folders, holding 23 (marked relocated); 22: "Deep", whose
    // placeholder "Deeper" points at 23.
    const auto moved = DirectorySector(
        21, 20, {{Bytes("DEEPER"), 23, 2048, 2, 0, SuCat({dirPx, SuNM("Deeper"), SuEntry("RE", {})})}});
    const auto deep = DirectorySector(22, 20,
                                      {{Bytes("DEEPER.;1"), 0, 0, 0, 0,
                                        SuCat({SuNM("Deeper"), SuEntry("CL", {23, 0, 0, 0, 0, 0, 0, 23})})}});
    const auto deeper = DirectorySector(
        23, 21,
        {{Bytes("INNER.TXT;1"), 30, 5, 0, 0, SuCat({SuNM("inner.txt"), SuPX(0100600, 1, 0, 0)})},
         {Bytes("UP.;1"), 0, 0, 0, 0, SuCat({SuNM("up"), SuEntry("CL", {22, 0, 0, 0, 0, 0, 0, 22})})},
         {Bytes("SELF.;1"), 0, 0, 0, 0, SuCat({SuNM("self"), SuEntry("CL", {23, 0, 0, 0, 0, 0, 0, 23})})}});
    RockRidgeDisc d({{Bytes("DEEP"), 22, 2048, 2, 0, SuCat({dirPx, SuNM("Deep")})},
                     {Bytes("RR_MOVED"), 21, 2048, 2, 0, SuCat({dirPx, SuNM("rr_moved")})}},
                    {{21, moved}, {22, deep}, {23, deeper}});
    const Imported imported = Import(d.disc);
    const auto entries = ImageEntries();
    EXPECT_TRUE(entries.count("Deep/Deeper/inner.txt")) << Joined(imported.messages);
    EXPECT_EQ(entries.count("rr_moved/Deeper"), 0u);
    std::map<std::string, TSkipReason> skipped;
    for (const TSkippedFile& s : imported.zel->SkippedFiles())
        skipped[s.SourceFile] = s.Reason;
    EXPECT_EQ(skipped,
              (std::map<std::string, TSkipReason>{{"/Deep/Deeper/up", TSkipReason::UnreadableFolder},
                                                  {"/Deep/Deeper/self", TSkipReason::UnreadableFolder}}));
}

// Folders marked relocated that no placeholder leads to, one in the root and one in the relocation
// folder: the session holds them all the same, and the import takes them where they stand (the
// root), beside a relocated folder that its placeholder leads to. The relocation folder, marked
// relocated itself or not, stays out.
TEST(ImportRockRidge, RelocatedFoldersNothingPointsAtComeInWhereTheyStand) {
    const std::vector<std::uint8_t> dirPx = SuPX(040755, 2, 0, 0);
    const std::vector<std::uint8_t> re = SuEntry("RE", {});
    auto file = [](const char* id, const char* name, std::uint32_t extent) {
        return RecordSpec{Bytes(id), extent, 5, 0, 0, SuCat({SuNM(name), SuPX(0100444, 1, 0, 0)})};
    };
    for (const bool movedMarked : {false, true}) {
        SCOPED_TRACE(movedMarked ? "the relocation folder marked relocated"
                                 : "the relocation folder unmarked");
        const std::vector<std::uint8_t> moved =
            movedMarked ? SuCat({dirPx, SuNM("rr_moved"), re}) : SuCat({dirPx, SuNM("rr_moved")});
        RockRidgeDisc d(
            {{Bytes("DEEP"), 22, 2048, 2, 0, SuCat({dirPx, SuNM("Deep")})},
             {Bytes("ORPHAN"), 23, 2048, 2, 0, SuCat({dirPx, SuNM("Orphan"), re})},
             {Bytes("RR_MOVED"), 21, 2048, 2, 0, moved}},
            {{21, DirectorySector(21, 20,
                                  {{Bytes("FOUND"), 24, 2048, 2, 0, SuCat({dirPx, SuNM("Found"), re})},
                                   {Bytes("LOST"), 25, 2048, 2, 0, SuCat({dirPx, SuNM("Lost"), re})}})},
             {22, DirectorySector(22, 20,
                                  {{Bytes("FOUND.;1"), 0, 0, 0, 0,
                                    SuCat({SuNM("Found"), SuEntry("CL", {24, 0, 0, 0, 0, 0, 0, 24})})}})},
             {23, DirectorySector(23, 20, {file("IN.TXT;1", "in.txt", 30)})},
             {24, DirectorySector(24, 21, {file("FOUND.TXT;1", "found.txt", 31)})},
             {25, DirectorySector(25, 21, {file("LOST.TXT;1", "lost.txt", 32)})}});
        const Imported imported = Import(d.disc);
        std::set<std::string> names;
        for (const auto& [path, e] : ImageEntries())
            names.insert(path);
        EXPECT_EQ(names, (std::set<std::string>{"Deep", "Deep/Found", "Deep/Found/found.txt", "Orphan",
                                                "Orphan/in.txt", "Lost", "Lost/lost.txt"}))
            << Joined(imported.messages);
        EXPECT_TRUE(imported.zel->SkippedFiles().empty()) << Joined(imported.messages);
    }
}

// Relocations that no reader could follow, one per disc, each beside a sound relocated folder:
// the entry is left out with a message and the rest of the tree comes in. The relocation folder
// itself, marked or not, is no folder of the user's and does not come in.
TEST(ImportRockRidge, RelocationsThatLieAreLeftOutAndNamed) {
    const std::vector<std::uint8_t> dirPx = SuPX(040755, 2, 0, 0);
    auto cl = [](std::uint8_t lba) { return SuEntry("CL", {lba, 0, 0, 0, 0, 0, 0, lba}); };
    const std::vector<std::uint8_t> re = SuEntry("RE", {});
    // 21: rr_moved (not marked) holding the relocated folder 23; 22: "a", holding the sound
    // placeholder "Deep" for 23 and what each case adds; 23: "Deep", holding "inner.txt".
    const RecordSpec deepPlaceholder{Bytes("DEEP.;1"), 0, 0, 0, 0, SuCat({dirPx, SuNM("Deep"), cl(23)})};
    const auto deep = DirectorySector(
        23, 21, {{Bytes("INNER.TXT;1"), 30, 5, 0, 0, SuCat({SuNM("inner.txt"), SuPX(0100600, 1, 0, 0)})}},
        SuCat({dirPx, SuEntry("PL", {22, 0, 0, 0, 0, 0, 0, 22})}));
    const struct {
        const char* name;
        std::vector<RecordSpec> inA;                             // records of "a" beside the placeholder
        std::map<std::uint32_t, std::vector<std::uint8_t>> more; // further sectors
        std::string skipped, message;
        TSkipReason reason;
    } cases[] = {
        {"a placeholder at the folder it is in",
         {{Bytes("SELF.;1"), 0, 0, 0, 0, SuCat({SuNM("self"), cl(22)})}},
         {},
         "/a/self",
         "a CL entry pointing back at the folder it is in or one above it (a relocation loop)",
         TSkipReason::UnreadableFolder},
        {"a placeholder at the root above it",
         {{Bytes("UP.;1"), 0, 0, 0, 0, SuCat({SuNM("up"), cl(20)})}},
         {},
         "/a/up",
         "a CL entry pointing back at the folder it is in or one above it (a relocation loop)",
         TSkipReason::UnreadableFolder},
        {"a placeholder at a folder whose own record is a placeholder again",
         {{Bytes("CHAIN.;1"), 0, 0, 0, 0, SuCat({SuNM("chain"), cl(24)})}},
         {{24, DirectorySector(24, 21, {}, SuCat({dirPx, cl(23)}))}},
         "/a/chain",
         "a CL entry pointing at a folder that is itself a placeholder (a relocation chain)",
         TSkipReason::DamagedRockRidge},
        {"a relocated folder outside the relocation folder",
         {{Bytes("B"), 25, 2048, 2, 0, SuCat({dirPx, SuNM("b")})}},
         {{25,
           DirectorySector(25, 22, {{Bytes("MOVED"), 26, 2048, 2, 0, SuCat({dirPx, SuNM("moved"), re})}})},
          {26, DirectorySector(26, 25, {})}},
         "/a/b/MOVED",
         "an RE entry outside the relocation folder",
         TSkipReason::DamagedRockRidge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecordSpec> inA{deepPlaceholder};
        inA.insert(inA.end(), c.inA.begin(), c.inA.end());
        std::map<std::uint32_t, std::vector<std::uint8_t>> sectors{
            {21,
             DirectorySector(21, 20, {{Bytes("DEEP"), 23, 2048, 2, 0, SuCat({dirPx, SuNM("Deep"), re})}})},
            {22, DirectorySector(22, 20, inA)},
            {23, deep}};
        sectors.insert(c.more.begin(), c.more.end());
        RockRidgeDisc d({{Bytes("A"), 22, 2048, 2, 0, SuCat({dirPx, SuNM("a")})},
                         {Bytes("RR_MOVED"), 21, 2048, 2, 0, SuCat({dirPx, SuNM("rr_moved")})}},
                        sectors);
        const Imported imported = Import(d.disc);
        std::set<std::string> names;
        for (const auto& [path, e] : ImageEntries())
            names.insert(path);
        std::set<std::string> want{"a", "a/Deep", "a/Deep/inner.txt"};
        if (std::string(c.name).find("outside") != std::string::npos)
            want.insert("a/b");
        EXPECT_EQ(names, want) << Joined(imported.messages);
        ASSERT_EQ(imported.zel->SkippedFiles().size(), 1u) << Joined(imported.messages);
        EXPECT_EQ(imported.zel->SkippedFiles()[0].SourceFile, c.skipped);
        EXPECT_EQ(imported.zel->SkippedFiles()[0].Reason, c.reason);
        EXPECT_NE(Joined(imported.messages).find(">>> " + c.skipped + ": " + c.message), std::string::npos)
            << Joined(imported.messages);
    }
}

// The root's own entries damaged: the tree is read without Rock Ridge, as a disc without it, and
// the import says why.
TEST(ImportRockRidge, DamagedRootEntriesReadTheTreeWithoutThem) {
    RockRidgeDisc d({{Bytes("A.TXT;1"), 30, 5, 0, 0, SuCat({SuNM("would be a"), SuPX(0100600, 1, 0, 0)})}},
                    {}, SuCat({SuSP(), SuCE(22, 2040, 100)}));
    const Imported imported = Import(d.disc);
    const auto entries = ImageEntries();
    EXPECT_TRUE(entries.count("A.TXT"));
    EXPECT_NE(Joined(imported.messages)
                  .find("the Rock Ridge entries of the session's root are damaged (a continuation area past "
                        "the end of its sector)"),
              std::string::npos)
        << Joined(imported.messages);
}

// A link whose target runs over more than one sector of continuation area comes in whole: a new
// session chains as many areas as the target needs.
TEST(ImportRockRidge, ALongLinkComesInWhole) {
    std::vector<std::uint8_t> area;
    for (int i = 0; i < 8; ++i) {
        const auto e = i < 7 ? LinkPiece() : SuSL({{0, std::string(240, 'l')}});
        area.insert(area.end(), e.begin(), e.end());
    }
    RockRidgeDisc d({{Bytes("LINK.;1"), 0, 0, 0, 0,
                      SuCat({SuPX(0120777, 1, 0, 0), SuNM("link"),
                             SuCE(22, 0, static_cast<std::uint32_t>(area.size()))})},
                     {Bytes("OTHER.TXT;1"), 31, 5, 0, 0, SuNM("other.txt")}},
                    {{22, AreaSector(area)}});
    const Imported imported = Import(d.disc);
    EXPECT_TRUE(imported.zel->SkippedFiles().empty()) << Joined(imported.messages);
    const auto entries = ImageEntries();
    ASSERT_EQ(entries.count("link"), 1u);
    EXPECT_EQ(entries.at("link")->LinkTarget, std::string(8 * 240, 'l'));
    EXPECT_EQ(entries.count("other.txt"), 1u);
}
