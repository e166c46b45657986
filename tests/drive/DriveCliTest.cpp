// vemor-cli's drive commands as a user runs them from a shell against the virtual recorder:
// what they print, their exit status, and the disc the drive holds afterwards.

#include "drive/PassThrough.h"
#include "tests/OpticalDrive.h"
#include "vdrive/Config.h"
#include "vdrive/VirtualDrive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace vemor;
namespace fs = std::filesystem;
namespace vd = vemor::vdrive;

namespace {

struct CliRun {
    int status = -1;
    std::string out, err;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DriveCli : public ::testing::Test {
protected:
    test::VirtualRecorderOnly onlyRecorder; // vemor-cli inherits it
    fs::path dir;
    std::string bin;

    void SetUp() override {
        const char* b = std::getenv("VEMOR_BIN_DIR");
        ASSERT_NE(b, nullptr);
        bin = b;
        std::string pattern = (fs::temp_directory_path() / "vemor-drive-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // Blanks and formats that end at once, so that the erase worker finds the drive ready.
        vd::DriveConfig drive;
        drive.blankMinimalMs = drive.blankFullMs = drive.formatMs = 0;
        std::string error;
        ASSERT_TRUE(vd::SaveConfig(dir / "vd", {drive}, error)) << error;
    }
    void TearDown() override {
        if (!dir.empty())
            fs::remove_all(dir);
    }

    CliRun Run(const std::string& program, const std::string& args) {
        const fs::path out = dir / "out.txt", err = dir / "err.txt";
        const std::string command = "VEMOR_VDRIVE_DIR='" + (dir / "vd").string() + "' '" + bin + "/" +
                                    program + "' " + args + " </dev/null >'" + out.string() + "' 2>'" +
                                    err.string() + "'";
        const int rc = std::system(command.c_str());
        return CliRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadText(out), ReadText(err)};
    }
    vd::VirtualDrive Drive() { return vd::VirtualDrive(vd::DriveConfig{}, dir / "vd" / "vdrive0"); }

    // One data track of `blocks` blocks at LBA 0 in a closed session, the disc left appendable.
    void BurnSession(vd::MediumKind kind, int blocks) {
        vd::VirtualDrive drive = Drive();
        std::string error;
        ASSERT_TRUE(drive.InsertBlank(kind, 0, error)) << error;
        drive.Execute(std::vector<std::uint8_t>{0x00, 0, 0, 0, 0, 0}, vd::DataDirection::None, {});
        std::vector<std::uint8_t> page(8 + 52, 0);
        page[8] = 0x05, page[9] = 0x32, page[10] = 0x01, page[11] = 0xC4, page[12] = 0x08;
        ASSERT_TRUE(drive
                        .Execute(std::vector<std::uint8_t>{0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0},
                                 vd::DataDirection::Out, page)
                        .Good());
        std::vector<std::uint8_t> data(static_cast<std::size_t>(blocks) * 2048, 0x5A);
        ASSERT_TRUE(drive
                        .Execute(std::vector<std::uint8_t>{0x2A, 0, 0, 0, 0, 0, 0,
                                                           static_cast<std::uint8_t>(blocks >> 8),
                                                           static_cast<std::uint8_t>(blocks), 0},
                                 vd::DataDirection::Out, data)
                        .Good());
        ASSERT_TRUE(drive
                        .Execute(std::vector<std::uint8_t>{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                 vd::DataDirection::None, {})
                        .Good());
        ASSERT_TRUE(drive
                        .Execute(std::vector<std::uint8_t>{0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0},
                                 vd::DataDirection::None, {})
                        .Good());
    }
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(DriveCli, ListsTheDriveAndShowsTheDiscAsRecorded) {
    CliRun run = Run("vemor-cli", "drives");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "layer: WNASPI32.DLL\n0:0:0,V: VEMOR   VIRTUAL RECORDER1.00\n");

    BurnSession(vd::MediumKind::CDRW, 300); // a CD track holds at least 300 blocks
    run = Run("vemor-cli", "disc-info --drive V:");
    ASSERT_EQ(run.status, 0) << run.err;
    // The second session starts after the first one's lead-out, the next lead-in and a pregap.
    const int free = vd::Cd80Capacity - (300 + 6750 + 4500 + 150);
    const std::vector<std::string> lines = {
        "drive: 0:0:0 V:\n",
        "ready: yes\n",
        "media: 3 CD-RW\n",
        "disc name: CD-RW\n",
        "profile: 000A\n",
        "disc status: 1\n",
        "erasable: yes\n",
        "first session: 1\n",
        "last session: 1\n",
        "max write speed: 24\n",
        "disc capacity: 359999\n",
        "free blocks: " + std::to_string(free) + "\n",
        "write speeds: Max, 24X (3,600 KB/s), 16X (2,400 KB/s), 10X (1,500 KB/s), 04X (600 KB/s)\n",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(Has(run.out, line)) << line << "\n" << run.out;
}

TEST_F(DriveCli, EraseAndTray) {
    BurnSession(vd::MediumKind::CDRW, 300);
    CliRun run = Run("vemor-cli", "erase");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "erased\n")) << run.out;
    EXPECT_TRUE(Has(run.err, ">>> STARTING ERASE PROCESS ON CD-RW AT 24X\n")) << run.err;
    EXPECT_TRUE(Drive().CurrentMedium()->IsBlank());

    ASSERT_EQ(Run("vemor-cli", "eject").status, 0);
    EXPECT_TRUE(Drive().TrayOpen());
    EXPECT_EQ(Run("vemor-vdisc", "list").out, "vdrive0 V: 0:0:0 CD-RW blank (tray open)\n")
        << "the tray stays open";
    ASSERT_EQ(Run("vemor-cli", "load").status, 0);
    EXPECT_TRUE(Has(Run("vemor-cli", "disc-info").out, "ready: yes\n"));

    ASSERT_EQ(Run("vemor-vdisc", "insert V dvd+rw").status, 0);
    run = Run("vemor-cli", "erase --full");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.err, ">>> STARTING ERASE PROCESS ON DVD+RW AT ")) << run.err;
    EXPECT_TRUE(Drive().CurrentMedium()->formatted) << "a DVD+RW is formatted, whatever the method";

    const struct {
        const char* setup;
        const char* args;
        const char* says;
    } refusals[] = {
        {"insert V cd-r", "erase", "the disc is not rewritable\n"},
        {"eject V", "erase", "the drive is not ready: NOT READY (MEDIUM NOT PRESENT - TRAY CLOSED)\n"},
        {"insert V cd-rw", "disc-info --drive W", "no such drive: W\n"},
        {"insert V cd-rw", "disc-info --drive 1:0:0", "no such drive: 1:0:0\n"},
        {"insert V cd-rw", "erase --drive '0:0:01,V:'", "no such drive: 0:0:01,V:\n"},
    };
    for (const auto& r : refusals) {
        ASSERT_EQ(Run("vemor-vdisc", r.setup).status, 0) << r.setup;
        run = Run("vemor-cli", r.args);
        EXPECT_EQ(run.status, 1) << r.args;
        EXPECT_TRUE(Has(run.err, r.says)) << r.args << "\n" << run.err;
    }
}
