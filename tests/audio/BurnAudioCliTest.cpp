// vemor-cli burn-audio on the virtual recorder, as a user runs it from a shell: what it prints,
// its exit status, and the disc that vemor-vdisc gives back afterwards.

#include "AudioTestSupport.h"
#include "drive/PassThrough.h"
#include "tests/OpticalDrive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

struct CliRun {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

std::string ReadText(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class BurnAudioCli : public ::testing::Test {
protected:
    test::VirtualRecorderOnly onlyRecorder; // vemor-cli inherits it
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", dir.path().c_str()};
    ScopedEnv vdriveDir{"VEMOR_VDRIVE_DIR", (dir / "vd").c_str()};
    std::string bin;

    void SetUp() override {
        const char* b = std::getenv("VEMOR_BIN_DIR");
        ASSERT_NE(b, nullptr) << "the test runs from ctest, which names the program folder";
        bin = b;
    }

    CliRun Run(const std::string& program, const std::string& args) {
        const std::string out = dir / "out.txt", err = dir / "err.txt";
        const int rc = std::system(
            ("'" + bin + "/" + program + "' " + args + " </dev/null >'" + out + "' 2>'" + err + "'").c_str());
        CliRun run;
        run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        run.out = ReadText(out);
        run.err = ReadText(err);
        return run;
    }

    void Insert(const std::string& type) {
        Run("vemor-vdisc", "eject vdrive0");
        ASSERT_EQ(Run("vemor-vdisc", "insert vdrive0 " + type).status, 0);
    }

    std::string Status() { return Run("vemor-vdisc", "status vdrive0").out; }
};

TEST_F(BurnAudioCli, RefusedFilesAreAllNamedAndNothingIsWritten) {
    Insert("cd-r");
    const std::string good = MakeSweepWave(dir, "good.wav", 588 * 300);
    const std::string fast = MakeSweepWave(dir, "fast.wav", 3000, 1, {48000, 2});
    const std::string mono = MakeMp3(MakeSweepWave(dir, "m.wav", 9000, 2, {44100, 1}), dir / "mono.mp3");
    const std::string brief = MakeSweepWave(dir, "brief.wav", 44100, 3);
    WriteBytes(dir / "text.wav", std::vector<std::uint8_t>(200, 't'));
    WriteBytes(dir / "noise.mp3", std::vector<std::uint8_t>(4000, 'n'));
    const CliRun run =
        Run("vemor-cli", "burn-audio '" + good + "' '" + fast + "' '" + mono + "' '" + (dir / "text.wav") +
                             "' '" + (dir / "noise.mp3") + "' '" + (dir / "gone.wav") + "' '" + brief + "'");
    EXPECT_EQ(run.status, 1);
    const std::pair<std::string, const char*> named[] = {
        {fast, "48000 Hz"},
        {mono, "1 channel"},
        {dir / "text.wav", "not a RIFF WAVE"},
        {dir / "noise.mp3", "cannot decode"},
        {dir / "gone.wav", "cannot open"},
        {brief, "the track lasts 1.00 seconds; a CD track lasts at least 4 seconds"}};
    for (const auto& [file, reason] : named)
        EXPECT_TRUE(Contains(run.err, file + ": " + reason)) << file << " not named in:\n" << run.err;
    EXPECT_FALSE(Contains(run.err, good + ":")) << "the good file is not named";
    EXPECT_TRUE(Contains(run.err, "nothing was written"));
    EXPECT_TRUE(Contains(Status(), "status: blank"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Vemor")) << "the prepared files are removed";
}

TEST_F(BurnAudioCli, MoreThan99TracksAndAConversionOntoItsOwnSourceAreRefused) {
    Insert("cd-r");
    const std::string song = MakeSweepWave(dir, "s.wav", 588 * 300);
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += " '" + song + "'";
    const CliRun tooMany = Run("vemor-cli", "burn-audio" + hundred);
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_TRUE(Contains(tooMany.err, "100 files: a CD holds at most 99 tracks")) << tooMany.err;
    EXPECT_TRUE(Contains(Status(), "status: blank"));

    const std::string mp3 = MakeMp3(song, dir / "s.mp3");
    const auto before = ReadBytes(mp3);
    const CliRun self = Run("vemor-cli", "convert-to-wave '" + mp3 + "' '" + mp3 + "'");
    EXPECT_EQ(self.status, 1);
    EXPECT_TRUE(Contains(self.err, "it is the source itself")) << self.err;
    EXPECT_EQ(ReadBytes(mp3), before) << "the MP3 is whole";
    EXPECT_TRUE(Contains(Run("vemor-cli", "burn-audio --help").out, "always closes it"))
        << "the help says what SAO does";
}

TEST_F(BurnAudioCli, OneBurnAtATimeSincePreparedFilesShareTheWorkFolder) {
    Insert("cd-r");
    const std::string song = MakeMp3(MakeSweepWave(dir, "s.wav", 3000), dir / "s.mp3");
    const std::string lockFile = dir / "vemor-audio.lock";
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // as a running burn-audio holds it
    const CliRun run = Run("vemor-cli", "burn-audio '" + song + "'");
    ::close(fd);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "another audio CD is being prepared or written")) << run.err;
    EXPECT_TRUE(Contains(Status(), "status: blank"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Vemor/s.wav")) << "nothing prepared";
}

TEST_F(BurnAudioCli, SessionAtOnceThenAFinishedDiscThenErase) {
    Insert("cd-rw");
    // Tracks of at least 4 seconds (300 frames), as a CD track must be.
    const std::string wave = MakeSweepWave(dir, "first.wav", 180000, 3);
    const std::string source = MakeSweepWave(dir, "second.wav", 200000, 4);
    const std::string mp3 = MakeMp3(source, dir / "second.mp3");

    const CliRun first = Run("vemor-cli", "burn-audio --sao --finalize '" + wave + "' '" + mp3 + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(Contains(first.out, "preparing 2/2 " + mp3 + " 100%")) << first.out;
    EXPECT_TRUE(Contains(first.out, "done: 2 tracks")) << first.out;
    EXPECT_TRUE(Contains(Status(), "status: finalised"));
    // The MP3's track holds what the decoder makes of it, and that many samples of the source.
    ASSERT_EQ(Run("vemor-cli", "convert-to-wave -q '" + mp3 + "' '" + (dir / "decoded.wav") + "'").status, 0);
    ASSERT_EQ(Run("vemor-vdisc", "export-audio vdrive0 '" + (dir / "export") + "'").status, 0);
    auto expected = SoxSamples(dir / "decoded.wav", dir / "d.raw");
    EXPECT_EQ(expected.size(), SoxSamples(source, dir / "s.raw").size());
    expected.resize((expected.size() + 1175) / 1176 * 1176, 0);
    EXPECT_TRUE(SoxSamples(dir / "export/track02.wav", dir / "t.raw") == expected);

    const CliRun refused = Run("vemor-cli", "burn-audio '" + wave + "'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, ">>> DISC IS NOT WRITABLE\n>>> BUT DISC IS ERASABLE, ERASE IT FIRST"))
        << refused.err;

    const CliRun erased = Run("vemor-cli", "burn-audio --erase --speed 16 '" + wave + "'");
    ASSERT_EQ(erased.status, 0) << erased.err;
    EXPECT_TRUE(Contains(erased.out, "Erasing")) << erased.out;
    const std::string status = Status();
    EXPECT_TRUE(Contains(status, "status: appendable")) << status;
    EXPECT_TRUE(Contains(status, "tracks: 1")) << status;
}

// Three titled tracks with --cd-text, read back by libcdio's cd-info from the exported cue; the
// same burn on a drive without CD-TEXT, and track at once, go without it and say so.
TEST_F(BurnAudioCli, CdTextTitlesAndPerformersReachTheDisc) {
    ASSERT_TRUE(Installed("cd-info"));
    std::vector<std::string> files;
    const char* tags[][2] = {{"First Light", "Ann"},
                             {"Caf\xC3\xA9 \xE2\x80\x98Noir\xE2\x80\x99", "Bo"},
                             {"\xC5\x81\xC3\xB3"
                              "d\xC5\xBA",
                              "Cy"}};
    for (int i = 0; i < 3; ++i) {
        const std::string wave = MakeSweepWave(dir, "t" + std::to_string(i) + ".wav", 588 * 300, i);
        files.push_back(dir / ("t" + std::to_string(i) + ".mp3"));
        ASSERT_EQ(Shell("lame --quiet --tt '" + std::string(tags[i][0]) + "' --ta '" + tags[i][1] +
                        "' --tl 'Tag Album' '" + wave + "' '" + files.back() + "'"),
                  0);
    }
    std::string list;
    for (const auto& f : files)
        list += " '" + f + "'";
    struct Case {
        const char* what;
        bool driveWritesCdText;
        std::string options;
        const char* note; // on standard error; nullptr: none, and the texts on the disc
    };
    const Case cases[] = {
        {"session at once", true, "--sao --cd-text --performer 'The Trio'", nullptr},
        {"a drive without CD-TEXT", false, "--sao --cd-text", "The drive cannot write CD-TEXT"},
        {"track at once", true, "--finalize --cd-text", "CD-TEXT is written only in session at once"},
    };
    for (const auto& c : cases) {
        WriteBytes(dir / "vd/drives.json", [&] {
            const std::string json = std::string("{\"drives\": [{\"name\": \"vdrive0\", \"cd_text\": ") +
                                     (c.driveWritesCdText ? "true" : "false") + "}]}";
            return std::vector<std::uint8_t>(json.begin(), json.end());
        }());
        Insert("cd-r");
        const CliRun run = Run("vemor-cli", "burn-audio " + c.options + list);
        ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
        EXPECT_EQ(c.note ? Contains(run.err, c.note) : Contains(run.err, "CD-TEXT"), c.note != nullptr)
            << c.what << "\n"
            << run.err;
        std::filesystem::remove_all(dir / "export");
        ASSERT_EQ(Run("vemor-vdisc", "export-audio vdrive0 '" + (dir / "export") + "'").status, 0) << c.what;
        ASSERT_EQ(std::system(("cd-info --no-header --no-device-info --no-disc-mode --cue-file '" +
                               (dir / "export/disc.cue") + "' >'" + (dir / "info.txt") + "' 2>&1")
                                  .c_str()),
                  0);
        const CliRun info{0, ReadText(dir / "info.txt"), {}};
        if (c.note) {
            EXPECT_TRUE(Contains(info.out, "No CD-TEXT on Disc.")) << c.what << "\n" << info.out;
            continue;
        }
        // ISO 8859-1 on the disc: the typographic quotes and the letters it lacks are mapped;
        // cd-info prints the texts in UTF-8.
        const std::string expected = "CD-TEXT for Disc:\n\tTITLE: Tag Album\n\tPERFORMER: The Trio\n"
                                     "CD-TEXT for Track  1:\n\tTITLE: First Light\n\tPERFORMER: Ann\n"
                                     "CD-TEXT for Track  2:\n\tTITLE: Caf\xC3\xA9 'Noir'\n\tPERFORMER: Bo\n"
                                     "CD-TEXT for Track  3:\n\tTITLE: L\xC3\xB3"
                                     "dz\n\tPERFORMER: Cy\n";
        EXPECT_TRUE(Contains(info.out, expected)) << c.what << "\n" << info.out;
    }
}

} // namespace
