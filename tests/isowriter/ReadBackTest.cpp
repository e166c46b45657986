// Images read back by programs that have nothing to do with Vemor: the names every tree shows, and
// every file's bytes, must come out as they went in.

#include "TestFiles.h"
#include "isowriter/CDBC.h"
#include "isowriter/Names.h"
#include "tests/Tools.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vemor;
using test::Installed;
using test::Output;
using test::PrimaryTreePath;
using test::Q;
using test::Random;
using test::Shell;
namespace fs = std::filesystem;

namespace {

// Every regular file below `root`, by path relative to it, a trailing "." of a name dropped
// (readers differ in whether they show the dot the image gives names without an extension).
std::map<std::string, std::string> FilesBelow(const std::string& root) {
    // Keys are paths relative to root, so a file "noextension." under root becomes "noextension".
    // Only regular files are listed, so empty folders never appear.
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

// Fixture for images built by the burner and read with outside tools. A missing tool fails the
// test instead of skipping it.
class ReadBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"isoinfo", "iso-info", "iso-read", "bsdtar", "7z", "xorriso", "isovfy"})
            ASSERT_TRUE(Installed(tool));
        zel.ClearImage(65535, 8191);
        // The Joliet and primary trees as readers without Rock Ridge see them; readers that take
        // Rock Ridge have tests of their own.
        zel.RockRidge = false;
        zel.WritePostGap = false;
        // isoinfo later shows this label as "READ_BACK": upper case, with "_" for the blank.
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
        // Starting from "not called" makes a burn that never calls back fail the check against "".
        std::string error = "not called";
        zel.OnWriteDone = [&error](void*, const std::string& e) { error = e; };
        EXPECT_TRUE(zel.BurnImage(TWriteTarget::File));
        zel.WaitForBurn();
        EXPECT_EQ(error, "");
        // Nothing may be skipped, or `expected` would list files the image lacks.
        EXPECT_TRUE(zel.SkippedFiles().empty());
        return iso;
    }

    // The tree laid out with the cases that break burners.
    void NastyTree() {
        Add("name with spaces.txt", "spaces");
        Add("dots.in.the.name.tar.gz", Random(3000, 1));
        Add("noextension", "no extension");
        Add(std::string(64, 'L') + ".txt", "sixty-four");
        // A 123-character name is shown as 99 n's plus ".txt", 103 characters in all.
        Add(std::string(123, 'n') + ".txt", "cut", std::string(99, 'n') + ".txt");
        Add("Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x9C\x93.txt",
            "latin and a check mark");
        Add("\xE6\x97\xA5\xE6\x9C\xAC.txt", "japanese");
        // The emoji lies outside the BMP, and the whole four-byte character shows as a single "_".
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
        // Equal counts plus every expected name found means no extra or missing files.
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [name, content] : expected) {
            auto it = got.find(name);
            ASSERT_NE(it, got.end()) << name;
            // == inside EXPECT_TRUE keeps a mismatch from printing megabytes of file bytes; only
            // the name is shown.
            EXPECT_TRUE(it->second == content) << name;
        }
        EXPECT_TRUE(fs::is_directory(dir + "/empty folder"));
    }
}

TEST_F(ReadBackTest, ListingsOfBothTreesAndTheVerifierAgree) {
    NastyTree();
    const std::string iso = Make();

    const Output info = Shell("isoinfo -d -i " + Q(iso));
    EXPECT_NE(info.text.find("Volume id: READ_BACK"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("Joliet with UCS level 1 found"), std::string::npos);
    EXPECT_NE(info.text.find("Logical block size is: 2048"), std::string::npos);

    // Primary tree: 8.3 names of upper-case letters, digits and "_" for files.
    const Output primary = Shell("isoinfo -f -i " + Q(iso));
    ASSERT_EQ(primary.status, 0);
    // The three forms allowed are: up to six characters then "~" and a digit; two characters, four
    // hex digits, "~" and a digit from 1 to 9; or a plain name of up to eight characters. Each
    // takes an extension of up to three characters and ";1".
    const std::regex file83(
        R"([A-Z0-9_]{1,6}~[0-9]\.[A-Z0-9_]{0,3};1|[A-Z0-9_]{2}[0-9A-F]{4}~[1-9]\.[A-Z0-9_]{0,3};1|[A-Z0-9_]{1,8}\.[A-Z0-9_]{0,3};1)");
    std::istringstream lines(primary.text);
    std::set<std::string> seen;
    int files = 0;
    for (std::string line; std::getline(lines, line);) {
        // No path may be listed twice. Lines without ";1" are folders and are not counted as
        // files.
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
                // A heading "/many/" gives the prefix "many/", and the root "/" gives "".
                dir = m[1].str().substr(1);
            } else if (std::regex_match(line, m, file)) {
                std::string name = m[2].str();
                if (name.back() == '.')
                    name.pop_back();
                // Only lines of regular files match; group 1 is the size and group 2 the name
                // before ";1".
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
        // Folder lines match too, which is why the count is compared with FileCount() and not with
        // `expected`.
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
    // Folders are skipped. Each file is read out by its 8.3 path into a numbered target and
    // compared with its source.
    for (const TFEntry* e : TZelBurner::FileTable()) {
        if (e->Directory)
            continue;
        const std::string path = PrimaryTreePath(e);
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
        std::string image;
        TBootEmulation emulation;
        const char* shown;
        const char* systemType;
        const char* loadSize;
    } images[] = {
        {"floppy.ima", Random(1474560, 7), TBootEmulation::Auto, "fd1.4", "0x00", "1"},
        {"disk.img", test::HardDiskImage(3 * 1024 * 1024 + 512, 7, 0x83), TBootEmulation::Auto, "hd", "0x83",
         "1"},
        {"loader.bin", Random(20000, 7), TBootEmulation::NoEmulation, "none", "0x00", "4"},
    };
    for (const auto& b : images) {
        SCOPED_TRACE(b.name);
        zel.ClearImage(65535, 8191);
        expected.clear();
        Add("kernel.txt", "boot me");
        const std::string& image = b.image;
        zel.Bootable = true;
        zel.BootEmulation = b.emulation;
        zel.BootImage = src.write(b.name, image);
        const std::string iso = Make();
        const Output report = Shell("xorriso -indev " + Q(iso) + " -report_el_torito plain");
        ASSERT_EQ(report.status, 0) << report.text;
        std::smatch m;
        const std::regex line(
            R"(El Torito boot img :\s+1\s+BIOS\s+y\s+(\S+)\s+0x0000\s+(0x[0-9a-f]{2})\s+(\d+)\s+(\d+))");
        ASSERT_TRUE(std::regex_search(report.text, m, line)) << report.text;
        EXPECT_EQ(m[1].str(), b.shown);
        EXPECT_EQ(m[2].str(), b.systemType);
        EXPECT_EQ(m[3].str(), b.loadSize);
        const std::size_t lba = std::stoul(m[4].str());
        EXPECT_EQ(lba, static_cast<std::size_t>(zel.BootImageSector));
        const std::string disc = test::ReadFile(iso);
        // The boot image's bytes must sit unchanged at that sector.
        EXPECT_TRUE(disc.substr(lba * 2048, image.size()) == image);
        const Output info = Shell("isoinfo -d -i " + Q(iso));
        EXPECT_NE(info.text.find("El Torito VD version 1 found"), std::string::npos) << info.text;
        // "-O" writes the extracted file to standard output, so the file's text is what Shell
        // returns.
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
    // Without Joliet, bsdtar shows the primary names. "Some Document.txt" becomes "SOMEDO~1.TXT",
    // and the blank in the folder name becomes "_".
    const std::map<std::string, std::string> want = {{"SOMEDO~1.TXT", "doc"}, {"SUB_FOLDER/README", "r"}};
    EXPECT_EQ(FilesBelow(dir), want);
}

} // namespace

// vemor-cli mkiso run from a shell: what it prints, its exit status and the image it leaves.
namespace {

// One run of the command line program: its exit status, standard output and standard error.
struct CliRun {
    int status; // exit status of the program
    std::string out, err;
};

class MkisoTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        // The program's folder comes from VEMOR_BIN_DIR; the test is skipped where the variable is
        // unset or the file is not executable.
        cli = bin ? std::string(bin) + "/vemor-cli" : "";
        if (cli.empty() || ::access(cli.c_str(), X_OK) != 0)
            GTEST_SKIP() << "vemor-cli is not part of this build (a core-only build has none)";
        for (const char* tool : {"isoinfo", "bsdtar", "xorriso"})
            ASSERT_TRUE(Installed(tool));
    }

    CliRun Mkiso(const std::string& args, const std::string& env = "") {
        const std::string errFile = out / "stderr.txt";
        // The subshell keeps an `env` prefix such as "TZ=..." to this one run. Standard error goes
        // to a file while Shell captures standard output.
        const Output o = Shell("(" + env + " " + Q(cli) + " mkiso " + args + " 2>" + Q(errFile) + ")");
        // A run ended by a signal reports status -1.
        return {WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1, o.text, test::ReadFile(errFile)};
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string cli;
    test::TempDir src, out;
};

// The 16 digits of a volume descriptor date as seconds since 1970 in the descriptor's own time.
std::int64_t DigitsAsSeconds(const std::string& d) {
    std::tm t{};
    t.tm_year = std::stoi(d.substr(0, 4)) - 1900;
    t.tm_mon = std::stoi(d.substr(4, 2)) - 1;
    t.tm_mday = std::stoi(d.substr(6, 2));
    t.tm_hour = std::stoi(d.substr(8, 2));
    t.tm_min = std::stoi(d.substr(10, 2));
    t.tm_sec = std::stoi(d.substr(12, 2));
    // timegm reads the fields as UTC, so a local time in the descriptor's zone comes out shifted
    // by that zone's offset. The caller adds the same offset to the current time before comparing.
    return ::timegm(&t);
}

TEST_F(MkisoTest, TheImageHoldsEveryPathWithTheLabelAndTheTimeItWasMade) {
    std::map<std::string, std::string> expected;
    auto put = [&](const std::string& rel, const std::string& content) {
        src.write("tree/" + rel, content);
        expected["tree/" + rel] = content;
    };
    put("name with spaces.txt", "spaces");
    put("noextension", "none");
    put("Gr\xC3\xBC\xC3\x9F"
        "e.txt",
        "umlaut");
    put(".hidden", "hidden");
    put("empty.dat", "");
    for (int i = 0; i < 12; ++i)
        put("Quarterly report " + std::to_string(i) + ".xlsx", Random(500 + i, static_cast<unsigned>(i)));
    put("a/b/c/d/e/f/g/h/i/deep.bin", Random(100000, 50));
    for (int i = 0; i < 100; ++i)
        put("many/entry " + std::to_string(i), std::to_string(i));
    src.mkdir("tree/empty folder");
    const std::string extra = src.write("elsewhere/extra.bin", Random(3000, 51));
    expected["extra.bin"] = test::ReadFile(extra);

    const std::string iso = out / "out.iso";
    const CliRun r = Mkiso("-o " + Q(iso) + " --label 'Backup 2024' " + Q(src / "tree") + " " + Q(extra),
                           "TZ=Asia/Kolkata");
    // Kolkata is 330 minutes ahead, matching the shift DigitsAsSeconds leaves in.
    const std::int64_t now = std::time(nullptr) + 330 * 60;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The blank is no d-character: the user is told what the primary descriptor holds.
    EXPECT_EQ(r.err,
              "label \"Backup 2024\" is written as \"BACKUP_2024\" in the ISO 9660 volume descriptor\n");
    // Not a terminal: one plain line per stage, no bar redrawn in place.
    const auto lines = Lines(r.out);
    // The 119 files are 5 named files, 12 reports, 1 deep file, 100 entries and the extra. The 12
    // folders are tree, a to i, many and empty folder.
    const std::string stages[] = {"added 119 files in 12 folders", "laid out the image", "writing " + iso,
                                  "done: " + iso};
    ASSERT_EQ(lines.size(), std::size(stages)) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(stages[i], 0), 0u) << lines[i];
    EXPECT_EQ(r.out.find('\r'), std::string::npos);

    const std::string dir = out.mkdir("x");
    ASSERT_EQ(Shell("bsdtar -x -f " + Q(iso) + " -C " + Q(dir)).status, 0);
    EXPECT_EQ(FilesBelow(dir), expected);
    EXPECT_TRUE(fs::is_directory(dir + "/tree/empty folder"));

    // The primary descriptor is sector 16. Its volume identifier is 32 blank-padded bytes from
    // offset 40, and the two 17-byte dates start at 813 and 830.
    const std::string pvd = test::ReadFile(iso).substr(16 * 2048, 2048);
    EXPECT_EQ(pvd.substr(40, 32), "BACKUP_2024" + std::string(21, ' '));
    for (const std::size_t at : {813u, 830u}) {
        SCOPED_TRACE(at);
        // Each date must lie within two minutes of the shifted current time.
        EXPECT_LE(std::llabs(DigitsAsSeconds(pvd.substr(at, 16)) - now), 120) << pvd.substr(at, 16);
        EXPECT_EQ(pvd[at + 16], 22); // India is 5:30 ahead of GMT: 22 quarter hours
    }
}

TEST_F(MkisoTest, FilesLeftOutOrRenamedAreListedBeforeAnythingIsWritten) {
    const std::string huge = src / "huge.bin";
    src.write("huge.bin", "");
    // Truncating to MaxFileBytes makes the file that large without writing data, enough to be
    // rejected as too large.
    ASSERT_EQ(::truncate(huge.c_str(), MaxFileBytes), 0);
    const std::string longName = src.write(std::string(200, 'n') + ".txt", "long");
    src.write("ok.txt", "fine");
    const std::string iso = out / "out.iso";
    const Output merged = Shell(Q(cli) + " mkiso -o " + Q(iso) + " " + Q(src.path()) + " 2>&1");
    // Exit status 3 is expected: the image is written, but without the huge file.
    ASSERT_TRUE(WIFEXITED(merged.status) && WEXITSTATUS(merged.status) == 3)
        << "written, without the huge file\n"
        << merged.status << "\n"
        << merged.text;
    const std::size_t writing = merged.text.find("writing ");
    const std::size_t tooLarge = merged.text.find("skipped " + huge + ": 2 TiB or larger\n");
    const std::string top = fs::path(src.path()).filename().string();
    const std::string cut = std::string(99, 'n') + ".txt";
    // The 200-character name is cut to 99 n's plus ".txt", 103 characters. Both notices must come
    // before "writing ".
    const std::size_t tooLong =
        merged.text.find("renamed /" + top + "/" + fs::path(longName).filename().string() + " -> /" + top +
                         "/" + cut + " (cut to 103 characters)\n");
    ASSERT_NE(writing, std::string::npos) << merged.text;
    EXPECT_LT(tooLarge, writing) << merged.text;
    EXPECT_LT(tooLong, writing) << merged.text;
    // Only the Joliet tree cuts the name: bsdtar takes the full one from the Rock Ridge entries.
    const std::string dir = out.mkdir("x");
    ASSERT_EQ(Shell("bsdtar -x -f " + Q(iso) + " -C " + Q(dir)).status, 0);
    EXPECT_EQ(FilesBelow(dir),
              (std::map<std::string, std::string>{
                  {top + "/ok.txt", "fine"}, {top + "/" + fs::path(longName).filename().string(), "long"}}));
}

// A label of bytes a terminal acts on is told as C escapes, never sent to the terminal raw.
TEST_F(MkisoTest, TheLabelNoticeNeverPrintsRawControlBytes) {
    src.write("a.txt", "a");
    const CliRun r =
        Mkiso("-o " + Q(out / "out.iso") + " --label \"$(printf '\\033[2Jred\\a')\" " + Q(src.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "label \"\\033[2Jred\\a\" is written as \"__2JRED_\" in the ISO 9660 volume descriptor\n");
}

TEST_F(MkisoTest, AFailureIsOneLineOnStderrAndLeavesNoImage) {
    const std::string huge = src / "only/huge.bin";
    src.write("only/huge.bin", "");
    ASSERT_EQ(::truncate(huge.c_str(), MaxFileBytes), 0);
    src.write("tree/a.txt", "a");
    const std::string iso = out / "out.iso";
    const struct {
        const char* what;
        std::string args, output, message;
    } cases[] = {
        {"missing path", "-o " + Q(iso) + " " + Q(src / "missing"), iso, src / "missing" + " not found"},
        {"output folder missing", "-o " + Q(out / "no/such/out.iso") + " " + Q(src / "tree"),
         out / "no/such/out.iso", "CAN'T CREATE FILE \"" + out / "no/such/out.iso" + "\""},
        {"boot image missing", "--boot " + Q(src / "none.img") + " -o " + Q(iso) + " " + Q(src / "tree"), iso,
         "boot image " + src / "none.img" + " not found"},
        {"nothing left to write", "-o " + Q(iso) + " " + Q(huge), iso, "nothing to write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = Mkiso(c.args);
        // Each failure exits with 1. Its last line of standard error carries the prefix, any
        // earlier lines are "skipped" notices, and no image file is left.
        EXPECT_EQ(r.status, 1);
        const auto lines = Lines(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "vemor-cli mkiso: " + c.message);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("skipped ", 0), 0u) << lines[i];
        EXPECT_FALSE(fs::exists(c.output));
    }
}

TEST_F(MkisoTest, ASourceThatChangedUnderTheWriteFailsTheRunByName) {
    const std::string lying = "/sys/devices/system/cpu/online";
    struct stat st {};
    const std::string content = test::ReadFile(lying);
    if (::stat(lying.c_str(), &st) != 0 || content.empty() ||
        static_cast<std::size_t>(st.st_size) <= content.size())
        GTEST_SKIP() << "no sysfs file whose size exceeds its content";
    const CliRun r = Mkiso("-o " + Q(out / "out.iso") + " " + lying);
    // The run exits 1. Standard error holds the change notice, with both sizes, followed by the
    // summary line.
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> want = {
        "changed while writing " + lying + ": " + std::to_string(st.st_size) + " bytes recorded, " +
            std::to_string(content.size()) + " now (padded with zeros)",
        "vemor-cli mkiso: 1 source file(s) changed while the image was written"};
    EXPECT_EQ(Lines(r.err), want);
}

TEST_F(MkisoTest, OnATerminalTheProgressIsABarWithPercentRateAndTimeLeft) {
    ASSERT_TRUE(Installed("script"));
    src.write("tree/data.bin", Random(300000, 70));
    const std::string iso = out / "out.iso";
    // script runs the program on a pseudo-terminal of its own.
    const Output o =
        Shell("script -qec " + Q(Q(cli) + " mkiso -o " + Q(iso) + " " + Q(src / "tree")) + " /dev/null");
    ASSERT_EQ(o.status, 0) << o.text;
    // At 100% the bar is 30 "#" wide, followed by the rate and the time left.
    EXPECT_TRUE(std::regex_search(o.text, std::regex(R"(\r\[#{30}\] 100%\s+[0-9.]+ MB/s  ETA \d+:\d\d)")))
        << o.text;
    EXPECT_NE(o.text.find("done: " + iso), std::string::npos);
}

TEST_F(MkisoTest, BootImageAndPrimaryTreeOnly) {
    src.write("tree/kernel.txt", "boot me");
    const std::string floppy = src.write("floppy.ima", Random(1474560, 60));
    const std::string iso = out / "boot.iso";
    ASSERT_EQ(Mkiso("--boot " + Q(floppy) + " -o " + Q(iso) + " " + Q(src / "tree")).status, 0);
    const Output report = Shell("xorriso -indev " + Q(iso) + " -report_el_torito plain");
    // A 1474560-byte floppy image passed with --boot is found as fd1.4.
    EXPECT_TRUE(std::regex_search(report.text, std::regex(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+fd1\.4)")))
        << report.text;

    const std::string plain = out / "plain.iso";
    ASSERT_EQ(Mkiso("--no-joliet -o " + Q(plain) + " " + Q(src / "tree")).status, 0);
    const Output info = Shell("isoinfo -d -i " + Q(plain));
    EXPECT_NE(info.text.find("NO Joliet present"), std::string::npos) << info.text;
    // With --no-joliet the listing holds only upper-case primary names, the file with its ";1".
    EXPECT_EQ(Shell("isoinfo -f -i " + Q(plain)).text, "/TREE\n/TREE/KERNEL.TXT;1\n");
}

} // namespace
