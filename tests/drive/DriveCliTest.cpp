// vemor-cli's drive commands as a user runs them from a shell against the virtual recorder:
// what they print, their exit status, and the disc the drive holds afterwards.

#include "drive/PassThrough.h"
#include "tests/OpticalDrive.h"
#include "tests/Tools.h"
#include "vdrive/Config.h"
#include "vdrive/VirtualDrive.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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

    // Starts `command` (a shell line, run from the test's folder with the recorder's folder set) in
    // the background; Finish waits for it and collects what it printed.
    pid_t Start(const std::string& command) {
        const std::string line = "cd '" + dir.string() + "' && VEMOR_VDRIVE_DIR='" + (dir / "vd").string() +
                                 "' exec " + command + " </dev/null >out.txt 2>err.txt";
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        return pid;
    }
    CliRun Finish(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return CliRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(dir / "out.txt"),
                      ReadText(dir / "err.txt")};
    }
    // Waits until `ready` holds, at most a minute (a program that never gets there fails the test
    // on what it then shows, not by hanging it).
    static bool Await(const std::function<bool()>& ready) {
        for (int i = 0; i < 1200; ++i) {
            if (ready())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A folder `name` with `bytes` of data to burn.
    std::string Source(std::size_t bytes, const std::string& name = "src") {
        const fs::path src = dir / name;
        fs::create_directories(src);
        std::mt19937 random(7);
        std::string data(bytes, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        std::ofstream(src / "data.bin", std::ios::binary) << data;
        return src.string();
    }
    // The drive's configuration, with quick closes, and `faults`.
    void Configure(const vd::FaultConfig& faults) {
        vd::DriveConfig drive;
        drive.blankMinimalMs = drive.blankFullMs = drive.formatMs = 0;
        drive.immedBusyMs = 50;
        drive.faults = faults;
        std::string error;
        ASSERT_TRUE(vd::SaveConfig(dir / "vd", {drive}, error)) << error;
    }

    // One data track of `blocks` blocks at LBA 0 in a closed session, the disc left appendable.
    void BurnSession(vd::MediumKind kind, int blocks) {
        vd::VirtualDrive drive = Drive();
        ASSERT_NO_FATAL_FAILURE(WriteOpenTrack(drive, kind, blocks));
        ASSERT_TRUE(drive
                        .Execute(std::vector<std::uint8_t>{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                 vd::DataDirection::None, {})
                        .Good());
        ASSERT_TRUE(drive
                        .Execute(std::vector<std::uint8_t>{0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0},
                                 vd::DataDirection::None, {})
                        .Good());
    }
    // A blank disc with one open data track of `blocks` blocks at LBA 0, as a burn interrupted
    // there leaves it.
    void WriteOpenTrack(vd::MediumKind kind, int blocks) {
        vd::VirtualDrive drive = Drive();
        WriteOpenTrack(drive, kind, blocks);
    }
    // The same on `drive`, whose write parameters then stay set for what follows.
    void WriteOpenTrack(vd::VirtualDrive& drive, vd::MediumKind kind, int blocks) {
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
    }
};

// The number on the line "NAME: N" of disc-info's answer (-1 when there is none).
std::int64_t Figure(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\n" + name + ": ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 3));
}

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
        {"insert V cd-rw", "disc-info --drive W", "no such drive: W"},
        {"insert V cd-rw", "disc-info --drive 1:0:0", "no such drive: 1:0:0"},
        {"insert V cd-rw", "erase --drive '0:0:01,V:'", "no such drive: 0:0:01,V:"},
    };
    for (const auto& r : refusals) {
        ASSERT_EQ(Run("vemor-vdisc", r.setup).status, 0) << r.setup;
        run = Run("vemor-cli", r.args);
        EXPECT_EQ(run.status, 1) << r.args;
        EXPECT_TRUE(Has(run.err, r.says)) << r.args << "\n" << run.err;
    }
}

// A burn killed half-way (the program gone, as with a power cut) leaves what a drive holds: an
// open track with the blocks written so far, which disc-info shows and close-session closes.
TEST_F(DriveCli, AKilledBurnLeavesAnOpenTrackThatCloseSessionCloses) {
    const std::string src = Source(8 * 1024 * 1024);
    vd::FaultConfig hold;
    hold.holdWriteLba = 1200;
    hold.holdReleaseFile = (dir / "release").string();
    Configure(hold);
    const struct {
        const char* kind;
        bool atOnce; // written at once into a reservation: closing pads it and ends the disc
        const char* options;
    } cases[] = {{"cd-r", false, ""}, {"dvd+r", false, ""}, {"dvd-r", false, ""}, {"dvd-r", true, "--dao "}};
    for (const auto& [kind, atOnce, options] : cases) {
        SCOPED_TRACE(std::string(kind) + " " + options);
        fs::remove(dir / "release.held");
        ASSERT_EQ(Run("vemor-vdisc", std::string("insert --force V ") + kind).status, 0);
        const pid_t burn = Start("'" + bin + "/vemor-cli' burn " + options + "'" + src + "'");
        EXPECT_TRUE(Await([this] { return fs::exists(dir / "release.held"); }))
            << "the burn reached block 1200";
        ::kill(burn, SIGKILL);
        Finish(burn);

        const std::optional<vd::Medium> disc = Drive().CurrentMedium();
        ASSERT_TRUE(disc.has_value());
        ASSERT_EQ(disc->tracks.size(), 1u) << "not a blank disc";
        EXPECT_FALSE(disc->tracks[0].closed);
        EXPECT_GT(disc->tracks[0].recorded, 0);
        EXPECT_LE(disc->tracks[0].recorded, 1200) << "no more than the burn wrote";
        CliRun run = Run("vemor-cli", "disc-info");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Has(run.out, "disc status: 1\n")) << "an appendable disc, not a blank one\n" << run.out;
        EXPECT_TRUE(Has(run.out, "state: the last session is open")) << run.out;
        EXPECT_TRUE(Has(run.out, "Close it with 'vemor-cli close-session'")) << run.out;
        EXPECT_LT(Figure(run.out, "free blocks"), Figure(run.out, "capacity") - disc->tracks[0].recorded + 1)
            << "no more free blocks than the disc has left\n"
            << run.out;

        run = Run("vemor-cli", "close-session");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Has(run.out, "session closed\n")) << run.out;
        run = Run("vemor-cli", "disc-info");
        EXPECT_TRUE(Has(run.out, atOnce ? "state: closed (finalized)" : "state: appendable")) << run.out;
        const vd::Medium closed = *Drive().CurrentMedium();
        ASSERT_EQ(closed.sessions.size(), 1u);
        EXPECT_TRUE(closed.sessions[0].closed);
        EXPECT_EQ(closed.finalized, atOnce) << "a disc written at once holds one session";
        EXPECT_TRUE(closed.tracks[0].closed);
        // A track written at once is padded to its reservation by the drive; an incremental DVD
        // track is padded to whole ECC blocks of 16 before the close.
        const std::int32_t recorded = disc->tracks[0].recorded;
        EXPECT_EQ(closed.tracks[0].recorded, atOnce                        ? disc->tracks[0].reserved
                                             : std::string(kind) == "cd-r" ? std::max(recorded, 300)
                                                                           : (recorded + 15) / 16 * 16);
    }
}

// A burn interrupted early leaves a track shorter than the drive closes (a CD track holds 300
// blocks, a DVD or BD track whole ECC blocks or clusters). close-session pads it with zeros, says
// so, and closes; a second session then goes on and reads back.
TEST_F(DriveCli, CloseSessionPadsAShortOpenTrackAndTheDiscGoesOn) {
    for (const char* tool : {"xorriso", "isoinfo"})
        ASSERT_TRUE(test::Installed(tool));
    Configure({});
    const std::string more = Source(64 * 1024, "more");
    const struct {
        vd::MediumKind kind;
        int written, closedAt;
        const char* says; // "" when nothing is padded
    } cases[] = {
        {vd::MediumKind::CDR, 100, 300, "held 100 blocks; it was padded with 200 blocks of zeros to 300"},
        {vd::MediumKind::CDR, 400, 400, ""},                           // long enough as it is
        {vd::MediumKind::DVDPlusR, 100, 112, "padded with 12 blocks"}, // ECC blocks of 16
        {vd::MediumKind::BDR, 100, 128, "padded with 28 blocks"},      // clusters of 32
        {vd::MediumKind::DVDPlusR, 96, 96, ""},                        // whole ECC blocks already
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + ": " + std::to_string(c.written) + " blocks");
        ASSERT_NO_FATAL_FAILURE(WriteOpenTrack(c.kind, c.written));
        CliRun run = Run("vemor-cli", "close-session");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(Has(run.out, "session closed\n")) << run.out;
        if (*c.says)
            EXPECT_TRUE(Has(run.out, c.says)) << run.out;
        else
            EXPECT_FALSE(Has(run.out, "padded")) << run.out;
        const vd::Medium closed = *Drive().CurrentMedium();
        ASSERT_EQ(closed.sessions.size(), 1u);
        EXPECT_TRUE(closed.sessions[0].closed);
        EXPECT_FALSE(closed.finalized) << "the disc takes the next session";
        ASSERT_EQ(closed.tracks.size(), 1u);
        EXPECT_EQ(closed.tracks[0].recorded, c.closedAt);

        run = Run("vemor-cli", "burn '" + more + "'");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const vd::Medium after = *Drive().CurrentMedium();
        ASSERT_EQ(after.sessions.size(), 2u);
        const std::string iso = (dir / "disc.iso").string(), out = (dir / "read").string();
        ASSERT_EQ(Run("vemor-vdisc", "export-image vdrive0 '" + iso + "'").status, 0);
        fs::remove_all(out);
        const std::string extract = "xorriso -indev '" + iso + "' -load sbsector " +
                                    std::to_string(after.tracks.back().start) + " -osirrox on -extract / '" +
                                    out + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(extract.c_str()), 0);
        const std::string back = ReadText(fs::path(out) / "more" / "data.bin");
        EXPECT_EQ(back.size(), 64u * 1024);
        EXPECT_TRUE(back == ReadText(fs::path(more) / "data.bin")) << "the second session reads back";
        fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& e : fs::recursive_directory_iterator(out))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(out);
    }
}

// A burn the recorder cannot record (its file system full, its folder refusing the new state)
// fails, and the next program finds the disc as it was before: the earlier session is kept.
TEST_F(DriveCli, ABurnTheRecorderCannotRecordFailsAndKeepsTheDisc) {
    const std::string src = Source(1024 * 1024), more = Source(1024 * 1024, "more");
    Configure({});
    const struct {
        const char* name;
        std::string prefix; // before the program, in the shell
        std::function<void()> arm, disarm;
    } cases[] = {
        // 16 blocks of 512 bytes: the first sector of the new session no longer fits. The write
        // fails with EFBIG as a full file system fails with ENOSPC: vemor-cli turns the limit's
        // signal off itself rather than be ended by it without a word.
        {"full file system", "ulimit -f 16;", [] {}, [] {}},
        {"folder refuses the new state", "",
         [this] { fs::create_directory(dir / "vd/vdrive0/medium.json.tmp"); },
         [this] { fs::remove(dir / "vd/vdrive0/medium.json.tmp"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run("vemor-vdisc", "insert --force V cd-r").status, 0);
        CliRun run = Run("vemor-cli", "burn '" + src + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        const vd::Medium before = *Drive().CurrentMedium();
        ASSERT_EQ(before.sessions.size(), 1u);

        c.arm();
        const pid_t burn =
            Start("sh -c \"" + c.prefix + " exec '" + bin + "/vemor-cli' burn --import '" + more + "'\"");
        run = Finish(burn);
        c.disarm();
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_FALSE(Has(run.out, "done: ")) << run.out;

        vd::VirtualDrive next = Drive();
        EXPECT_EQ(next.LoadError(), "") << "the disc description is whole";
        const std::optional<vd::Medium> after = next.CurrentMedium();
        ASSERT_TRUE(after.has_value());
        ASSERT_GE(after->sessions.size(), 1u);
        EXPECT_TRUE(after->sessions[0].closed) << "the earlier session is kept";
        EXPECT_EQ(after->tracks[0].recorded, before.tracks[0].recorded);
        EXPECT_TRUE(after->sessions.size() == 1 || !after->sessions[1].closed)
            << "no second session was made";
    }
}

// A drive that answers BUSY to everything once the burn is under way: Ctrl-C or SIGTERM ends the
// program within the time `timeout` allows, instead of after minutes of asking again.
TEST_F(DriveCli, AnAbortEndsTheProgramWhileTheDriveStaysBusy) {
    const std::string src = Source(8 * 1024 * 1024);
    vd::FaultConfig busy;
    busy.holdWriteLba = busy.busyWriteLba = 1000;
    busy.busyWriteCount = 1000000000;
    busy.holdReleaseFile = (dir / "release").string();
    Configure(busy);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(dir / "release");
        fs::remove(dir / "release.held");
        ASSERT_EQ(Run("vemor-vdisc", "insert --force V cd-r").status, 0);
        // The clean end comes from the program; `timeout` kills it with status 137 otherwise.
        const pid_t burn = Start("timeout -s KILL 60 '" + bin + "/vemor-cli' burn '" + src + "'");
        EXPECT_TRUE(Await([this] { return fs::exists(dir / "release.held"); }));
        std::ofstream(dir / "release").put('\n');
        const std::regex waiting(R"(Drive busy: [0-9.]*[1-9])");
        EXPECT_TRUE(Await([&] { return std::regex_search(ReadText(dir / "out.txt"), waiting); }))
            << "the burn waits for the busy drive";
        ::kill(burn, signal); // `timeout` hands it on to the program
        const CliRun run = Finish(burn);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(Has(run.err, "aborting\n")) << run.err;
        EXPECT_TRUE(Has(run.err, "OPERATION ABORTED BY USER")) << run.err;
    }
}

// A drives.json the recorder cannot use is named by every command that loads the recorder, not
// only by vemor-vdisc.
TEST_F(DriveCli, ABrokenRecorderConfigurationIsNamed) {
    const struct {
        const char* text;
        const char* reason;
    } broken[] = {
        {"{not json", "parse error"},
        {R"({"drives": [{"vendor": "X"}]})", "key 'name' not found"},
        {R"({"drives": [{"name": "a"}, {"name": "a"}]})", "drive \"a\" is listed twice"},
    };
    for (const auto& b : broken) {
        std::ofstream(dir / "vd/drives.json") << b.text;
        for (const char* command : {"disc-info", "close-session", "erase"}) {
            SCOPED_TRACE(std::string(b.text) + " / " + command);
            const CliRun run = Run("vemor-cli", command);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(Has(
                run.err, "the virtual recorder has no drives: " + (dir / "vd/drives.json").string() + ": "))
                << run.err;
            EXPECT_TRUE(Has(run.err, b.reason)) << run.err;
            EXPECT_TRUE(Has(run.err, "no CD/DVD drive found\n")) << run.err;
        }
    }
}

// A second session added incrementally to a DVD-RW as to a DVD-R: the room after the first is the
// disc's, not the size of the first session's track.
TEST_F(DriveCli, ASecondIncrementalSessionFitsOnADvdRwAsOnADvdR) {
    Configure({});
    const std::string first = Source(1024 * 1024), second = Source(20 * 1024 * 1024, "second");
    for (const char* kind : {"dvd-r", "dvd-rw"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(Run("vemor-vdisc", std::string("insert --force V ") + kind).status, 0);
        CliRun run = Run("vemor-cli", "burn '" + first + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        run = Run("vemor-cli", "disc-info");
        const std::int64_t free = Figure(run.out, "free blocks");
        EXPECT_GT(free, 2000000) << run.out;
        EXPECT_LE(free, Figure(run.out, "disc capacity")) << run.out;
        run = Run("vemor-cli", "burn --import '" + second + "'");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(Drive().CurrentMedium()->sessions.size(), 2u);
    }
}

// The waits for work a drive does by itself, a blank and the close after the write, each of
// which can last minutes: Ctrl-C or SIGTERM ends them within seconds, and the program says what
// the disc is left as. (The recorder here takes ten minutes for either.)
TEST_F(DriveCli, AnAbortEndsEveryWaitForABusyDrive) {
    vd::DriveConfig drive;
    drive.blankMinimalMs = drive.blankFullMs = 600000;
    drive.immedBusyMs = 600000;
    std::string error;
    ASSERT_TRUE(vd::SaveConfig(dir / "vd", {drive}, error)) << error;
    const std::string src = Source(64 * 1024);
    const struct {
        const char* kind;
        std::string command;
        const char* busy; // what it prints once the drive is at work
        int signal;
        const char* says;
    } cases[] = {
        {"cd-rw", "erase", "erasing: ", SIGINT, "The drive goes on erasing the disc by itself"},
        {"cd-rw", "erase", "erasing: ", SIGTERM, "The drive goes on erasing the disc by itself"},
        {"cd-rw", "burn --erase '" + src + "'", "Erasing", SIGTERM,
         "The drive goes on erasing the disc by itself"},
        {"cd-r", "burn '" + src + "'", "Finalizing", SIGTERM, "The drive finishes by itself what it was"},
        {"cd-r", "burn '" + src + "'", "Finalizing", SIGINT, "The drive finishes by itself what it was"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + ::strsignal(c.signal));
        ASSERT_EQ(Run("vemor-vdisc", std::string("insert --force V ") + c.kind).status, 0);
        const pid_t pid = Start("'" + bin + "/vemor-cli' " + c.command);
        EXPECT_TRUE(Await([&] { return ReadText(dir / "out.txt").find(c.busy) != std::string::npos; }))
            << ReadText(dir / "out.txt");
        ::kill(pid, c.signal);
        int status = 0;
        const bool ended = Await([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        EXPECT_TRUE(ended) << "still waiting for the drive a minute after the signal";
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const std::string err = ReadText(dir / "err.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
        EXPECT_TRUE(Has(err, c.says)) << err;
    }
}

// What a command says when the drive cannot serve it: a recorder whose disc folder is gone has no
// disc (not a hardware fault), and a drive that answers BUSY to the scan from the start is busy,
// not missing.
TEST_F(DriveCli, AnEmptyOrBusyDriveIsNamedForWhatItIs) {
    const std::string src = Source(4096);
    {
        SCOPED_TRACE("the disc folder removed");
        Configure({});
        fs::remove_all(dir / "vd/vdrive0");
        const CliRun run = Run("vemor-cli", "burn '" + src + "'");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err, "there is no disc in the drive")) << run.err;
        EXPECT_FALSE(Has(run.err, "HARDWARE ERROR")) << run.err;
    }
    {
        SCOPED_TRACE("busy from the start");
        vd::FaultConfig busy;
        busy.busy = 1000000;
        Configure(busy);
        const CliRun run = Run("vemor-cli", "disc-info");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err, "the device at 0:0:0 stayed busy while the drives were looked for"))
            << run.err;
        EXPECT_FALSE(Has(run.err, "no CD/DVD drive found")) << run.err;
    }
}
