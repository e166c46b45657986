// Names that every reader agrees on: vemor-cli mkiso on a folder of names that need mapping,
// the list it prints, the identifiers of both trees, their order, and the files that bsdtar, 7z
// and xorriso extract.

#include "IsoWalk.h"
#include "TestFiles.h"
#include "tests/Tools.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

using namespace vemor;
using test::Installed;
using test::IsoImage;
using test::Output;
using test::Q;
using test::Shell;
namespace fs = std::filesystem;

namespace {

const std::string Grin = "\xF0\x9F\x98\x80";   // U+1F600, outside what UCS-2 holds
const std::string Smiley = "\xF0\x9F\x98\x83"; // U+1F603

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::u16string Ucs2(const std::string& be) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2)
        out += static_cast<char16_t>(static_cast<unsigned char>(be[i]) << 8 |
                                     static_cast<unsigned char>(be[i + 1]));
    return out;
}

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ECMA-119 9.3: records by name part, then extension, the shorter padded with blanks; Joliet pads
// with 00h instead. A primary file identifier has its one "." and ";1"; a Joliet one may hold
// several dots, the last leads the extension.
template <class Str>
std::pair<Str, Str> SortParts(Str id, bool isFile, bool lastDot) {
    if (!isFile)
        return {id, Str()};
    const auto semi = id.rfind(';');
    if (semi != Str::npos)
        id.resize(semi);
    const auto dot = lastDot ? id.rfind('.') : id.find('.');
    if (dot == Str::npos)
        return {id, Str()};
    return {id.substr(0, dot), id.substr(dot + 1)};
}

template <class Str>
int Padded(const Str& a, const Str& b) {
    using Unit = std::make_unsigned_t<typename Str::value_type>;
    const Unit pad = std::is_same_v<Str, std::u16string> ? 0 : ' ';
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const Unit ca = i < a.size() ? static_cast<Unit>(a[i]) : pad;
        const Unit cb = i < b.size() ? static_cast<Unit>(b[i]) : pad;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

template <class Str>
bool SortsBefore(const Str& a, bool aFile, const Str& b, bool bFile, bool lastDot) {
    const auto pa = SortParts(a, aFile, lastDot), pb = SortParts(b, bFile, lastDot);
    const int n = Padded(pa.first, pb.first);
    return n != 0 ? n < 0 : Padded(pa.second, pb.second) < 0;
}

std::u16string Upper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return s;
}

// Checks both trees of `image`: legal identifiers, unique in each directory (Joliet: without
// case), records sorted, and all four path tables sorted and pointing at the right directories.
void CheckTrees(const IsoImage& image) {
    // d-characters, and the "~" of the alternate names that every reader takes as Windows writes it.
    const std::regex isoDir("[A-Z0-9_~]{1,31}"), isoFile("[A-Z0-9_~]{0,30}\\.[A-Z0-9_]{0,30};1");
    for (bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "Joliet tree" : "primary tree");
        const auto dirs = image.Directories(joliet);
        for (const auto& [path, dir] : dirs) {
            const auto records = image.Records(dir.extent, dir.size);
            std::set<std::u16string> keys;
            std::set<std::string> ids;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const auto& r = records[i];
                if (joliet) {
                    std::u16string id = Ucs2(r.id);
                    if (!r.isDir) {
                        ASSERT_EQ(id.substr(id.size() - 2), u";1") << Utf8(id);
                        id.resize(id.size() - 2);
                    }
                    EXPECT_LE(id.size(), 103u) << Utf8(id);
                    EXPECT_NE(id.back(), u'.') << Utf8(id);
                    for (char16_t c : id) {
                        EXPECT_TRUE(c >= 0x20 && std::u16string(u"*/:;?\\").find(c) == std::u16string::npos)
                            << Utf8(id);
                    }
                    EXPECT_TRUE(keys.insert(Upper(id)).second) << "twice: " << Utf8(id);
                    if (i > 0) {
                        EXPECT_TRUE(SortsBefore(Ucs2(records[i - 1].id), !records[i - 1].isDir, Ucs2(r.id),
                                                !r.isDir, true))
                            << Utf8(Ucs2(records[i - 1].id)) << " before " << Utf8(Ucs2(r.id));
                    }
                } else {
                    EXPECT_TRUE(std::regex_match(r.id, r.isDir ? isoDir : isoFile)) << r.id;
                    EXPECT_TRUE(ids.insert(r.id).second) << "twice: " << r.id;
                    if (i > 0) {
                        EXPECT_TRUE(
                            SortsBefore(records[i - 1].id, !records[i - 1].isDir, r.id, !r.isDir, false))
                            << records[i - 1].id << " before " << r.id;
                    }
                }
            }
        }
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(bigEndian ? "type M" : "type L");
            const auto table = image.PathTable(joliet, bigEndian);
            ASSERT_EQ(table.size(), dirs.size());
            std::vector<std::string> paths{""};
            for (std::size_t i = 1; i < table.size(); ++i) {
                const auto& r = table[i];
                ASSERT_GE(r.parent, 1);
                ASSERT_LE(r.parent, i);
                EXPECT_GE(r.parent, table[i - 1].parent);
                if (i > 1 && r.parent == table[i - 1].parent) {
                    if (joliet)
                        EXPECT_LT(Padded(Ucs2(table[i - 1].id), Ucs2(r.id)), 0) << Utf8(Ucs2(r.id));
                    else
                        EXPECT_LT(Padded(table[i - 1].id, r.id), 0) << r.id;
                }
                const std::string& parentPath = paths[r.parent - 1];
                paths.push_back(parentPath.empty() ? r.id : parentPath + "/" + r.id);
                auto it = dirs.find(paths.back());
                ASSERT_NE(it, dirs.end()) << paths.back();
                EXPECT_EQ(it->second.extent, r.extent) << paths.back();
            }
        }
    }
}

class NamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        cli = bin ? std::string(bin) + "/vemor-cli" : "";
        ASSERT_EQ(::access(cli.c_str(), X_OK), 0)
            << "vemor-cli is not built, although this suite comes with it";
        for (const char* tool : {"isoinfo", "bsdtar", "7z", "xorriso"})
            ASSERT_TRUE(Installed(tool));
    }

    // Runs mkiso on the folder "names" of the source, expecting exit status `status` (3: written,
    // with names changed); returns its stderr lines.
    std::vector<std::string> Mkiso(const std::string& extra = "", int status = 0) {
        const std::string errFile = out / "stderr.txt";
        const Output o = Shell("(" + Q(cli) + " mkiso -o " + Q(iso) + " " + extra + " " + Q(src / "names") +
                               " 2>" + Q(errFile) + ")");
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == status)
            << o.status << "\n"
            << o.text << test::ReadFile(errFile);
        return Lines(test::ReadFile(errFile));
    }

    std::map<std::string, std::string> Extracted(const std::string& dir) {
        std::map<std::string, std::string> got;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                got[fs::relative(e.path(), dir).string()] = test::ReadFile(e.path().string());
        return got;
    }

    std::string cli;
    test::TempDir src, out;
    const std::string iso = out / "names.iso";
};

TEST_F(NamesTest, EveryNameIsUniqueLegalListedAndExtractedWithItsContent) {
    const std::string e64(64, 'e'), f103(103, 'f'), g127(127, 'g'), h200(200, 'h');
    const struct {
        std::string source; // below "names"
        std::string content;
        std::string shown; // where readers extract it, below "names"; "" when it is refused
    } cases[] = {
        {Grin + ".txt", "grin", "_.txt"},
        {Smiley + ".txt", "smiley", "_~1.txt"},
        {"a" + Grin + ".txt", "a-grin", "a_~1.txt"},
        {"a_.txt", "a-underscore", "a_.txt"},
        {"\xFF.bin", "ff", "_~1.bin"},
        {"\xFE.bin", "fe", "_.bin"},
        {"a:b;c?d*e\\f.txt", "forbidden", "a_b_c_d_e_f.txt"},
        {"tab\there.txt", "tab", "tab_here.txt"},
        {"Case.txt", "upper", "Case.txt"},
        {"case.txt", "lower", "case~1.txt"}, // a case twin: readers ignore case
        {"Docs/one.txt", "one", "Docs/one.txt"},
        {"docs/two.txt", "two", "docs~1/two.txt"},
        {"Foo", "file Foo", "Foo~1"},
        {"foo/inner.txt", "inner", "foo/inner.txt"},
        {Grin + "/in1.txt", "in1", "_/in1.txt"},
        {Smiley + "/in2.txt", "in2", "_~1/in2.txt"},
        {"back\\slash/file.txt", "backslash", "back_slash/file.txt"},
        {e64, "64", e64},
        {f103, "103", f103},
        {g127, "127", std::string(103, 'g')},
        {h200, "200", std::string(103, 'h')},
        {"README", "readme", "README"},
    };
    std::map<std::string, std::string> expected;
    for (const auto& c : cases) {
        src.write("names/" + c.source, c.content);
        if (!c.shown.empty())
            expected["names/" + c.shown] = c.content;
    }
    // Without Rock Ridge, so that every reader below takes the Joliet tree.
    const std::vector<std::string> lines = Mkiso("--no-rock-ridge --label " + Q("names: 2024?"), 3);
    const std::string n = "/names/";
    // Names that need no change keep them (a folder before a file); then the changed folders and
    // files, each in the order of the compilation.
    const std::string same = "another entry has that Joliet name";
    const std::string chars = "characters Joliet cannot hold";
    const std::string twin = "another entry's name differs only by case";
    const std::vector<std::string> listed = {
        "renamed " + n + "docs -> " + n + "docs~1 (" + twin + ")",
        "renamed " + n + "Foo -> " + n + "Foo~1 (" + twin + ")",
        "renamed " + n + "case.txt -> " + n + "case~1.txt (" + twin + ")",
        "renamed " + n + "back\\slash -> " + n + "back_slash (" + chars + ")",
        "renamed " + n + Grin + " -> " + n + "_ (" + chars + ")",
        "renamed " + n + Smiley + " -> " + n + "_~1 (" + chars + ", " + same + ")",
        "renamed " + n + "a:b;c?d*e\\f.txt -> " + n + "a_b_c_d_e_f.txt (" + chars + ")",
        "renamed " + n + "a" + Grin + ".txt -> " + n + "a_~1.txt (" + chars + ", " + same + ")",
        "renamed " + n + g127 + " -> " + n + std::string(103, 'g') + " (cut to 103 characters)",
        "renamed " + n + h200 + " -> " + n + std::string(103, 'h') + " (cut to 103 characters)",
        "renamed \"" + n + "tab\\there.txt\" -> " + n + "tab_here.txt (" + chars + ")",
        "renamed " + n + Grin + ".txt -> " + n + "_.txt (" + chars + ")",
        "renamed " + n + Smiley + ".txt -> " + n + "_~1.txt (" + chars + ", " + same + ")",
        "renamed \"" + n + "\\376.bin\" -> " + n + "_.bin (" + chars + ")",
        "renamed \"" + n + "\\377.bin\" -> " + n + "_~1.bin (" + chars + ", " + same + ")",
        "label \"names: 2024?\" is written as \"NAMES__2024_\" in the ISO 9660 volume descriptor",
        "the image was written with 15 entries renamed (listed above)",
    };
    EXPECT_EQ(lines, listed);

    std::string bytes = test::ReadFile(iso);
    ASSERT_GT(bytes.size(), 20u * 2048);
    CheckTrees(IsoImage(bytes));
    const Output info = Shell("isoinfo -d -i " + Q(iso));
    EXPECT_NE(info.text.find("Volume id: NAMES__2024_\n"), std::string::npos) << info.text;

    const struct {
        const char* name;
        std::string command;
    } readers[] = {
        {"bsdtar", "bsdtar -x -f " + Q(iso) + " -C "},
        {"7z", "7z x -y " + Q(iso) + " -o"},
        {"xorriso", "xorriso -osirrox on -indev " + Q(iso) + " -extract / "},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        const std::string dir = out.mkdir(r.name);
        const Output o = Shell(r.command + Q(dir) + " 2>&1");
        ASSERT_EQ(o.status, 0) << o.text;
        EXPECT_EQ(Extracted(dir), expected);
    }
    // The readers above take the Joliet tree; the primary tree holds the case twins too, each
    // under an 8.3 name of its own.
    for (const auto& [path, content] : {std::pair<std::string, std::string>{"/NAMES/CASE.TXT;1", "upper"},
                                        {"/NAMES/CASE~1.TXT;1", "lower"}}) {
        const Output o = Shell("isoinfo -i " + Q(iso) + " -x " + Q(path));
        EXPECT_EQ(o.status, 0) << path;
        EXPECT_EQ(o.text, content) << path;
    }
    const Output listing = Shell("isoinfo -l -i " + Q(iso));
    EXPECT_NE(listing.text.find(" CASE.TXT;1"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find(" CASE~1.TXT;1"), std::string::npos) << listing.text;
}

TEST_F(NamesTest, RecordsAndPathTablesOfBothTreesAreSortedByTheirOwnIdentifiers) {
    // Mixed case, "_" (which sorts after the capitals and before the small letters), names whose
    // primary identifiers sort differently from their Joliet names, files beside folders.
    for (const char* folder : {"beta", "Alpha", "_under", "alpha2", "Zed", "zz.top", "b_c", "B.C"})
        src.write(std::string("names/") + folder + "/x_" + folder + ".txt", folder);
    for (const char* file :
         {"b.txt", "B.TXT2", "_a", "a_b.c", "A.b", "zeta", "Zeta.md", "a.tar.gz", "a~b", "ab"})
        src.write(std::string("names/") + file, file);
    for (int i = 0; i < 40; ++i)
        src.write("names/many/" + std::string(i % 2 ? "Item " : "item_") + std::to_string(40 - i) + ".dat",
                  "x");
    Mkiso();
    CheckTrees(IsoImage(test::ReadFile(iso)));
}

// Joliet compares identifiers padded with 00h, not with blanks: "x.txt" before "x .txt", "d" before
// "d ", as isoinfo reads the records and path table back. Names the list shows under another name
// are listed by the names they were given: a name with a line break quoted, one line each; a
// name of dots or with dots of its own at the end by its whole name.
TEST_F(NamesTest, JolietPadsWithZeroAndTheListQuotesOddNames) {
    const struct {
        std::string source; // below "names"
        std::string listed; // its line in the list of changed names, "" for none
    } cases[] = {
        {"x .txt", ""},
        {"x.txt", ""},
        {"x ", ""},
        {"x", ""},
        {"d /in", ""},
        {"d/in", ""},
        {"a\nb.txt", "renamed \"/names/a\\nb.txt\" -> /names/a_b.txt (characters Joliet cannot hold)"},
        {"\x1b[2Jc.txt",
         "renamed \"/names/\\033[2Jc.txt\" -> /names/_[2Jc.txt (characters Joliet cannot hold)"},
        {"...", "renamed /names/... -> /names/_ (characters Joliet cannot hold)"},
        {"notes..", "renamed /names/notes.. -> /names/notes (characters Joliet cannot hold)"},
    };
    std::vector<std::string> listed;
    for (const auto& c : cases) {
        src.write("names/" + c.source, c.source);
        if (!c.listed.empty())
            listed.push_back(c.listed);
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> lines;
    for (const std::string& line : Mkiso("", 3))
        if (line.rfind("renamed ", 0) == 0 || line.rfind("merged ", 0) == 0)
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, listed);

    const std::string bytes = test::ReadFile(iso);
    CheckTrees(IsoImage(bytes));
    // The order as an independent reader meets the records.
    const Output o = Shell("isoinfo -J -l -i " + Q(iso));
    ASSERT_EQ(o.status, 0) << o.text;
    std::vector<std::string> order;
    bool inNames = false;
    for (const std::string& line : Lines(o.text)) {
        if (line.rfind("Directory listing of ", 0) == 0)
            inNames = line == "Directory listing of /names/";
        else if (inNames && line.size() > 58 && line.find("]  ") != std::string::npos)
            order.push_back(line.substr(line.find("]  ") + 3));
    }
    const std::vector<std::string> expected = {". ",         ".. ",      "_;1 ",  "_[2Jc.txt;1 ",
                                               "a_b.txt;1 ", "d ",       "d  ",   "notes;1 ",
                                               "x;1 ",       "x.txt;1 ", "x ;1 ", "x .txt;1 "};
    EXPECT_EQ(order, expected) << o.text;
}

} // namespace
