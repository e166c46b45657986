// vemor-cli burn and burn-iso on the virtual recorder: what a user sees in the shell, the exit
// status, and the disc read back by bsdtar.

#include "BurnFixture.h"
#include "tests/Tools.h"
#include "vdrive/VirtualDrive.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vemor;
using namespace vemor::test;

namespace {

struct CliRun {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

class CliBurn : public BurnFixture {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        ASSERT_TRUE(Installed("bsdtar"));
    }

    // Runs vemor-cli with `args`; `whileRunning` is called once it has started and may signal it.
    CliRun Cli(const std::vector<std::string>& args, const std::function<void(pid_t)>& whileRunning = {}) {
        const std::string out = dir / "cli.out", err = dir / "cli.err";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all{bin + "/vemor-cli"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        CliRun run;
        const int rc = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        EXPECT_EQ(rc, 0);
        if (rc != 0)
            return run;
        if (whileRunning)
            whileRunning(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }

    // A folder to burn; `expected` holds its files as a disc shows them, below the folder's name.
    std::string Tree(const std::string& name, std::size_t bigSize) {
        const std::string root = dir.mkdir(name);
        const std::pair<std::string, std::string> files[] = {
            {"notes.txt", "from the command line\n"},
            {"sub folder/numbers.bin", Random(100000, 11)},
            {"big.bin", Random(bigSize, 12)},
        };
        for (const auto& [rel, content] : files) {
            dir.write(name + "/" + rel, content);
            expected[name + "/" + rel] = content;
        }
        return root;
    }

    // The files of the volume at `start` of `image` as isoinfo lists its Joliet tree: the path below
    // the root, and the first sector and the sector count of each.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> IsoinfoFiles(const std::string& image,
                                                                              std::int32_t start = 0) {
        const Output o = Shell("isoinfo -J -l -T " + std::to_string(start) + " -i " + Q(image));
        EXPECT_EQ(o.status, 0) << o.text;
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        std::string folder;
        const std::regex heading(R"(^Directory listing of /(.*)$)");
        const std::regex file(R"(^-\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s.*\[\s*(\d+) 00\]\s+(.*?)(?:;1)?\s*$)");
        std::istringstream in(o.text);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, heading))
                folder = m[1].str();
            else if (std::regex_match(line, m, file))
                out[folder + m[3].str()] = {std::stoll(m[2].str()), (std::stoll(m[1].str()) + 2047) / 2048};
        }
        return out;
    }
};

TEST_F(CliBurn, BurnShowsTheWriteAndTheDiscReadsBack) {
    Place(vd::MediumKind::CDRW);
    const std::string first = Tree("first", 1000);
    CliRun run = Cli({"burn", "--label", "First", first});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // Erased first: only the second burn's files are on the disc.
    expected.clear();
    const std::string second = Tree("second", 3 * 1024 * 1024);
    run = Cli({"burn", "--erase", "--label", "Second", "--speed", "4", second});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Erasing"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Writing speed: x4 (600 KB/s)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(">>> STARTING WRITE PROCESS ON CD-RW AT "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Bytes written: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("done: "), std::string::npos) << run.out;
    ExpectBsdtarReadsBack(Exported());
    const Output info = Shell("isoinfo -d -i " + Q(dir / "export.iso"));
    EXPECT_NE(info.text.find("Volume id: SECOND"), std::string::npos) << info.text;
}

TEST_F(CliBurn, ImportCarriesTheLastSessionIntoTheNext) {
    ASSERT_TRUE(Installed("xorriso"));
    Place(vd::MediumKind::CDR);
    CliRun run = Cli({"burn", Tree("first", 1000)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    run = Cli({"burn", "--import", Tree("second", 5000)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);
    const std::string iso = Exported();
    const std::string load =
        "xorriso -indev " + Q(iso) + " -load sbsector " + std::to_string(disc.tracks.at(1).start);
    const std::string out = dir.mkdir("both");
    const Output x = Shell(load + " -osirrox on -extract / " + Q(out));
    ASSERT_EQ(x.status, 0) << x.text;
    EXPECT_EQ(FilesBelow(out), expected) << "the new session lists the old files and the new ones";
}

TEST_F(CliBurn, ReplaceUpdatesAFileInTheNewSessionAndTheOldSessionKeepsItsOwn) {
    ASSERT_TRUE(Installed("xorriso"));
    Place(vd::MediumKind::CDR);
    CliRun run = Cli({"burn", Tree("docs", 1000)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::map<std::string, std::string> first = expected;

    // The same folder again, one file changed (and longer) and one added.
    const std::string changed = "the second version, longer than the first\n";
    dir.write("docs/notes.txt", changed);
    dir.write("docs/sub folder/new.txt", "new");
    expected["docs/notes.txt"] = changed;
    expected["docs/sub folder/new.txt"] = "new";

    // Without --replace the disc's file stays and the new one is listed as left out: written, with
    // something left out.
    run = Cli({"burn", "--import", "--test", dir / "docs"});
    ASSERT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("skipped " + (dir / "docs/notes.txt") + ": a file of that name is already there"),
              std::string::npos)
        << run.err;

    run = Cli({"burn", "--import", "--replace", dir / "docs"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);
    const std::string iso = Exported();
    const struct {
        std::int32_t start;
        const std::map<std::string, std::string>& files;
    } sessions[] = {{disc.tracks.at(0).start, first}, {disc.tracks.at(1).start, expected}};
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.start);
        const std::string out = dir.mkdir("session" + std::to_string(s.start));
        const Output x = Shell("xorriso -indev " + Q(iso) + " -load sbsector " + std::to_string(s.start) +
                               " -osirrox on -extract / " + Q(out));
        ASSERT_EQ(x.status, 0) << x.text;
        EXPECT_EQ(FilesBelow(out), s.files);
    }
}

TEST_F(CliBurn, TooLittleRoomIsRefusedBeforeAnythingIsWritten) {
    Place(vd::MediumKind::CDR, {}, 1000);
    const CliRun run = Cli({"burn", Tree("large", 3 * 1024 * 1024)});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("There is not enough space to burn this compilation onto this medium.\n"
                           "Please insert another medium that provides more space"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Disc().IsBlank());
}

// The Rock Ridge choices of the command line reach the disc through the burn job: a link stored
// as a link, owners kept, a file of two names written once and verified; a link without Rock
// Ridge is refused before the drive is touched.
TEST_F(CliBurn, LinksAndOwnersReachTheDiscThroughTheJob) {
    ASSERT_TRUE(Installed("isoinfo"));
    Place(vd::MediumKind::CDR);
    const std::string root = Tree("linked", 1000);
    ASSERT_EQ(::symlink("notes.txt", (root + "/to-notes").c_str()), 0);
    ASSERT_EQ(::chmod((root + "/notes.txt").c_str(), 0640), 0);
    // Two names of one file: its data goes onto the disc once, and the verification finds it there.
    ASSERT_EQ(::link((root + "/big.bin").c_str(), (root + "/sub folder/big-too.bin").c_str()), 0);

    const CliRun refused = Cli({"burn", "--links", "store", "--no-rock-ridge", root});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--links store needs Rock Ridge"), std::string::npos) << refused.err;

    const CliRun run = Cli({"burn", "--links", "store", "--keep-owners", "--verify", root});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::map<std::string, std::pair<std::int64_t, std::int64_t>> files = IsoinfoFiles(Exported());
    ASSERT_EQ(files.count("linked/big.bin"), 1u);
    EXPECT_EQ(files.at("linked/sub folder/big-too.bin"), files.at("linked/big.bin"));
    const Output listing = Shell("isoinfo -R -l -i " + Q(Exported()));
    EXPECT_NE(listing.text.find("  to-notes -> notes.txt\n"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("-rw-r-----"), std::string::npos) << "the mode as it is\n" << listing.text;
}

TEST_F(CliBurn, BurnIsoWritesAnImageAndRefusesAUsedDisc) {
    Place(vd::MediumKind::CDR);
    const std::string image = dir / "made.iso";
    const Output made = Shell(Q(bin + "/vemor-cli") + " mkiso -o " + Q(image) + " " + Q(Tree("iso", 200000)));
    ASSERT_EQ(made.status, 0) << made.text;
    CliRun run = Cli({"burn-iso", image});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string burned = ReadFile(Exported());
    const std::string original = ReadFile(image);
    // A CD track holds at least 300 blocks: a smaller image is followed by zero blocks.
    ASSERT_EQ(burned.size(), std::max<std::size_t>(original.size(), 300 * 2048));
    EXPECT_TRUE(burned.compare(0, original.size(), original) == 0) << "the disc holds the image as it is";
    EXPECT_EQ(burned.find_first_not_of('\0', original.size()), std::string::npos) << "padded with zeros";

    run = Cli({"burn-iso", image});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ZezuRA process done with error NEED EMPTY DISC FOR ISO BURNING"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Disc().tracks.size(), 1u);
}

// An image larger than the shell lets a program write (ulimit -f): the write fails as on a full
// disk, the program says why and ends with status 1, the part written is removed; the limit's
// signal (SIGXFSZ) no longer ends it without a word.
TEST_F(CliBurn, AnImagePastTheFileSizeLimitFailsWithWhy) {
    const std::string root = Tree("limited", 400000);
    const std::string image = dir / "limited.iso";
    const Output o =
        Shell("ulimit -f 64; " + Q(bin + "/vemor-cli") + " mkiso -o " + Q(image) + " " + Q(root));
    ASSERT_TRUE(WIFEXITED(o.status)) << o.text;
    EXPECT_EQ(WEXITSTATUS(o.status), 1) << o.text;
    EXPECT_NE(o.text.find("vemor-cli mkiso: WRITER ERROR [File too large: the largest file this program may "
                          "write (ulimit -f) is reached]"),
              std::string::npos)
        << o.text;
    EXPECT_FALSE(fs::exists(image)) << "no image that looks whole";
}

// A drive that answers BUSY for a few seconds is waited for, and the progress line says so while
// the wait lasts; the burn then ends as usual.
TEST_F(CliBurn, TheWaitForABusyDriveShowsInTheProgress) {
    vd::FaultConfig busy;
    busy.busyWriteLba = 100;
    busy.busyWriteCount = 60; // about 5 s of pauses growing from 2 ms to 100 ms
    Place(vd::MediumKind::CDR, busy);
    const CliRun run = Cli({"burn", Tree("busy", 1024 * 1024)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Drive busy: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("done: "), std::string::npos) << run.out;
    ExpectBsdtarReadsBack(Exported());
}

// burn-iso onto a DVD+R closes its track, then its session; with --finalize the disc is
// finalised, without it the disc stays appendable.
TEST_F(CliBurn, BurnIsoOnDvdPlusRFinalisesWhenAsked) {
    const std::string image = dir / "plus.iso";
    const Output made =
        Shell(Q(bin + "/vemor-cli") + " mkiso -o " + Q(image) + " " + Q(Tree("plus", 100000)));
    ASSERT_EQ(made.status, 0) << made.text;
    for (const bool finalize : {false, true}) {
        SCOPED_TRACE(finalize);
        Place(vd::MediumKind::DVDPlusR);
        std::vector<std::string> args{"burn-iso", image};
        if (finalize)
            args.push_back("--finalize");
        const CliRun run = Cli(args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const vd::Medium disc = Disc();
        ASSERT_EQ(disc.sessions.size(), 1u);
        EXPECT_TRUE(disc.sessions[0].closed);
        EXPECT_EQ(disc.finalized, finalize);
    }
}

TEST_F(CliBurn, CtrlCAbortsTheWrite) {
    vd::FaultConfig slow;
    slow.writeSpeedKBs = 2000;
    Place(vd::MediumKind::CDR, slow);
    const CliRun run = Cli({"burn", Tree("slow", 8 * 1024 * 1024)}, [this](pid_t pid) {
        // Once the progress shows bytes written the write is under way.
        const std::regex writing(R"(Writing  Bytes written: [0-9.,]*[1-9][0-9.,]* /)");
        for (int i = 0; i < 600 && !std::regex_search(ReadFile(dir / "cli.out"), writing); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, SIGINT);
    });
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("ZezuRA process done with error OPERATION ABORTED BY USER"), std::string::npos)
        << run.err;
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_FALSE(disc.sessions[0].closed) << "no close after an abort";
}

TEST_F(CliBurn, AnInterruptedBurnIsClosedBeforeTheDiscGoesOn) {
    vd::FaultConfig slow;
    slow.writeSpeedKBs = 2000;
    Place(vd::MediumKind::CDR, slow);
    const std::string first = Tree("first", 8 * 1024 * 1024);
    CliRun run = Cli({"burn", first}, [this](pid_t pid) {
        const std::regex writing(R"(Writing  Bytes written: [0-9.,]*[1-9][0-9.,]* /)");
        for (int i = 0; i < 600 && !std::regex_search(ReadFile(dir / "cli.out"), writing); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, SIGINT);
    });
    ASSERT_EQ(run.status, 1) << run.out << run.err;

    // Written into the open session, the files would be found by no reader: refused.
    expected.clear();
    const std::string second = Tree("second", 1000);
    run = Cli({"burn", "--import", second});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("last session was never closed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vemor-cli close-session"), std::string::npos) << run.err;
    ASSERT_EQ(Disc().sessions.size(), 1u);
    EXPECT_FALSE(Disc().sessions[0].closed) << "the refused burn left the disc alone";
    // An audio track would be added to the broken session and close it: refused the same way.
    ASSERT_TRUE(Installed("sox"));
    const std::string wave = dir / "tone.wav";
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(wave) + " synth 5 sine 440").status, 0);
    run = Cli({"burn-audio", wave});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("last session was never closed"), std::string::npos) << run.err;
    ASSERT_EQ(Disc().tracks.size(), 1u);
    EXPECT_FALSE(Disc().sessions.at(0).closed) << "the refused audio burn left the disc alone";

    run = Cli({"close-session"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("session closed"), std::string::npos) << run.out;
    EXPECT_TRUE(Disc().sessions.at(0).closed);

    // Written, without the interrupted session's files that never reached the disc: status 3.
    run = Cli({"burn", "--import", second});
    ASSERT_EQ(run.status, 3) << run.out << run.err;
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);
    const std::string out = dir.mkdir("continued");
    const Output x =
        Shell("xorriso -indev " + Q(Exported()) + " -load sbsector " +
              std::to_string(disc.tracks.back().start) + " -osirrox on -extract /second " + Q(out));
    ASSERT_EQ(x.status, 0) << x.text;
    std::map<std::string, std::string> second2;
    for (const auto& [rel, content] : expected)
        second2[rel.substr(std::string("second/").size())] = content;
    EXPECT_EQ(FilesBelow(out), second2);
}

TEST_F(CliBurn, ASecondBurnOnTheSameDriveIsRefused) {
    // Six seconds of writing: room for the second program to start on a loaded machine.
    vd::FaultConfig slow;
    slow.writeSpeedKBs = 700;
    Place(vd::MediumKind::CDR, slow);
    const std::string first = Tree("first", 4 * 1024 * 1024);
    const std::string second = Tree("second", 1000);
    CliRun other;
    const CliRun run = Cli({"burn", first}, [&](pid_t) {
        const std::regex writing(R"(Writing  Bytes written: [0-9.,]*[1-9][0-9.,]* /)");
        for (int i = 0; i < 600 && !std::regex_search(ReadFile(dir / "cli.out"), writing); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Output o = Shell(Q(bin + "/vemor-cli") + " burn " + Q(second));
        other.status = WEXITSTATUS(o.status);
        other.err = o.text;
    });
    EXPECT_EQ(other.status, 1) << other.err;
    EXPECT_NE(other.err.find("IN USE BY ANOTHER PROGRAM"), std::string::npos) << other.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The first burn's files alone, intact.
    expected.erase("second/notes.txt");
    expected.erase("second/sub folder/numbers.bin");
    expected.erase("second/big.bin");
    ExpectBsdtarReadsBack(Exported());
}

TEST_F(CliBurn, ARecordedDiscIsNeitherMisreadNorThrownAway) {
    Place(vd::MediumKind::CDR);
    ASSERT_EQ(Cli({"burn", Tree("one", 1000)}).status, 0);
    ASSERT_EQ(Cli({"burn", "--import", Tree("two", 1000)}).status, 0);

    // A session the disc does not hold is refused, not answered with the last one.
    CliRun run = Cli({"session-tree", "--session", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("there is no session 5: the disc holds 2"), std::string::npos) << run.err;
    run = Cli({"session-tree", "--session", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\\one\\notes.txt"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\\two"), std::string::npos) << run.out;

    // The recording stays unless the user says to throw it away.
    const std::string vdisc = Q(bin + "/vemor-vdisc");
    Output o = Shell(vdisc + " insert vdrive0 cd-r");
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.text.find("holds a recorded disc"), std::string::npos) << o.text;
    EXPECT_EQ(Disc().sessions.size(), 2u);
    o = Shell(vdisc + " insert vdrive0 cd-r --force");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_TRUE(Disc().IsBlank());
}

// Every burner checks the disc the same way before it writes: the data burn and the audio burn
// give the same reason for the same disc, and an audio CD goes onto CD media only.
TEST_F(CliBurn, EachDiscThatCannotBeWrittenSaysWhy) {
    ASSERT_TRUE(Installed("sox"));
    const std::string wave = dir / "tone.wav";
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(wave) + " synth 5 sine 440").status, 0);
    const struct {
        const char* what;
        vd::MediumKind kind;
        std::function<void()> prepare;
        bool test;
        bool audio;
        const char* says;
    } cases[] = {
        {"tray open", vd::MediumKind::CDR, [this] { ASSERT_EQ(Cli({"eject"}).status, 0); }, false, false,
         "tray is open"},
        {"closed disc", vd::MediumKind::CDR,
         [this] {
             ASSERT_EQ(Cli({"burn", "--finalize", Tree("closed", 1000)}).status, 0);
         },
         false, false, "the disc is closed (finalized)"},
        {"test write on DVD+RW", vd::MediumKind::DVDPlusRW, [] {}, true, false,
         "cannot be written in test mode"},
        {"test write on DVD-RAM", vd::MediumKind::DVDRAM, [] {}, true, false,
         "cannot be written in test mode"},
        {"audio, tray open", vd::MediumKind::CDR, [this] { ASSERT_EQ(Cli({"eject"}).status, 0); }, false,
         true, "tray is open"},
        {"audio on a closed CD-R", vd::MediumKind::CDR,
         [this] {
             ASSERT_EQ(Cli({"burn", "--finalize", Tree("closed", 1000)}).status, 0);
         },
         false, true, "Please, insert a blank disc"},
        {"audio on DVD+R", vd::MediumKind::DVDPlusR, [] {}, false, true,
         "an audio CD can only be written on a CD-R or a CD-RW"},
        {"audio on DVD-RW", vd::MediumKind::DVDRW, [] {}, false, true,
         "an audio CD can only be written on a CD-R or a CD-RW"},
        {"audio on DVD-RAM", vd::MediumKind::DVDRAM, [] {}, false, true,
         "an audio CD can only be written on a CD-R or a CD-RW"},
        {"no disc", vd::MediumKind::CDR,
         [this] { ASSERT_EQ(Shell(Q(bin + "/vemor-vdisc") + " eject vdrive0").status, 0); }, false, false,
         "there is no disc in the drive"},
        {"audio, no disc", vd::MediumKind::CDR,
         [this] { ASSERT_EQ(Shell(Q(bin + "/vemor-vdisc") + " eject vdrive0").status, 0); }, false, true,
         "there is no disc in the drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Place(c.kind);
        ASSERT_EQ(Cli({"load"}).status, 0) << "the tray closed after the case before";
        c.prepare();
        const std::string status = Q(bin + "/vemor-vdisc") + " status vdrive0";
        const bool inserted = Shell(status).text.find("medium: none") == std::string::npos;
        const vd::Medium before = inserted ? Disc() : vd::Medium{};
        std::vector<std::string> args{"burn", Tree("x", 1000)};
        if (c.audio)
            args = {"burn-audio", wave};
        if (c.test)
            args.insert(args.begin() + 1, "--test");
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("not enough space"), std::string::npos) << run.err;
        if (!inserted) {
            EXPECT_NE(Shell(status).text.find("medium: none"), std::string::npos);
            continue;
        }
        EXPECT_EQ(Disc().tracks.size(), before.tracks.size());
        EXPECT_EQ(Disc().sessions.size(), before.sessions.size());
    }
}

// The claim covers a burn from its first command to its last: while a burn is held at its first
// write after the erase, at a write of a disc-at-once DVD-R DL, or at a read of its verification,
// every command of another program that would write, erase, close or move the disc is refused, and
// the held burn ends as it would alone. The drive's write parameters are the drive's, as on a real
// one: another program that so much as sets them while the DVD-R DL is written at once breaks the
// burn (ILLEGAL MODE FOR THIS TRACK), so refused programs must leave them alone.
TEST_F(CliBurn, EveryCommandOnAClaimedDriveIsRefused) {
    ASSERT_TRUE(Installed("sox"));
    const std::string wave = dir / "tone.wav";
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(wave) + " synth 5 sine 440").status, 0);
    const std::string other = dir.write("other/other.txt", "the second program's file\n");
    const std::string cli = "timeout -s KILL 60 " + Q(bin + "/vemor-cli") + " ";
    const std::vector<std::string> commands = {"eject",
                                               "load",
                                               "erase",
                                               "erase --full",
                                               "close-session",
                                               "burn " + Q(other),
                                               "burn-audio " + Q(wave)};
    const struct {
        const char* stage;
        vd::MediumKind kind;
        bool read; // held at a read of the verification, else at the write after the erase
        const char* option;
    } held[] = {
        {"the write after the erase", vd::MediumKind::CDRW, false, "--erase"},
        {"a disc-at-once write of a DVD-R DL", vd::MediumKind::DVDRDL, false, "--dao"},
        {"the verification", vd::MediumKind::CDR, true, "--verify"},
    };
    const std::string release = dir / "release";
    for (const auto& h : held) {
        SCOPED_TRACE(h.stage);
        fs::remove(release);
        fs::remove(release + ".held");
        vd::FaultConfig hold;
        (h.read ? hold.holdReadLba : hold.holdWriteLba) = 40;
        hold.holdReleaseFile = release;
        Place(h.kind, hold);
        expected.clear();
        const std::string burned = Tree("held", 200000);
        std::vector<Output> others;
        const CliRun run = Cli({"burn", h.option, burned}, [&](pid_t) {
            for (int i = 0; i < 1200 && !fs::exists(release + ".held"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(fs::exists(release + ".held")) << "the burn reached the held block";
            for (const std::string& c : commands)
                others.push_back(Shell(cli + c));
            // A program that only looks at the disc is let through, and leaves the burn alone.
            const Output info = Shell(cli + "disc-info");
            EXPECT_NE(info.text.find("profile: "), std::string::npos) << info.text;
            dir.write("release", "");
        });
        ASSERT_EQ(others.size(), commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            SCOPED_TRACE(commands[i]);
            EXPECT_TRUE(WIFEXITED(others[i].status) && WEXITSTATUS(others[i].status) == 1) << others[i].text;
            EXPECT_NE(others[i].text.find("IN USE BY ANOTHER PROGRAM"), std::string::npos) << others[i].text;
        }
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        if (h.read) {
            EXPECT_NE(run.out.find("verified: "), std::string::npos) << run.out;
        }
        const vd::Medium disc = Disc();
        ASSERT_EQ(disc.sessions.size(), 1u);
        EXPECT_TRUE(disc.sessions[0].closed);
        ExpectBsdtarReadsBack(Exported(), std::string("read back ") + (h.read ? "verified" : "erased"));
        // Free again, the drive takes the next command.
        const CliRun load = Cli({"load"});
        EXPECT_EQ(load.status, 0) << load.err;
    }
}

// A lock that cannot be taken is no lock: the burn and the tray commands are refused and the disc
// is left alone. As root, the read-only folder is read-only only without the capability to
// override permissions, which setpriv drops.
TEST_F(CliBurn, ADriveThatCannotBeLockedIsNotUsed) {
    const std::string lock = dir / "vd/vdrive0/drive.lock";
    const std::string source = dir.write("src/kept.txt", "not burned\n");
    const struct {
        const char* what;
        std::function<void()> make, undo;
        bool readOnly;
    } cases[] = {
        {"a symbolic link", [&] { fs::create_symlink(dir / "elsewhere", lock); }, [&] { fs::remove(lock); },
         false},
        {"a folder", [&] { fs::create_directory(lock); }, [&] { fs::remove(lock); }, false},
        {"in a read-only folder",
         [&] { fs::permissions(dir / "vd/vdrive0", fs::perms::owner_write, fs::perm_options::remove); },
         [&] { fs::permissions(dir / "vd/vdrive0", fs::perms::owner_write, fs::perm_options::add); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Place(vd::MediumKind::CDR);
        fs::remove(lock);
        c.make();
        const std::string asUser = c.readOnly && ::geteuid() == 0
                                       ? "setpriv --inh-caps=-dac_override,-dac_read_search "
                                         "--bounding-set=-dac_override,-dac_read_search "
                                       : "";
        for (const std::string& command : {"burn " + Q(source), std::string("eject")}) {
            SCOPED_TRACE(command);
            const Output o = Shell(asUser + "timeout -s KILL 60 " + Q(bin + "/vemor-cli") + " " + command);
            EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1) << o.text;
            EXPECT_NE(o.text.find("THE DRIVE COULD NOT BE CLAIMED"), std::string::npos) << o.text;
        }
        c.undo();
        EXPECT_TRUE(Disc().IsBlank());
        EXPECT_FALSE(fs::exists(dir / "vd/vdrive0/tray-open")) << "the tray stayed shut";
    }
}

// A drive claimed by a running program (here a recorder of this test's own that locked the
// medium) stays that program's whatever happens to its lock file: removed, or replaced by a FIFO,
// a link or a folder, the tray, erase and burn commands of vemor-cli and the eject and insert of
// vemor-vdisc are all refused without hanging, and the disc stays as it was.
TEST_F(CliBurn, AClaimedDriveStaysClaimedWhateverHappensToItsLockFile) {
    Place(vd::MediumKind::CDRW);
    const std::string source = dir.write("src/first.txt", "the first session\n");
    ASSERT_EQ(Cli({"burn", source}).status, 0);
    const std::string lock = dir / "vd/vdrive0/drive.lock";
    vd::VirtualDrive holder(vd::DriveConfig{}, dir / "vd/vdrive0");
    const std::vector<std::uint8_t> prevent{0x1E, 0, 0, 0, 1, 0}, allow{0x1E, 0, 0, 0, 0, 0};
    ASSERT_TRUE(holder.Execute(prevent, vd::DataDirection::None, {}).Good());
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"removed", [] {}},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a symbolic link", [&] { fs::create_symlink(dir / "elsewhere", lock); }},
        {"a folder", [&] { fs::create_directory(lock); }},
    };
    const std::string other = dir.write("src/second.txt", "not burned\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        c.make();
        for (const std::string& command :
             {std::string("eject"), std::string("erase"), "burn --import " + Q(other)}) {
            SCOPED_TRACE(command);
            const Output o =
                Shell("timeout -s KILL 30 " + Q(bin + "/vemor-cli") + " " + command + " </dev/null");
            EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1) << o.text;
            EXPECT_TRUE(o.text.find("IN USE BY ANOTHER PROGRAM") != std::string::npos ||
                        o.text.find("COULD NOT BE CLAIMED") != std::string::npos)
                << o.text;
        }
        for (const char* command : {"eject vdrive0", "insert --force vdrive0 cd-r"}) {
            SCOPED_TRACE(command);
            const Output o = Shell("timeout -s KILL 30 " + Q(bin + "/vemor-vdisc") + " " + command);
            EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1) << o.text;
            EXPECT_NE(o.text.find("claimed by another program"), std::string::npos) << o.text;
        }
        const vd::Medium disc = Disc();
        EXPECT_EQ(disc.kind, vd::MediumKind::CDRW);
        EXPECT_EQ(disc.sessions.size(), 1u) << "the disc is neither erased nor written";
        EXPECT_FALSE(fs::exists(dir / "vd/vdrive0/tray-open")) << "the tray stayed shut";
    }
    fs::remove_all(lock);
    ASSERT_TRUE(holder.Execute(allow, vd::DataDirection::None, {}).Good());
    const CliRun after = Cli({"eject"});
    EXPECT_EQ(after.status, 0) << "let go, the drive is free: " << after.err;
}

// An import carries over only what the disc holds, and never grows a volume over its own files:
// an interrupted burn closed with close-session leaves out, and names, the files whose sectors
// were never written; a DVD+RW whose volume size field is smaller than where its files lie grows
// after them; one whose tree points past the medium is refused before anything is written.
TEST_F(CliBurn, AnImportTakesOnlyWhatTheDiscHolds) {
    for (const char* tool : {"xorriso", "isoinfo", "genisoimage"})
        ASSERT_TRUE(Installed(tool));
    // The old volume made by another program, with the volume space size field of each descriptor
    // set to `volumeSize` blocks (0: as made).
    auto oldVolume = [this](std::uint32_t volumeSize) {
        const std::string image = dir / "old.iso";
        fs::remove(image);
        const Output made = Shell("genisoimage -quiet -no-pad -J -o " + Q(image) + " " + Q(dir / "old"));
        EXPECT_EQ(made.status, 0) << made.text;
        std::string bytes = ReadFile(image);
        for (std::size_t at = 16 * 2048; volumeSize && at + 2048 <= bytes.size() && bytes[at] != '\xFF';
             at += 2048)
            for (int i = 0; i < 4; ++i) {
                bytes[at + 80 + i] = static_cast<char>(volumeSize >> (8 * i));
                bytes[at + 87 - i] = static_cast<char>(volumeSize >> (8 * i));
            }
        std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
        return image;
    };
    std::map<std::string, std::string> old = {{"old/a.txt", "the first file\n"},
                                              {"old/b.bin", Random(600000, 21)},
                                              {"old/c.bin", Random(1200000, 22)}};
    for (const auto& [rel, content] : old)
        dir.write(rel, content);
    std::map<std::string, std::string> oldOnDisc; // as the disc shows them: below the root
    for (const auto& [rel, content] : old)
        oldOnDisc[rel.substr(4)] = content;

    const struct {
        const char* what;
        std::function<void()> prepare;
        bool refused;
        const char* says;
    } cases[] = {
        {"an interrupted CD-R, closed",
         [&] {
             vd::FaultConfig fail;
             fail.failWriteLba = 600;
             Place(vd::MediumKind::CDR, fail);
             ASSERT_EQ(Cli({"burn", dir / "old/a.txt", dir / "old/b.bin", dir / "old/c.bin"}).status, 1);
             ASSERT_EQ(Cli({"close-session"}).status, 0);
         },
         false, "a burn that never finished"},
        {"a DVD+RW whose volume size field is too small", [&] { PlaceOnDvdPlusRw(oldVolume(20)); }, false,
         ""},
        {"a DVD+RW whose tree points past the medium",
         [&] {
             const std::string image = oldVolume(0);
             PlaceOnDvdPlusRw(image, static_cast<std::int32_t>(fs::file_size(image) / 2048) - 16);
         },
         true, "past the end of the disc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        if (HasFatalFailure())
            return;
        const vd::Medium before = Disc();
        const std::string beforeImage = ReadFile(Exported());
        const auto listed =
            IsoinfoFiles(dir / "export.iso", before.IsRandomAccess() ? 0 : before.tracks.at(0).start);
        // What the disc cannot give back: the files that end past its last recorded block.
        const std::int64_t end = before.IsRandomAccess() ? before.capacity : before.tracks.back().End();
        std::set<std::string> pastEnd;
        for (const auto& [path, at] : listed)
            if (at.first + at.second > end)
                pastEnd.insert(path);

        const std::string added = dir.write("new/added.txt", "added by the import\n");
        const CliRun run = Cli({"burn", "--import", added});
        if (c.refused) {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
            EXPECT_TRUE(ReadFile(Exported()) == beforeImage) << "the disc is as it was";
            EXPECT_FALSE(pastEnd.empty()) << "the case puts a file past the medium";
            continue;
        }
        // Files of the old session left out make it a burn that left something out.
        ASSERT_EQ(run.status, pastEnd.empty() ? 0 : 3) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(pastEnd.empty(), *c.says == '\0') << "the interrupted burn left files unwritten";
        // Every file left out is named; the new session lists the others, each readable as it was.
        std::map<std::string, std::string> shown = {{"added.txt", "added by the import\n"}};
        auto named = [&run](const std::string& path) {
            std::istringstream lines(run.err);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("skipped /" + path, 0) == 0 &&
                    line.find(": its sectors lie past the end") != std::string::npos)
                    return true;
            return false;
        };
        for (const auto& [path, content] : oldOnDisc) {
            EXPECT_EQ(named(path), pastEnd.count(path) == 1) << path << "\n" << run.err;
            if (!pastEnd.count(path))
                shown[path] = content;
        }
        const vd::Medium disc = Disc();
        const std::int32_t start = disc.IsRandomAccess() ? 0 : disc.tracks.back().start;
        const std::string out = dir.mkdir(std::string("extracted ") + c.what);
        const Output x = Shell("xorriso -indev " + Q(Exported()) + " -load sbsector " +
                               std::to_string(start) + " -osirrox on -extract / " + Q(out));
        ASSERT_EQ(x.status, 0) << x.text;
        EXPECT_EQ(FilesBelow(out), shown);
    }
}

// Whatever a burn or an image leaves out or renames is named (or counted past the first thousand)
// and the command ends with status 3 when the rest was written; a burn that took everything as it
// is ends with 0. Files given twice by name, with and without --replace, and "T" beside "T.".
TEST_F(CliBurn, WhatIsLeftOutIsNamedAndTheStatusSaysSo) {
    const std::string first = dir.write("one/x.txt", "first\n"), second = dir.write("two/x.txt", "second\n");
    const std::string plain = dir.write("plain.txt", "plain\n");
    dir.write("dots/T", "no dot\n");
    dir.write("dots/T.", "one dot\n");
    const struct {
        const char* what;
        std::vector<std::string> args; // after the command
        int status;
        std::vector<std::string> says; // on standard error
        std::map<std::string, std::string> disc;
    } cases[] = {
        {"nothing left out", {plain}, 0, {}, {{"plain.txt", "plain\n"}}},
        {"a name given twice",
         {first, second},
         3,
         {"skipped " + second + ": a file of that name is already there\n",
          "written without 1 entry (listed above)\n"},
         {{"x.txt", "first\n"}}},
        {"a name given twice, replaced",
         {"--replace", first, second},
         3,
         {"skipped " + first + ": replaced by a file of that name given after it\n",
          "written without 1 entry (listed above)\n"},
         {{"x.txt", "second\n"}}},
        {"T beside T.",
         {dir / "dots"},
         3,
         {"renamed /dots/T. -> /dots/T~", "written with 1 entry renamed (listed above)\n"},
         {}},
    };
    for (const auto& c : cases) {
        for (const std::string command : {"burn", "mkiso"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + command);
            std::vector<std::string> args{command};
            if (command == "mkiso") {
                if (c.args.front() == "--replace")
                    continue; // mkiso has no --replace
                args.insert(args.end(), {"-o", dir / "made.iso"});
            } else {
                Place(vd::MediumKind::CDR);
            }
            args.insert(args.end(), c.args.begin(), c.args.end());
            const CliRun run = Cli(args);
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            for (const std::string& text : c.says)
                EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
            if (c.status == 0) {
                EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
            }
            const std::string out = dir.mkdir("read " + std::string(c.what) + " " + command);
            const Output x = Shell("bsdtar -x -f " + Q(command == "burn" ? Exported() : dir / "made.iso") +
                                   " -C " + Q(out));
            ASSERT_EQ(x.status, 0) << x.text;
            const std::map<std::string, std::string> files = FilesBelow(out);
            if (!c.disc.empty()) {
                EXPECT_EQ(files, c.disc);
                continue;
            }
            // Both files are on the disc, one of them under a name of its own.
            std::multiset<std::string> contents;
            for (const auto& [path, content] : files)
                contents.insert(content);
            EXPECT_EQ(contents, (std::multiset<std::string>{"no dot\n", "one dot\n"})) << files.size();
        }
    }
}

// More folders than an image holds: the first thousand left out are named, the rest counted, and
// the image holds the folders it has room for. The count is exact.
TEST_F(CliBurn, FoldersPastTheImageLimitAreNamedOrCounted) {
    constexpr int Folders = 10000;
    const std::string top = dir.mkdir("top");
    for (int i = 0; i < Folders; ++i)
        ASSERT_TRUE(fs::create_directory(top + "/f" + std::to_string(i)));
    const CliRun run = Cli({"mkiso", "-o", dir / "made.iso", top});
    ASSERT_EQ(run.status, 3) << run.out << run.err.substr(0, 2000);
    // The image takes 8,191 folders, the root and "top" among them.
    constexpr int Kept = 8191 - 2, Left = Folders - Kept;
    std::istringstream lines(run.err);
    int named = 0;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, std::regex("skipped " + top + "/f[0-9]+: too many folders")))
            ++named;
    EXPECT_EQ(named, 1000);
    EXPECT_NE(run.err.find("skipped " + std::to_string(Left - 1000) + " more entries, not listed\n"),
              std::string::npos)
        << run.err.substr(run.err.size() - 500);
    EXPECT_NE(run.err.find("the image was written without " + std::to_string(Left) + " entries"),
              std::string::npos);
    const Output x = Shell("isoinfo -J -f -i " + Q(dir / "made.iso") + " | wc -l");
    ASSERT_EQ(x.status, 0) << x.text;
    EXPECT_EQ(std::stoi(x.text), Kept + 1) << "top and the folders in it, each once";
}

// A write speed of 0 and a drive switch that names not exactly one drive are refused before anything
// is done; a speed the disc does not offer is taken as the drive takes it, and the burn says which it
// became.
TEST_F(CliBurn, SpeedsAndDrivesThatNameNothingAreRefused) {
    ASSERT_TRUE(Installed("sox"));
    const std::string wave = dir / "tone.wav";
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(wave) + " synth 5 sine 440").status, 0);
    const std::string file = dir.write("a.txt", "a\n");
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool refused;
        std::string says;
    } cases[] = {
        {"speed 0", {"--speed", "0"}, true, "--speed: at least 1"},
        {"speed of four digits", {"--speed", "1000"}, true, "--speed: a number of at most 3 digits"},
        {"speed 999", {"--speed", "999"}, false, "note: x999 was asked for; the drive writes this disc at x"},
        {"a drive line that goes on", {"--drive", "0:0:0,V: nope"}, true, "no such drive: 0:0:0,V: nope"},
        {"a drive address of another drive", {"--drive", "1:0:0"}, true, "no such drive: 1:0:0"},
        {"the drive's address", {"--drive", "0:0:0"}, false, ""},
        // An unset shell variable: a drive switch that names no drive is no request for the first.
        {"an empty drive", {"--drive", ""}, true, "--drive: names no drive"},
        {"a blank drive", {"--drive", " "}, true, "--drive: names no drive"},
        {"two letters", {"--drive", "VW"}, true, "no such drive: VW"},
    };
    for (const auto& c : cases) {
        for (const bool audio : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (audio ? ", burn-audio" : ", burn"));
            Place(vd::MediumKind::CDR);
            std::vector<std::string> args{audio ? "burn-audio" : "burn"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(audio ? wave : file);
            const CliRun run = Cli(args);
            EXPECT_EQ(run.status != 0, c.refused) << run.status << "\n" << run.out << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_EQ(Disc().IsBlank(), c.refused);
        }
    }
}

// Each newer kind of disc, as a user burns it: a test write where the disc has one (none on BD),
// a first session, a second one that carries the first over, each verified. Every file of every
// session reads back with xorriso and isoinfo, the first session with bsdtar too; a refused step
// leaves the disc as it was.
TEST_F(CliBurn, NewerDiscsTakeASecondSessionThatKeepsTheFirst) {
    ASSERT_TRUE(Installed("xorriso"));
    ASSERT_TRUE(Installed("isoinfo"));
    const auto withSpares = [] {
        vd::Medium m = vd::Medium::Blank(vd::MediumKind::BDR, 0);
        m.spares = vd::BdDefaultSpares(m.capacity);
        m.capacity -= m.spares;
        m.formatted = true;
        return m;
    };
    const struct {
        const char* name;
        vd::Medium blank;
        bool testWrite; // the disc has a simulation mode
        bool grows;     // written in place: one volume that grows instead of sessions
        bool closes;    // closed by the first burn: a second one is refused
    } cases[] = {
        {"DVD-R incremental", vd::Medium::Blank(vd::MediumKind::DVDR, 0), true, false, false},
        {"DVD-RW incremental", vd::Medium::Blank(vd::MediumKind::DVDRW, 0), true, false, false},
        {"DVD-R DL", vd::Medium::Blank(vd::MediumKind::DVDRDL, 0), true, false, true},
        {"DVD+R DL", vd::Medium::Blank(vd::MediumKind::DVDPlusRDL, 0), false, false, false},
        {"BD-R", vd::Medium::Blank(vd::MediumKind::BDR, 0), false, false, false},
        {"BD-R with spares", withSpares(), false, false, false},
        {"BD-RE", vd::Medium::Blank(vd::MediumKind::BDRE, 0), false, true, false},
    };
    const std::string disc = dir / "vd/vdrive0";
    const auto state = [&] {
        return ReadFile(disc + "/medium.json") + "\n" +
               Shell("md5sum 2>/dev/null <" + Q(disc + "/sectors.dat")).text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vd::DriveConfig drive;
        drive.blankMinimalMs = 100;
        drive.formatMs = 100;
        Place(c.blank, drive);
        expected.clear();
        const std::string first = Tree(std::string("first-") + (c.grows ? "g" : "s"), 70000);
        const std::map<std::string, std::string> firstFiles = expected;

        const std::string before = state();
        CliRun run = Cli({"burn", "--test", first});
        if (c.testWrite) {
            ASSERT_EQ(run.status, 0) << run.out << run.err;
        } else {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("test"), std::string::npos) << run.err;
        }
        EXPECT_EQ(state(), before) << "a test write, or a refused one, leaves the disc as it was";

        run = Cli({"burn", "--verify", first});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ExpectBsdtarReadsBack(Exported(), std::string("bsdtar-") + c.name);

        const std::string second = Tree("second", 3000);
        if (c.closes) {
            const std::string closed = state();
            run = Cli({"burn", "--import", "--verify", second});
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_EQ(state(), closed);
            continue;
        }
        run = Cli({"burn", "--import", "--verify", second});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const vd::Medium written = Disc();
        std::int32_t start = 0;
        if (c.grows) {
            EXPECT_TRUE(written.sessions.empty() || written.sessions.size() == 1u);
        } else {
            ASSERT_EQ(written.sessions.size(), 2u);
            start = written.tracks.back().start;
        }
        const std::string iso = Exported();
        const std::string out = dir.mkdir(std::string("xorriso-") + c.name);
        const Output x = Shell("xorriso -indev " + Q(iso) + " -load sbsector " + std::to_string(start) +
                               " -osirrox on -extract / " + Q(out));
        ASSERT_EQ(x.status, 0) << x.text;
        EXPECT_EQ(FilesBelow(out), expected) << "the second session holds both";
        std::set<std::string> listed;
        for (const auto& [path, extent] : IsoinfoFiles(iso, start))
            listed.insert(path);
        std::set<std::string> all;
        for (const auto& [path, content] : expected)
            all.insert(path);
        EXPECT_EQ(listed, all);
        if (!c.grows) {
            // The first session stays readable as it was written.
            const std::string old = dir.mkdir(std::string("first-session-") + c.name);
            const Output y =
                Shell("xorriso -indev " + Q(iso) + " -load sbsector 0 -osirrox on -extract / " + Q(old));
            ASSERT_EQ(y.status, 0) << y.text;
            EXPECT_EQ(FilesBelow(old), firstFiles);
        }
    }
}

} // namespace
