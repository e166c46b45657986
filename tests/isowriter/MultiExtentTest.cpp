// Files larger than one directory record can describe, written in sections (multi-extent): the
// section size is lowered to a few sectors, so that small files show every case, and readers that
// have nothing to do with Vemor read them back whole.

#include "FakeSessionDisc.h"
#include "TestFiles.h"
#include "isowriter/CDBC.h"
#include "tests/Tools.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t Section = 4 * 2048;

// What readers show, whatever their case and version rules: lower case, no ";1", no trailing ".".
std::map<std::string, std::string> Normalized(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : files) {
        std::string name = path;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0)
            name.resize(name.size() - 2);
        if (name.back() == '.')
            name.pop_back();
        out[name] = content;
    }
    return out;
}

struct ListedRecord {
    std::int64_t size, extent;
    std::string flags;
};

// The records of every file as `isoinfo -l` (with `options`) lists them, by "folder/NAME;1", in
// the order of the directory.
std::map<std::string, std::vector<ListedRecord>>
ListedRecords(const std::string& iso, const std::string& options, std::int32_t start = 0) {
    const Output o = Shell("isoinfo -l " + options + " -T " + std::to_string(start) + " -i " + Q(iso));
    EXPECT_EQ(o.status, 0) << o.text;
    std::map<std::string, std::vector<ListedRecord>> out;
    const std::regex heading(R"(^Directory listing of /(.*)$)");
    // isoinfo prints the flags as a signed byte: one with bit 7 set comes out as "FFFF", the
    // start of FFFFFF80 cut to the column.
    const std::regex file(
        R"(^-\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s.*\[\s*(\d+) (?:([0-9A-F]{2})\]|FFFF)\s+(.*?)\s*$)");
    std::string folder;
    std::istringstream in(o.text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading))
            folder = m[1].str();
        else if (std::regex_match(line, m, file))
            out[folder + m[4].str()].push_back(
                {std::stoll(m[1].str()), std::stoll(m[2].str()), m[3].matched ? m[3].str() : "80"});
    }
    return out;
}

// One file's records hold `size` bytes in sections of `Section` bytes, one after the other, each
// but the last flagged that another follows.
void ExpectSections(const std::vector<ListedRecord>& records, std::int64_t size, const std::string& what) {
    SCOPED_TRACE(what);
    const std::size_t count = size <= Section ? 1 : static_cast<std::size_t>((size + Section - 1) / Section);
    ASSERT_EQ(records.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].size, i + 1 < count ? Section : size - Section * std::int64_t(count - 1));
        EXPECT_EQ(records[i].flags, i + 1 < count ? "80" : "00");
        if (i > 0) {
            EXPECT_EQ(records[i].extent, records[i - 1].extent + Section / 2048);
        }
    }
}

// What `command` writes to its standard output.
std::string ReadOf(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class MultiExtent : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"isoinfo", "bsdtar", "7z", "xorriso"})
            ASSERT_TRUE(Installed(tool));
    }

    // The files of the cases: one section exactly, one byte over, several and a short last one,
    // so many that their records run on over sectors of the folder (none crossing into the
    // next), nothing at all, and two names of one file in a folder.
    void AddCases(TZelBurner& zel) {
        const std::pair<std::string, std::int64_t> files[] = {
            {"one.bin", Section},
            {"over.bin", Section + 1},
            {"several.bin", 3 * Section + 2 * 2048 + 5},
            {"many.bin", 60 * Section + 3},
            {"empty.bin", 0},
            {"small.txt", 5},
        };
        unsigned seed = 1;
        for (const auto& [name, size] : files) {
            const std::string content = Random(static_cast<std::size_t>(size), seed++);
            ASSERT_EQ(zel.AddFile("\\", src.write(name, content), false), 1) << name;
            expected[name] = content;
            sizes[name] = size;
        }
        const std::string linked = Random(2 * Section + 77, 9);
        const std::string first = src.write("sub/link1.bin", linked);
        fs::remove(src / "sub/link2.bin");
        ASSERT_EQ(::link(first.c_str(), (src / "sub/link2.bin").c_str()), 0);
        ASSERT_NE(zel.ForceDirectory("\\sub"), nullptr);
        for (const char* name : {"link1.bin", "link2.bin"}) {
            ASSERT_EQ(zel.AddFile("\\sub", src / ("sub/" + std::string(name)), false), 1);
            expected["sub/" + std::string(name)] = linked;
            sizes["sub/" + std::string(name)] = static_cast<std::int64_t>(linked.size());
        }
    }

    // `forFile`: laid out from sector 0, else where the burner's drive says the session starts.
    std::string Make(TZelBurner& zel, const std::string& name, bool forFile = true) {
        const std::string iso = out / name;
        zel.ISOFileName = iso;
        zel.WritePostGap = false;
        zel.PrepareImage(forFile);
        std::string error = "not called";
        zel.OnWriteDone = [&error](void*, const std::string& e) { error = e; };
        EXPECT_TRUE(zel.BurnImage(TWriteTarget::File));
        zel.WaitForBurn();
        EXPECT_EQ(error, "");
        EXPECT_TRUE(zel.SkippedFiles().empty());
        return iso;
    }

    // xorriso, bsdtar and 7z extract every file of `iso` whole.
    void ExpectReadersExtract(const std::string& iso, const std::string& load = "") {
        const struct {
            const char* name;
            std::string command;
        } readers[] = {
            {"xorriso", "xorriso -indev " + Q(iso) + load + " -osirrox on -extract / "},
            {"bsdtar", "bsdtar -x -f " + Q(iso) + " -C "},
            {"7z", "7z x -y " + Q(iso) + " -o"},
        };
        for (const auto& r : readers) {
            if (!load.empty() && r.name != std::string("xorriso"))
                continue; // only xorriso loads a later session of an image file
            SCOPED_TRACE(r.name);
            const std::string dir = out.mkdir(std::string(r.name) + std::to_string(++runs));
            const Output o = Shell(r.command + Q(dir));
            ASSERT_EQ(o.status, 0) << o.text;
            const auto got = Normalized(FilesBelow(dir));
            const auto want = Normalized(expected);
            ASSERT_EQ(got.size(), want.size());
            for (const auto& [name, content] : want) {
                const auto it = got.find(name);
                ASSERT_NE(it, got.end()) << name;
                EXPECT_TRUE(it->second == content) << name << ": " << it->second.size() << " bytes";
            }
        }
    }

    TempDir src, out;
    std::map<std::string, std::string> expected;
    std::map<std::string, std::int64_t> sizes;
    int runs = 0;
};

TEST_F(MultiExtent, SectionsInBothTreesAreReadBackWhole) {
    const struct {
        const char* what;
        bool rockRidge, joliet;
    } cases[] = {
        {"Rock Ridge and Joliet", true, true},
        {"Joliet only", false, true},
        {"Rock Ridge only", true, false},
        {"primary tree only", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TZelBurner zel;
        zel.ClearImage(1000, 100);
        zel.SectionBytes = Section;
        zel.RockRidge = c.rockRidge;
        zel.JolietFileSystem = c.joliet;
        expected.clear();
        AddCases(zel);
        const std::string iso = Make(zel, std::string(c.what) + ".iso");
        ExpectReadersExtract(iso);
        // isoinfo joins the sections of the primary tree's records as well (iso-read, of libcdio
        // 2.1, takes the first section only and is no reader of such files).
        for (const auto& [name, content] : expected) {
            std::string path = "/" + name + ";1";
            std::transform(path.begin(), path.end(), path.begin(),
                           [](unsigned char ch) { return std::toupper(ch); });
            EXPECT_TRUE(ReadOf("isoinfo -i " + Q(iso) + " -x " + Q(path)) == content) << path;
        }

        // Every tree lists each file in its sections; both names of the linked file share them.
        std::vector<std::string> trees = {""};
        if (c.joliet)
            trees.push_back("-J");
        for (const std::string& tree : trees) {
            SCOPED_TRACE("isoinfo -l " + tree);
            const auto listed = ListedRecords(iso, tree);
            for (const auto& [name, size] : sizes) {
                std::string shown = name; // the Joliet tree holds the names as given
                if (tree.empty())
                    std::transform(shown.begin(), shown.end(), shown.begin(),
                                   [](unsigned char ch) { return std::toupper(ch); });
                const auto it = listed.find(shown + ";1");
                ASSERT_NE(it, listed.end()) << shown;
                ExpectSections(it->second, size, name);
            }
            const auto& a = listed.at(tree.empty() ? "SUB/LINK1.BIN;1" : "sub/link1.bin;1");
            const auto& b = listed.at(tree.empty() ? "SUB/LINK2.BIN;1" : "sub/link2.bin;1");
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_EQ(a[i].extent, b[i].extent) << i;
        }
    }
}

TEST_F(MultiExtent, AnImportedFileKeepsItsSectionsInTheNextSession) {
    class Appending : public TZelBurner {
    public:
        std::int32_t nextWritable = 0;
        bool ReadNextWritableAddress() override {
            StartAddress = nextWritable;
            return true;
        }
        int LayoutMediaType() override { return 2; }
    };
    // With Rock Ridge the import reads the primary tree with its entries, without it the Joliet tree.
    for (const bool rockRidge : {true, false}) {
        SCOPED_TRACE(rockRidge ? "Rock Ridge" : "Joliet");
        expected.clear();
        Appending first;
        first.ClearImage(1000, 100);
        first.SectionBytes = Section;
        first.RockRidge = rockRidge;
        AddCases(first);
        if (rockRidge) {
            // A name too long for its records: each section's record has its entries in a
            // continuation area of its own. xorriso reads the sessions by their Rock Ridge names.
            const std::string longName = std::string(180, 'n') + ".bin",
                              longContent = Random(2 * Section + 9, 30);
            ASSERT_EQ(first.AddFile("\\", src.write(longName, longContent), false), 1);
            expected[longName] = longContent;
        }
        const std::string s1 = Make(first, "s1.iso");
        ExpectReadersExtract(s1, " -load sbsector 0");
        const std::string bytes = ReadFile(s1);
        const auto firstListing = ListedRecords(s1, ""), firstJoliet = ListedRecords(s1, "-J");

        FakeSessionDisc disc;
        disc.sectors.assign(bytes.begin(), bytes.end());
        disc.tracks = {{1, 1, 0}};
        // The next session cuts its own files in sections of the usual size: the imported ones
        // keep theirs as the disc has them.
        Appending second;
        second.ClearImage(1000, 100);
        second.RockRidge = rockRidge;
        ASSERT_TRUE(second.ImportSession(255, nullptr, disc));
        ASSERT_TRUE(second.SkippedFiles().empty()) << SkippedText(second.SkippedFiles()[0]);
        const std::string added = Random(3 * Section, 20);
        ASSERT_EQ(second.AddFile("\\", src.write("new.bin", added), false), 1);
        expected["new.bin"] = added;
        const std::int32_t start = static_cast<std::int32_t>(bytes.size() / 2048) + 16;
        second.nextWritable = start;
        const std::string s2 = Make(second, "s2.iso", false);
        ASSERT_EQ(second.StartAddress, start);

        std::string whole = bytes;
        whole.resize(static_cast<std::size_t>(start) * 2048, '\0');
        whole += ReadFile(s2);
        const std::string wholeFile = out.write("whole.img", whole);
        ExpectReadersExtract(wholeFile, " -load sbsector " + std::to_string(start));

        for (const bool joliet : {false, true}) {
            const auto listed = ListedRecords(wholeFile, joliet ? "-J" : "", start);
            const auto& before = joliet ? firstJoliet : firstListing;
            for (std::string name : {"several.bin;1", "over.bin;1", "sub/link1.bin;1", "sub/link2.bin;1"}) {
                if (!joliet)
                    std::transform(name.begin(), name.end(), name.begin(),
                                   [](unsigned char ch) { return std::toupper(ch); });
                SCOPED_TRACE(name);
                ASSERT_EQ(listed.count(name), 1u);
                const auto& now = listed.at(name);
                const auto& then = before.at(name);
                ASSERT_EQ(now.size(), then.size());
                for (std::size_t i = 0; i < now.size(); ++i) {
                    EXPECT_EQ(now[i].extent, then[i].extent);
                    EXPECT_EQ(now[i].size, then[i].size);
                    EXPECT_EQ(now[i].flags, then[i].flags);
                }
            }
            ASSERT_EQ(listed.at(joliet ? "new.bin;1" : "NEW.BIN;1").size(), 1u)
                << "a new file of one usual section";
        }
    }
}

// Records written by hand: runs of sections that join up into a file, and runs that do not,
// which are left out with their reason while the records around them are taken.
TEST(MultiExtentImport, OnlySectionsThatJoinUpBecomeAFile) {
    const auto rec = [](const std::string& id, std::uint32_t extent, std::uint32_t size, std::uint8_t flags) {
        return RecordSpec{Bytes(id), extent, size, flags, 0};
    };
    const struct {
        const char* what;
        std::vector<RecordSpec> records;
        std::map<std::string, std::int64_t> files; // long name -> size
        std::vector<std::string> skipped;
    } cases[] = {
        {"two sections",
         {rec("BIG.BIN;1", 30, 4096, 0x80), rec("BIG.BIN;1", 32, 10, 0), rec("NEXT.TXT;1", 33, 3, 0)},
         {{"BIG.BIN", 4106}, {"NEXT.TXT", 3}},
         {}},
        {"sections out of order, hidden",
         {rec("BIG.BIN;1", 40, 2048, 0x81), rec("BIG.BIN;1", 30, 2048, 0x81), rec("BIG.BIN;1", 35, 1, 1)},
         {{"BIG.BIN", 4097}},
         {}},
        {"another name before the last section",
         {rec("BIG.BIN;1", 30, 4096, 0x80), rec("NEXT.TXT;1", 33, 3, 0)},
         {{"NEXT.TXT", 3}},
         {"/BIG.BIN"}},
        {"the folder ends first",
         {rec("NEXT.TXT;1", 33, 3, 0), rec("BIG.BIN;1", 30, 4096, 0x80)},
         {{"NEXT.TXT", 3}},
         {"/BIG.BIN"}},
        {"a folder of that name follows",
         {rec("BIG.BIN;1", 30, 4096, 0x80), rec("BIG.BIN", 21, 2048, 0x82)},
         {},
         {"/BIG.BIN"}},
        {"two files whose sections interleave",
         {rec("A.BIN;1", 30, 2048, 0x80), rec("B.BIN;1", 32, 2048, 0x80), rec("A.BIN;1", 31, 2048, 0),
          rec("B.BIN;1", 33, 2048, 0), rec("NEXT.TXT;1", 34, 3, 0)},
         {{"NEXT.TXT", 3}},
         {"/A.BIN", "/B.BIN"}},
        {"a section without a sector",
         {rec("BIG.BIN;1", 30, 4096, 0x80), rec("BIG.BIN;1", 0, 10, 0)},
         {},
         {"/BIG.BIN"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSessionDisc disc;
        disc.tracks = {{1, 1, 0}};
        disc.Put(16, VolumeDescriptor(1, 20));
        disc.Put(17, VolumeDescriptor(255, 0));
        disc.Put(20, DirectorySector(20, 20, c.records));
        disc.Put(21, DirectorySector(21, 20, {}));
        disc.Put(45, std::vector<std::uint8_t>(2048, 0));
        TZelBurner zel;
        zel.ClearImage(1000, 100);
        ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
        std::map<std::string, std::int64_t> files;
        for (const TFEntry* e = TZelBurner::DirTable()[0]->FirstEntry; e; e = e->Next)
            if (!e->Directory)
                files[e->LongName.substr(0, e->LongName.find_last_not_of('.') + 1)] = e->Size;
        EXPECT_EQ(files, c.files);
        std::vector<std::string> skipped;
        for (const TSkippedFile& s : zel.SkippedFiles()) {
            EXPECT_EQ(s.Reason, TSkipReason::BrokenSections) << SkippedText(s);
            skipped.push_back(s.SourceFile);
        }
        EXPECT_EQ(skipped, c.skipped);
        // What was taken is laid out and written again as the disc has it.
        zel.PrepareImage(true);
        if (c.files.count("BIG.BIN")) {
            const TFEntry* big = TZelBurner::DirTable()[0]->ByName.at("BIG.BIN");
            std::vector<std::pair<std::uint32_t, std::uint32_t>> sections, want;
            for (const TFileSection& s : zel.SectionsOf(*big))
                sections.emplace_back(s.Extent, s.Size);
            for (const RecordSpec& r : c.records)
                if (r.id == Bytes("BIG.BIN;1"))
                    want.emplace_back(r.extent, r.size);
            EXPECT_EQ(sections, want);
        }
    }
}

TEST(MultiExtentImport, AFileOfEndlessSectionsIsLeftOutWithBoundedWork) {
    // Sections of one sector each, far more than any disc's file has: the records fill folder
    // sectors of their own.
    FakeSessionDisc disc;
    disc.tracks = {{1, 1, 0}};
    constexpr std::uint32_t perSector = (2048 - 68) / 38, sectors = 80, root = 20;
    disc.Put(16, VolumeDescriptor(1, root, sectors * 2048));
    disc.Put(17, VolumeDescriptor(255, 0));
    std::uint32_t n = 0;
    for (std::uint32_t s = 0; s < sectors; ++s) {
        std::vector<RecordSpec> records;
        for (std::uint32_t i = 0; i < perSector; ++i, ++n)
            records.push_back({Bytes("B.B;1"), 200, 2048,
                               static_cast<std::uint8_t>(s + 1 < sectors || i + 1 < perSector ? 0x80 : 0),
                               0});
        disc.Put(root + s, DirectorySector(root + s, root, records));
    }
    ASSERT_GT(n, 4096u);
    disc.Put(200, std::vector<std::uint8_t>(2048, 0));
    TZelBurner zel;
    zel.ClearImage(1000, 100);
    ASSERT_TRUE(zel.ImportSession(255, nullptr, disc));
    EXPECT_EQ(zel.FileCount(), 0);
    ASSERT_EQ(zel.SkippedFiles().size(), 1u);
    EXPECT_EQ(zel.SkippedFiles()[0].Reason, TSkipReason::BrokenSections);
}

} // namespace
