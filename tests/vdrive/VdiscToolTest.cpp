// vemor-vdisc as a user runs it, over a drive folder that the library also writes to.

#include "VDriveFixture.h"

#include <cstdlib>
#include <fstream>

namespace vemor::vdrive::test {
namespace {

// Each test gets its own temp folder from VDriveTest, and the tool and the library share it as the
// drive folder.
class VdiscToolTest : public VDriveTest {
protected:
    // Runs vemor-vdisc with `args`; standard output and error together.
    std::string Tool(const std::string& args, int* status = nullptr) {
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        EXPECT_NE(bin, nullptr);
        // VEMOR_VDRIVE_DIR points the tool at that folder. 2>&1 puts the error text into the
        // returned output, where the tests look for messages.
        return Shell("VEMOR_VDRIVE_DIR='" + dir_.Path().string() + "' '" + std::string(bin ? bin : "") +
                         "/vemor-vdisc' " + args + " 2>&1",
                     status);
    }
    std::filesystem::path Iso(const std::string& name) {
        // For "one" this writes one-files/one.txt holding "one contents" and returns one.iso, a
        // session that starts at block 0.
        auto root = dir_.Path() / (name + "-files");
        std::filesystem::create_directories(root);
        std::ofstream(root / (name + ".txt")) << name << " contents\n";
        return MakeIso(root, dir_.Path() / (name + ".iso"));
    }
};

TEST_F(VdiscToolTest, InsertListStatusEject) {
    int status = -1;
    // Before any insert, one drive is listed: vdrive0 with letter V: and address 0:0:0, holding a
    // blank CD-R.
    EXPECT_EQ(Tool("list", &status), "vdrive0 V: 0:0:0 CD-R blank\n");
    EXPECT_EQ(status, 0);
    struct Case {
        const char* args;
        int status;
        const char* shows; // in the status output afterwards, or in the error text
    };
    // The cases run in order on one drive, named as V:, V or vdrive0. A bd-r without --size gets
    // capacity 12219392, exactly half of what --size 50 gives.
    const Case cases[] = {
        {"insert V: dvd+rw", 0, "medium: DVD+RW"},
        {"insert vdrive0 cd-rw --capacity 332850", 0, "capacity: 332850"},
        {"insert vdrive0 floppy", 2, "unknown disc type"},
        {"insert vdrive0 cd-rom", 2, "needs an image"},
        {"insert vdrive0 cd-r --capacity 999999", 1, "capacity out of range"},
        {"insert vdrive0 bd-r --size 50", 0, "capacity: 24438784"},
        {"insert vdrive0 bd-re --size 100", 0, "medium: BD-RE\ncapacity: 48878592"},
        {"insert vdrive0 bd-r", 0, "capacity: 12219392"},
        {"insert vdrive0 dvd+r-dl --size 8.5", 0, "layer 0: 2086912"},
        {"insert vdrive0 dvd-r-dl", 0, "medium: DVD-R DL\ncapacity: 4171712"},
        {"insert vdrive0 bd-r --size 30", 2, "a BD-R does not come in 30 GB"},
        {"insert vdrive0 dvd-r --size 8.5", 2, "does not come in 8.5 GB"},
        {"insert nodrive cd-r", 1, "no drive \"nodrive\""},
        {"eject V", 0, "medium: none"},
    };
    for (const auto& c : cases) {
        std::string out = Tool(c.args, &status);
        EXPECT_EQ(status, c.status) << c.args << "\n" << out;
        // On success the text is looked for in a fresh status; on failure it is looked for in the
        // tool's own error output.
        if (c.status == 0)
            out = Tool("status vdrive0");
        EXPECT_NE(out.find(c.shows), std::string::npos) << c.args << "\n" << out;
    }
}

TEST_F(VdiscToolTest, PressedDiscExportsAsItsImage) {
    auto iso = Iso("pressed");
    for (const std::string kind : {"cd-rom", "dvd-rom"}) {
        SCOPED_TRACE(kind);
        int status = -1;
        Tool("insert V " + kind + " '" + iso.string() + "'", &status);
        ASSERT_EQ(status, 0);
        const std::string shown = Tool("status V");
        EXPECT_NE(shown.find("status: finalised"), std::string::npos) << shown;
        EXPECT_NE(shown.find(kind == "cd-rom" ? "medium: CD-ROM" : "medium: DVD-ROM"), std::string::npos)
            << shown;
        auto out = dir_.Path() / "out.iso";
        Tool("export-image V '" + out.string() + "'", &status);
        ASSERT_EQ(status, 0);
        // cmp prints nothing on a match, so "same" appears only when the exported image equals the
        // source byte for byte.
        EXPECT_EQ(Shell("cmp '" + iso.string() + "' '" + out.string() + "' && echo same"), "same\n");
        EXPECT_EQ(Shell("isoinfo -J -i '" + out.string() + "' -x /pressed.txt"), "pressed contents\n");
        // A pressed disc holds one session, so asking for session 3 fails with status 1, and the
        // message names the count.
        std::string error = Tool("export-image V '" + out.string() + "' --session 3", &status);
        EXPECT_EQ(status, 1);
        EXPECT_NE(error.find("1 session"), std::string::npos) << error;
    }
}

TEST_F(VdiscToolTest, ShowsAndExportsWhatTheDriveBurned) {
    Insert(MediumKind::CDR);
    // The first session is written through the library, not the tool, and leaves the disc
    // appendable.
    BurnIso(Iso("one"), false);
    std::int32_t start2 = NextWritable();
    std::string status = Tool("status vdrive0");
    EXPECT_NE(status.find("status: appendable"), std::string::npos) << status;
    EXPECT_NE(status.find("sessions: 1"), std::string::npos) << status;
    EXPECT_NE(status.find("next writable address: " + std::to_string(start2)), std::string::npos) << status;
    EXPECT_NE(status.find("track 1: session 1, data mode 1, start 0"), std::string::npos) << status;

    auto first = dir_.Path() / "first.img";
    // Exported while only session 1 exists. It serves as the previous image for the second session
    // and as the reference for the --session 1 export below.
    Tool("export-image vdrive0 '" + first.string() + "'");
    auto root = dir_.Path() / "two-files";
    std::filesystem::create_directories(root);
    std::ofstream(root / "two.txt") << "two contents\n";
    // Given the first image, MakeIso builds a session at start2 that carries on the earlier tree;
    // closeDisc then finalises the disc.
    BurnIso(MakeIso(root, dir_.Path() / "two.iso", start2, first), true);
    EXPECT_NE(Tool("list").find("vdrive0 V: 0:0:0 CD-R finalised"), std::string::npos);

    auto all = dir_.Path() / "all.img", upTo1 = dir_.Path() / "s1.img";
    int rc = -1;
    Tool("export-image vdrive0 '" + all.string() + "'", &rc);
    ASSERT_EQ(rc, 0);
    Tool("export-image vdrive0 '" + upTo1.string() + "' --session 1", &rc);
    ASSERT_EQ(rc, 0);
    // -T start2 makes isoinfo read the session at start2, whose directory must reach both files.
    std::string t = "isoinfo -J -i '" + all.string() + "' -T " + std::to_string(start2);
    EXPECT_EQ(Shell(t + " -x /one.txt"), "one contents\n");
    EXPECT_EQ(Shell(t + " -x /two.txt"), "two contents\n");
    EXPECT_LT(std::filesystem::file_size(upTo1), std::filesystem::file_size(all));
    EXPECT_EQ(Shell("cmp '" + upTo1.string() + "' '" + first.string() + "' && echo same"), "same\n");
}

TEST_F(VdiscToolTest, DamagedDiscFolderIsReportedNotFatal) {
    // This first run leaves the vdrive0 folder in place, which the ofstream below needs, since it
    // creates no directories.
    Tool("list");
    // Cut-off JSON with a negative capacity: status must still exit 0, report the damage and show
    // no medium.
    std::ofstream(dir_.Path() / "vdrive0" / "medium.json") << "{\"kind\": \"cd-r\", \"capacity\": -5";
    int status = -1;
    std::string out = Tool("status vdrive0", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("damaged disc description"), std::string::npos) << out;
    EXPECT_NE(out.find("medium: none"), std::string::npos) << out;
    // A bare array in drives.json, unlike the object with a drives list used below, makes list
    // fail with status 1 and name the file.
    std::ofstream(dir_.Path() / "drives.json") << "[]";
    out = Tool("list", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("drives.json"), std::string::npos) << out;
}

// A configured drive whose folder does not exist yet holds no disc: putting one in or taking it
// out is quiet about that, only a look at the disc says it.
TEST_F(VdiscToolTest, ADriveWithoutItsFolderYetTakesADiscQuietly) {
    const struct {
        const char* args;
        bool noted; // the missing folder is mentioned
    } cases[] = {
        {"insert V cd-r", false},
        {"eject V", false},
        {"status V", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Each round starts without a folder for the configured drive "fresh", so every command
        // meets the missing folder, and only status mentions it.
        std::filesystem::remove_all(dir_.Path() / "fresh");
        std::ofstream(dir_.Path() / "drives.json") << R"({"drives": [{"name": "fresh"}]})";
        int status = -1;
        const std::string out = Tool(c.args, &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("the disc folder is missing") != std::string::npos, c.noted) << out;
    }
    // After the loop, insert prints nothing at all, and the status then shows the disc.
    EXPECT_EQ(Tool("insert V cd-r"), "");
    EXPECT_NE(Tool("status V").find("medium: CD-R"), std::string::npos) << "the disc went in";
}

} // namespace
} // namespace vemor::vdrive::test
