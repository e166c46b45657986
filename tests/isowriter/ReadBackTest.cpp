// Images read back by programs that have nothing to do with Vemor: the names every tree shows, and
// every file's bytes, must come out as they went in.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "isowriter/CDBC.h"
#include "isowriter/Names.h"
#include "TestFiles.h"

using namespace vemor;
namespace fs = std::filesystem;

namespace {

struct Output {
    int status;
    std::string text;
};

Output Shell(const std::string& command) {
    Output out{-1, ""};
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.text.append(buf, n);
    out.status = ::pclose(p);
    return out;
}

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool).status == 0; }

std::string Q(const std::string& s) { return "'" + s + "'"; }

// Every regular file below `root`, by path relative to it, a trailing "." of a name dropped
// (readers differ in whether they show the dot the image gives names without an extension).
std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        std::string rel = fs::relative(e.path(), root).string();
        if (rel.back() == '.')
            rel.pop_back();
        out[rel] = test::ReadFile(e.path().string());
    }
    return out;
}

std::string Random(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

class ReadBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"isoinfo", "iso-info", "iso-read", "bsdtar", "7z", "xorriso", "isovfy"})
            if (!Have(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
        zel.ClearImage(65535, 8191);
        zel.WritePostGap = false;
        zel.IdVolume = "Read back";
        zel.DateCreation = zel.DateModification = NowDateTime();
    }

    // Puts `rel` (under the source folder) into the image and into the expected view of readers.
    void Add(const std::string& rel, const std::string& content, const std::string& shownAs = "") {
        const std::string path = src.write(rel, content);
        const fs::path p(rel);
        const std::string parent = p.parent_path().string();
        std::string imageDir = "\\" + parent;
        std::replace(imageDir.begin(), imageDir.end(), '/', '\\');
        ASSERT_NE(zel.ForceDirectory(imageDir), nullptr) << rel;
        ASSERT_EQ(zel.AddFile(imageDir, path, false), 1) << rel;
        std::string shown = shownAs.empty() ? rel : (parent.empty() ? shownAs : parent + "/" + shownAs);
        expected[shown] = content;
    }

    std::string Make() {
        const std::string iso = out / "image.iso";
        zel.ISOFileName = iso;
        zel.PrepareImage(true);
        std::string error = "not called";
        zel.OnWriteDone = [&error](void*, const std::string& e) { error = e; };
        EXPECT_TRUE(zel.BurnImage(TWriteTarget::File));
        zel.WaitForBurn();
        EXPECT_EQ(error, "");
        EXPECT_TRUE(zel.SkippedFiles().empty());
        return iso;
    }

    // The tree laid out with the cases that break burners.
    void NastyTree() {
        Add("name with spaces.txt", "spaces");
        Add("dots.in.the.name.tar.gz", Random(3000, 1));
        Add("noextension", "no extension");
        Add(std::string(64, 'L') + ".txt", "sixty-four");
        Add(std::string(123, 'n') + ".txt", "cut", std::string(99, 'n') + ".txt");
        Add("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93.txt", "latin and a check mark");
        Add("\xE6\x97\xA5\xE6\x9C\xAC.txt", "japanese");
        Add("smile\xF0\x9F\x98\x80.txt", "outside the BMP", "smile_.txt");
        Add(".hidden", "hidden");
        Add("empty.dat", "");
        for (int i = 0; i < 12; ++i)
            Add("Quarterly report " + std::to_string(i) + ".xlsx", Random(100 + i, 10 + i));
        std::string deep;
        for (int i = 0; i < 7; ++i)
            deep += "level " + std::to_string(i) + "/";
        Add(deep + "bottom.bin", Random(70000, 2));
        for (int i = 0; i < 300; ++i)
            Add("many/entry number " + std::to_string(i) + ".txt", std::to_string(i));
        Add("big/data.bin", Random(5 * 1024 * 1024 + 123, 3));
        ASSERT_NE(zel.CreateDirectory("\\", "empty folder"), nullptr);
    }

    TZelBurner zel;
    test::TempDir src, out;
    std::map<std::string, std::string> expected;
};

TEST_F(ReadBackTest, ExtractingReadersGetEveryFileBack) {
    NastyTree();
    const std::string iso = Make();
    const struct {
        const char* name;
        std::string command;
    } readers[] = {
        {"bsdtar", "bsdtar -x -f " + Q(iso) + " -C "},
        {"7z", "7z x -y " + Q(iso) + " -o"},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        const std::string dir = out.mkdir(r.name);
        const Output o = Shell(r.command + Q(dir));
        ASSERT_EQ(o.status, 0) << o.text;
        const auto got = FilesBelow(dir);
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [name, content] : expected) {
            auto it = got.find(name);
            ASSERT_NE(it, got.end()) << name;
            EXPECT_TRUE(it->second == content) << name;
        }
        EXPECT_TRUE(fs::is_directory(dir + "/empty folder"));
    }
}

TEST_F(ReadBackTest, ListingsOfBothTreesAndTheVerifierAgree) {
    NastyTree();
    const std::string iso = Make();

    const Output info = Shell("isoinfo -d -i " + Q(iso));
    EXPECT_NE(info.text.find("Volume id: READ BACK"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("Joliet with UCS level 1 found"), std::string::npos);
    EXPECT_NE(info.text.find("Logical block size is: 2048"), std::string::npos);

    // Primary tree: 8.3 names of upper-case letters, digits and "_" for files.
    const Output primary = Shell("isoinfo -f -i " + Q(iso));
    ASSERT_EQ(primary.status, 0);
    const std::regex file83(R"([A-Z0-9_]{1,6}~[0-9]\.[A-Z0-9_]{0,3};1|[A-Z0-9_]{2}[0-9A-F]{4}~[1-9]\.[A-Z0-9_]{0,3};1|[A-Z0-9_]{1,8}\.[A-Z0-9_]{0,3};1)");
    std::istringstream lines(primary.text);
    std::set<std::string> seen;
    int files = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
        const std::string name = line.substr(line.rfind('/') + 1);
        if (name.find(";1") == std::string::npos)
            continue;
        ++files;
        EXPECT_TRUE(std::regex_match(name, file83)) << line;
    }
    EXPECT_EQ(files, static_cast<int>(expected.size()));

    // Joliet tree as xorriso sees it.
    const Output found = Shell("xorriso -indev " + Q(iso) + " -find / -type f");
    ASSERT_EQ(found.status, 0) << found.text;
    std::set<std::string> listed;
    std::istringstream xl(found.text);
    for (std::string line; std::getline(xl, line);)
        if (line.size() > 2 && line.front() == '\'')
            listed.insert(line.substr(2, line.size() - 3));
    std::set<std::string> want;
    for (const auto& [name, content] : expected)
        want.insert(name);
    EXPECT_EQ(listed, want);

    // Joliet tree as isoinfo lists it: every file under its long name, with its size. isoinfo
    // prints the names in ISO 8859-1, with "_" for what that cannot show.
    const Output joliet = Shell("isoinfo -l -J -j iso8859-1 -i " + Q(iso));
    ASSERT_EQ(joliet.status, 0) << joliet.text;
    std::map<std::string, std::size_t> jolietSizes;
    {
        std::istringstream in(joliet.text);
        const std::regex heading(R"(Directory listing of (/.*))");
        const std::regex file(R"(^-\S*\s+\d+\s+\d+\s+\d+\s+(\d+) .*\]  (.*);1 $)");
        std::string dir;
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, m, heading)) {
                dir = m[1].str().substr(1);
            } else if (std::regex_match(line, m, file)) {
                std::string name = m[2].str();
                if (name.back() == '.')
                    name.pop_back();
                jolietSizes[dir + name] = std::stoul(m[1].str());
            }
        }
    }
    std::map<std::string, std::size_t> wantSizes, latin1Sizes;
    for (const auto& [name, content] : expected) {
        wantSizes[name] = content.size();
        std::string latin1;
        for (char32_t c : CodePoints(name))
            latin1 += c <= 0xFF ? static_cast<char>(c) : '_';
        latin1Sizes[latin1] = content.size();
    }
    EXPECT_EQ(jolietSizes, latin1Sizes);

    // libcdio's reader: every path of the Joliet tree, folders included, files with their sizes.
    const Output cdio = Shell("iso-info -f --no-header -i " + Q(iso));
    ASSERT_EQ(cdio.status, 0) << cdio.text;
    std::map<std::string, std::size_t> cdioSizes;
    {
        std::istringstream in(cdio.text);
        const std::regex entry(R"(^\s*(\d+) /(.*)$)");
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_match(line, m, entry))
                cdioSizes[m[2].str()] = std::stoul(m[1].str());
    }
    EXPECT_EQ(cdioSizes.size(), static_cast<std::size_t>(zel.FileCount()));
    for (const auto& [name, size] : wantSizes) {
        auto it = cdioSizes.find(name);
        ASSERT_NE(it, cdioSizes.end()) << name;
        EXPECT_EQ(it->second, size) << name;
    }

    const Output verify = Shell("isovfy " + Q(iso));
    EXPECT_NE(verify.text.find("No errors found"), std::string::npos) << verify.text;

    // iso-read finds every file under its primary-tree path, byte for byte.
    int extracted = 0;
    for (const TFEntry* e : TZelBurner::FileTable()) {
        if (e->Directory)
            continue;
        std::string path = "/" + e->ShortName + ";1";
        // The entry's directory: the one whose list holds it.
        for (const TDEntry* d : TZelBurner::DirTable()) {
            bool mine = false;
            for (const TFEntry* x = d->FirstEntry; x && !mine; x = x->Next)
                mine = x == e;
            if (!mine)
                continue;
            for (const TDEntry* up = d; up != TZelBurner::DirTable()[0]; up = up->Parent)
                path = "/" + up->ShortName + path;
            break;
        }
        const std::string target = out / ("read" + std::to_string(extracted++));
        const Output r = Shell("iso-read -i " + Q(iso) + " -e " + Q(path) + " -o " + Q(target));
        ASSERT_EQ(r.status, 0) << path << r.text;
        EXPECT_TRUE(test::ReadFile(target) == test::ReadFile(e->SourceFile)) << path;
    }
    EXPECT_EQ(extracted, static_cast<int>(expected.size()));
}

TEST_F(ReadBackTest, BootImagesAreFoundByElToritoReaders) {
    const struct {
        const char* name;
        std::size_t size;
        const char* emulation;
    } images[] = {{"floppy.ima", 1474560, "fd1.4"}, {"disk.img", 3 * 1024 * 1024 + 512, "hd"}};
    for (const auto& b : images) {
        SCOPED_TRACE(b.name);
        zel.ClearImage(65535, 8191);
        expected.clear();
        Add("kernel.txt", "boot me");
        const std::string image = Random(b.size, 7);
        zel.Bootable = true;
        zel.BootImage = src.write(b.name, image);
        const std::string iso = Make();
        const Output report = Shell("xorriso -indev " + Q(iso) + " -report_el_torito plain");
        ASSERT_EQ(report.status, 0) << report.text;
        std::smatch m;
        const std::regex line(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+(\S+)\s+0x0000\s+0x00\s+1\s+(\d+))");
        ASSERT_TRUE(std::regex_search(report.text, m, line)) << report.text;
        EXPECT_EQ(m[1].str(), b.emulation);
        const std::size_t lba = std::stoul(m[2].str());
        EXPECT_EQ(lba, static_cast<std::size_t>(zel.BootImageSector));
        const std::string disc = test::ReadFile(iso);
        EXPECT_TRUE(disc.substr(lba * 2048, image.size()) == image);
        const Output info = Shell("isoinfo -d -i " + Q(iso));
        EXPECT_NE(info.text.find("El Torito VD version 1 found"), std::string::npos) << info.text;
        const auto got = Shell("bsdtar -x -f " + Q(iso) + " -O kernel.txt");
        EXPECT_EQ(got.text, "boot me");
    }
}

TEST_F(ReadBackTest, WithoutJolietReadersSeeThePrimaryTree) {
    zel.JolietFileSystem = false;
    Add("Some Document.txt", "doc");
    Add("sub folder/readme", "r");
    const std::string iso = Make();
    const Output info = Shell("isoinfo -d -i " + Q(iso));
    EXPECT_NE(info.text.find("NO Joliet present"), std::string::npos) << info.text;
    const std::string dir = out.mkdir("x");
    ASSERT_EQ(Shell("bsdtar -x -f " + Q(iso) + " -C " + Q(dir)).status, 0);
    const std::map<std::string, std::string> want = {{"SOMEDO~1.TXT", "doc"}, {"SUB_FOLDER/README", "r"}};
    EXPECT_EQ(FilesBelow(dir), want);
}

} // namespace
