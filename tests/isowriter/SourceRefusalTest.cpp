// Sources that cannot be burned: pipes and devices are refused without waiting for them (a FIFO
// used to block the open, deaf to Ctrl-C), an empty image file is refused, and a file that is no
// ISO 9660 image is burned after a warning. vemor-cli runs under `timeout`, so that a hang fails
// the test instead of stopping it.

#include "BurnFixture.h"
#include "isowriter/ISOBurner.h"
#include "isowriter/StreamEx.h"
#include "tests/Tools.h"

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

constexpr int Killed = 128 + 9; // what `timeout -s KILL` gives when the time is up

class SourceRefusal : public BurnFixture {
public:
    std::string Fifo(const std::string& name) {
        const std::string path = dir / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    struct Run {
        int status = -1;
        std::string out, err;
    };
    // vemor-cli with `args` (quoted by the caller), stdin from /dev/null, at most 60 seconds.
    // `bound`: bound by file permissions even when run as root (without the capabilities that
    // override them, which setpriv drops).
    Run Cli(const std::string& args, bool bound = false) {
        const std::string out = dir / "cli.out", err = dir / "cli.err";
        const std::string asUser = bound && ::geteuid() == 0
                                       ? "setpriv --inh-caps=-dac_override,-dac_read_search "
                                         "--bounding-set=-dac_override,-dac_read_search "
                                       : "";
        const Output o = Shell("(" + asUser + "timeout -s KILL 60 " + Q(bin + "/vemor-cli") + " " + args +
                               " </dev/null >" + Q(out) + " 2>" + Q(err) + ")");
        return {WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1, ReadFile(out), ReadFile(err)};
    }
};

TEST_F(SourceRefusal, AStreamRefusesWhatIsNotARegularFileWithoutWaiting) {
    const std::string fifo = Fifo("pipe");
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path);
        try {
            TFileStreamEx in(path, fmOpenRead);
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "CAN'T OPEN FILE \"" + path +
                          "\" OR FILE IS IN USES BY OTHER SOFTWARE (not a regular file)");
        }
    }
}

// A source that turns into a pipe between AddFile and the burn ends the burn with its name; the
// read-ahead used to wait in the open for a writer that never came.
TEST_F(SourceRefusal, ASourceSwappedForAPipeAfterItWasAddedEndsTheBurn) {
    Open(vd::MediumKind::CDR);
    Add("first.txt", "first\n");
    const std::string swapped = Add("swapped.bin", Random(10000, 6));
    ASSERT_EQ(::unlink(swapped.c_str()), 0);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    EXPECT_EQ(Burn(),
              std::vector<std::string>{"CAN'T OPEN FILE \"" + swapped +
                                       "\" OR FILE IS IN USES BY OTHER SOFTWARE (not a regular file)"});
    EXPECT_FALSE(zel->VerifyBurn()) << "nothing to verify after a failed burn";
}

TEST_F(SourceRefusal, AnImageFileIsLookedAtBeforeItIsBurned) {
    Open(vd::MediumKind::CDR);
    std::string iso(20 * 2048, '\0');
    iso.replace(16 * 2048, 6,
                "\x01"
                "CD001");
    struct Case {
        std::string file;
        std::string error; // empty: burned
        bool iso9660;
    };
    const std::string empty = dir.write("empty.iso", "");
    const std::string fifo = Fifo("pipe.iso");
    const Case cases[] = {
        {dir.write("good.iso", iso), "", true},
        {dir.write("noise.bin", Random(40 * 2048, 4)), "", false},
        {dir.write("short.bin", "tiny"), "", false},
        {empty, "IMAGE FILE \"" + empty + "\" IS EMPTY", false},
        {fifo, "CAN'T OPEN FILE \"" + fifo + "\" OR FILE IS IN USES BY OTHER SOFTWARE (not a regular file)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const TImageFileCheck check = CheckImageFile(c.file);
        EXPECT_EQ(check.Error, c.error);
        EXPECT_EQ(check.Iso9660, c.iso9660);
        if (c.error.empty())
            continue;
        // The burner refuses it too, before a command reaches the drive.
        EXPECT_EQ(zel->BurnISOFile(c.file), 0);
        std::lock_guard<std::mutex> g(doneLock);
        EXPECT_EQ(done, std::vector<std::string>{c.error});
        done.clear();
        EXPECT_TRUE(TheWire().Only(0x2A).empty());
    }
    EXPECT_TRUE(Disc().IsBlank());
}

TEST_F(SourceRefusal, BurnIsoRefusesAnEmptyFileAPipeAndADevice) {
    Place(vd::MediumKind::CDR);
    const std::string empty = dir.write("empty.iso", "");
    const std::string fifo = Fifo("pipe.iso");
    const std::pair<std::string, std::string> cases[] = {
        {empty, "vemor-cli burn-iso: IMAGE FILE \"" + empty + "\" IS EMPTY\n"},
        {fifo, "(not a regular file)"},
        {"/dev/zero", "(not a regular file)"},
    };
    for (const auto& [file, text] : cases) {
        SCOPED_TRACE(file);
        const Run run = Cli("burn-iso " + Q(file));
        EXPECT_EQ(run.status, 1) << "refused, not hung (" << Killed << " when killed)\n"
                                 << run.out << run.err;
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        EXPECT_TRUE(Disc().IsBlank());
    }
}

TEST_F(SourceRefusal, BurnIsoWarnsOfAFileThatIsNoIsoImageAndBurnsIt) {
    Place(vd::MediumKind::CDR);
    const std::string noise = dir.write("noise.bin", Random(400 * 2048, 5));
    const Run run = Cli("burn-iso " + Q(noise));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(
        run.err.find("warning: " + noise +
                     " is not an ISO 9660 image (no volume descriptor at sector 16); it is burned as it is"),
        std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadFile(Exported()) == ReadFile(noise));
}

// A pipe among the sources is listed with the files left out; the rest is burned.
TEST_F(SourceRefusal, BurnAndMkisoListAPipeWithTheSkippedFiles) {
    Place(vd::MediumKind::CDR);
    const std::string fifo = Fifo("pipe");
    const std::string file = dir.write("kept.txt", "kept\n");
    const std::string skipped = "skipped " + fifo + ": not a regular file\n";
    // Written, without the pipe: the status says so.
    const Run burn = Cli("burn " + Q(fifo) + " " + Q(file));
    ASSERT_EQ(burn.status, 3) << burn.out << burn.err;
    EXPECT_NE(burn.err.find(skipped), std::string::npos) << burn.err;
    expected = {{"kept.txt", "kept\n"}};
    ExpectBsdtarReadsBack(Exported());

    const std::string image = dir / "made.iso";
    const Run mkiso = Cli("mkiso -o " + Q(image) + " " + Q(fifo) + " " + Q(file));
    ASSERT_EQ(mkiso.status, 3) << mkiso.out << mkiso.err;
    EXPECT_NE(mkiso.err.find(skipped), std::string::npos) << mkiso.err;
    ExpectBsdtarReadsBack(image, "mkiso");

    const Run alone = Cli("burn " + Q(fifo));
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find(skipped), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("nothing to write"), std::string::npos) << alone.err;
}

TEST_F(SourceRefusal, BurnAudioRefusesPipesOfEitherKind) {
    Place(vd::MediumKind::CDR);
    for (const char* name : {"song.wav", "song.mp3"}) {
        SCOPED_TRACE(name);
        const std::string fifo = Fifo(name);
        const Run run = Cli("burn-audio " + Q(fifo));
        EXPECT_EQ(run.status, 1) << "refused, not hung (" << Killed << " when killed)\n"
                                 << run.out << run.err;
        EXPECT_NE(run.err.find(fifo + ": not a regular file"), std::string::npos) << run.err;
        EXPECT_TRUE(Disc().IsBlank());
    }
}

// A file the program may not read is found when the compilation is handed to the burner, listed
// with the files left out, and the rest is burned: the burn no longer stops where that file's
// data would come, leaving an open session. Given as an argument or found in a folder, by burn and
// by mkiso alike.
TEST_F(SourceRefusal, AnUnreadableFileIsListedBeforeAnythingIsWritten) {
    ASSERT_TRUE(Installed("bsdtar"));
    dir.write("folder/kept.txt", "kept\n");
    const std::string inFolder = dir.write("folder/secret.txt", "not for this program\n");
    const std::string given = dir.write("alone.txt", "not either\n");
    for (const std::string& path : {inFolder, given})
        fs::permissions(path, fs::perms::none);
    const struct {
        const char* what;
        std::string args;
    } cases[] = {
        {"burn", "burn " + Q(dir / "folder") + " " + Q(given)},
        {"mkiso", "mkiso -o " + Q(dir / "made.iso") + " " + Q(dir / "folder") + " " + Q(given)},
    };
    expected = {{"folder/kept.txt", "kept\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Place(vd::MediumKind::CDR);
        const Run run = Cli(c.args, true);
        ASSERT_EQ(run.status, 3) << "written, without two files\n" << run.out << run.err;
        for (const std::string& path : {inFolder, given})
            EXPECT_NE(run.err.find("skipped " + path + ": file cannot be read\n"), std::string::npos)
                << run.err;
        ExpectBsdtarReadsBack(std::string(c.what) == "burn" ? Exported() : dir / "made.iso", c.what);
        if (std::string(c.what) == "burn") {
            const vd::Medium disc = Disc();
            ASSERT_EQ(disc.sessions.size(), 1u);
            EXPECT_TRUE(disc.sessions[0].closed) << "the burn ended as a whole";
        }
    }
}

} // namespace
