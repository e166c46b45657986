// vemor-cli burn --verify and burn-iso --verify on the virtual recorder: the exit status and what
// the user reads when a sector comes back damaged.

#include "BurnFixture.h"
#include "tests/Tools.h"

#include <regex>
#include <sys/wait.h>

using namespace vemor;
using namespace vemor::test;

namespace {

class CliVerification : public BurnFixture {
public:
    struct Run {
        int status = -1;
        std::string out, err;
    };
    Run Cli(const std::string& args) {
        const std::string out = dir / "cli.out", err = dir / "cli.err";
        const Output o = Shell("(timeout -s KILL 120 " + Q(bin + "/vemor-cli") + " " + args +
                               " </dev/null >" + Q(out) + " 2>" + Q(err) + ")");
        return {WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1, ReadFile(out), ReadFile(err)};
    }

    // The first sector of `name` (a primary-tree name) in an image, as isoinfo lists it.
    std::int32_t ExtentOf(const std::string& iso, const std::string& name) {
        const Output list = Shell("isoinfo -l -i " + Q(iso));
        std::smatch m;
        const std::regex entry(R"(\[\s*([0-9]+)\s+[0-9]+\]\s+)" + name + ";1");
        EXPECT_TRUE(std::regex_search(list.text, m, entry)) << list.text;
        return m.empty() ? 0 : std::stoi(m[1]);
    }
};

// burn --verify and burn-iso --verify read the disc back after the write: a clean burn says so,
// a sector the recorder damaged is named with its file and the command fails.
TEST_F(CliVerification, VerifyNamesTheDamagedFileAndFails) {
    ASSERT_TRUE(Installed("isoinfo"));
    const std::string tree = dir.mkdir("tree");
    const std::string big = dir.write("tree/big.bin", Random(2 * 1024 * 1024, 21));
    dir.write("tree/small.txt", "small\n");
    const std::string image = dir / "tree.iso";
    ASSERT_EQ(Cli("mkiso -o " + Q(image) + " " + Q(tree)).status, 0);
    // A blank disc is laid out as the image file is: the big file starts at the same sector.
    const std::int32_t sector = ExtentOf(image, "BIG.BIN") + 300;
    ASSERT_GT(sector, 300);

    struct Case {
        const char* name;
        std::string args;
        std::string damagedFile;
    };
    const Case cases[] = {
        {"burn", "burn --verify " + Q(tree), big},
        {"burn-iso", "burn-iso --verify " + Q(image), image},
    };
    for (const Case& c : cases) {
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (damaged ? " damaged" : " clean"));
            vd::FaultConfig faults;
            if (damaged)
                faults.corruptLba = sector;
            Place(vd::MediumKind::DVDPlusR, faults);
            const Run run = Cli(c.args);
            EXPECT_NE(run.out.find("done: "), std::string::npos) << "the write itself went well\n" << run.out;
            if (!damaged) {
                EXPECT_EQ(run.status, 0) << run.out << run.err;
                EXPECT_TRUE(
                    std::regex_search(run.out, std::regex(R"(\nverified: [0-9.,]+ MB in [0-9.]+ s \()")))
                    << run.out;
                continue;
            }
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("VERIFICATION FAILED: sector " + std::to_string(sector) +
                                   " differs from what was written (file \"" + c.damagedFile + "\")"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("\nverified: "), std::string::npos) << run.out;
        }
    }
}

TEST_F(CliVerification, ATestWriteHasNothingToVerify) {
    Place(vd::MediumKind::CDR);
    const std::string file = dir.write("one.txt", "one\n");
    const Run run = Cli("burn --test --verify " + Q(file));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("a test write leaves the disc as it was: nothing to verify"), std::string::npos)
        << run.out;
    EXPECT_TRUE(Disc().IsBlank());
}

} // namespace

// A grown volume is found through the copy of its descriptors at sector 16, written after the
// session: verification reads that copy back too and names it when it came back damaged.
TEST_F(CliVerification, TheDescriptorsOfAGrownVolumeAreVerified) {
    Place(vd::MediumKind::DVDPlusRW);
    const std::string first = dir.mkdir("first"), second = dir.mkdir("second");
    dir.write("first/a.txt", "first session\n");
    dir.write("second/b.txt", "second session\n");
    Run run = Cli("burn --verify " + Q(first));
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // From now on the recorder damages what is written at sector 16: the grown volume's copy.
    vd::DriveConfig drive;
    drive.faults.corruptLba = 16;
    std::string error;
    ASSERT_TRUE(vd::SaveConfig(dir / "vd", {drive}, error)) << error;
    run = Cli("burn --import --verify " + Q(second));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("sector 16 differs from what was written (the volume descriptors)"),
              std::string::npos)
        << run.err;
}
