// A file of 5 GiB burned with vemor-cli onto a double-layer DVD+R and a BD-R of the virtual
// recorder, verified, and read back whole by xorriso, bsdtar and 7-Zip. The source is sparse; the
// recorder's sectors and the exported image take 5 GiB each while a disc is checked.

#include "BurnFixture.h"
#include "tests/Tools.h"

#include <fcntl.h>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

constexpr std::int64_t FiveGiB = 5LL << 30;

// The SHA-256 that sha256sum prints for what `command` writes to its standard output.
std::string Sha256Of(const std::string& command) {
    const Output o = Shell(command + " | sha256sum");
    std::smatch m;
    const std::regex sum(R"(^([0-9a-f]{64})  -\s*$)");
    std::istringstream in(o.text);
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, sum))
            return m[1].str();
    return "no checksum: " + o.text;
}

class BigFileBurn : public BurnFixture {};

TEST_F(BigFileBurn, FiveGiBFileReadsBackWholeFromDoubleLayerDvdAndBd) {
    for (const char* tool : {"xorriso", "bsdtar", "7z", "isoinfo", "sha256sum"})
        ASSERT_TRUE(Installed(tool));
    // Marker bytes where the sections meet and at both ends, zeros (holes) between them.
    const std::string source = dir.write("big/video.bin", "");
    {
        const int fd = ::open(source.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, FiveGiB), 0);
        const std::pair<std::int64_t, char> markers[] = {{0, 'A'},
                                                         {(4LL << 30) - 1, 'B'},
                                                         {4LL << 30, 'C'},
                                                         {MaxSectionBytes - 1, 'D'},
                                                         {MaxSectionBytes, 'E'},
                                                         {FiveGiB - 1, 'F'}};
        for (const auto& [at, byte] : markers)
            ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
        ::close(fd);
    }
    dir.write("big/note.txt", "a small file beside it\n");
    const std::string want = Sha256Of("cat " + Q(source));

    for (const vd::MediumKind kind : {vd::MediumKind::DVDPlusRDL, vd::MediumKind::BDR}) {
        SCOPED_TRACE(vd::InfoOf(kind).name);
        // The drive empties its buffer as fast as the scratch disk takes the sectors: at the
        // disc's own 8x a burn of 5 GiB would take minutes and show nothing more.
        vd::DriveConfig drive;
        drive.bufferKBs = 4'000'000;
        Place(vd::Medium::Blank(kind, 0), drive);
        const Output burn = Shell(Q(bin + "/vemor-cli") + " burn --verify " + Q(dir / "big"));
        ASSERT_EQ(burn.status, 0) << burn.text;
        EXPECT_TRUE(std::regex_search(burn.text, std::regex(R"(\nverified: [0-9.,]+ MB in [0-9.]+ s \()")))
            << burn.text;
        EXPECT_EQ(burn.text.find("skipped"), std::string::npos) << burn.text;

        const std::string iso = Exported();
        vd::DiscStore(dir / "vd/vdrive0").Wipe(); // the export holds the sectors now
        EXPECT_EQ(Sha256Of("xorriso -indev " + Q(iso) +
                           " -osirrox on -concat overwrite - /big/video.bin 2>/dev/null"),
                  want);
        EXPECT_EQ(Sha256Of("bsdtar -x -O -f " + Q(iso) + " big/video.bin"), want);
        EXPECT_EQ(Sha256Of("7z x -so " + Q(iso) + " big/video.bin 2>/dev/null"), want);

        // Both trees list the file in two sections: a full one and the rest.
        for (const char* tree : {"", "-J"}) {
            SCOPED_TRACE(std::string("isoinfo -l ") + tree);
            const Output list = Shell("isoinfo -l " + std::string(tree) + " -i " + Q(iso));
            ASSERT_EQ(list.status, 0) << list.text;
            std::vector<std::int64_t> sizes;
            std::istringstream in(list.text);
            const std::regex record(
                R"(^-\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s.*\s(?:VIDEO\.BIN|video\.bin);1\s*$)");
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (std::regex_match(line, m, record))
                    sizes.push_back(std::stoll(m[1].str()));
            }
            EXPECT_EQ(sizes, (std::vector<std::int64_t>{MaxSectionBytes, FiveGiB - MaxSectionBytes}));
        }
        std::filesystem::remove(iso);
    }
}

} // namespace
