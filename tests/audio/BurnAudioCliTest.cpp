// vemor-cli burn-audio on the virtual recorder, as a user runs it from a shell: what it prints,
// its exit status, and the disc that vemor-vdisc gives back afterwards.

#include "AudioTestSupport.h"
#include "drive/PassThrough.h"
#include "tests/OpticalDrive.h"

#include <algorithm>
#include <cmath>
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
    const std::string surround = MakeSweepWave(dir, "surround.wav", 48000 * 5, 1, {48000, 6});
    const std::string three = MakeSweepWave(dir, "three.flac", 44100 * 5, 2, {44100, 3});
    const std::string brief = MakeSweepWave(dir, "brief.wav", 44100, 3);
    WriteBytes(dir / "text.wav", std::vector<std::uint8_t>(200, 't'));
    WriteBytes(dir / "noise.mp3", std::vector<std::uint8_t>(4000, 'n'));
    const CliRun run = Run("vemor-cli", "burn-audio '" + good + "' '" + surround + "' '" + three + "' '" +
                                            (dir / "text.wav") + "' '" + (dir / "noise.mp3") + "' '" +
                                            (dir / "gone.wav") + "' '" + brief + "'");
    EXPECT_EQ(run.status, 1);
    const std::pair<std::string, const char*> named[] = {
        {surround, "6 channels: an audio CD holds mono or stereo"},
        {three, "3 channels: an audio CD holds mono or stereo"},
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

// The pause before every track but the first: 0 for an album that plays without gaps, or any
// other length, under session at once; the recorder's table of contents and the exported cue
// sheet show it, and the tracks follow each other sample for sample.
TEST_F(BurnAudioCli, ThePauseBeforeTheTracksIsTheUsersChoice) {
    const std::string one = MakeSweepWave(dir, "one.wav", 588 * 320, 1);
    const std::string two = MakeSweepWave(dir, "two.wav", 588 * 310, 2);
    const std::string three = MakeSweepWave(dir, "three.wav", 588 * 300, 3);
    struct Case {
        const char* gap;
        int frames; // the pregap of tracks 2 and 3
    };
    // Track 1 always keeps its 2 seconds before it, and starts at 150.
    const Case cases[] = {{"0", 0}, {"1", 75}, {"0.5", 38}, {"2", 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        Insert("cd-r");
        const CliRun run = Run("vemor-cli", "burn-audio --sao --gap " + std::string(c.gap) + " '" + one +
                                                "' '" + two + "' '" + three + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string status = Status();
        const int start2 = 150 + 320 + c.frames, start3 = start2 + 310 + c.frames;
        EXPECT_TRUE(Contains(status, "track 2: session 1, audio, start " + std::to_string(start2) +
                                         ", length 310, pregap " + std::to_string(c.frames)))
            << status;
        EXPECT_TRUE(Contains(status, "track 3: session 1, audio, start " + std::to_string(start3) +
                                         ", length 300, pregap " + std::to_string(c.frames)))
            << status;
        std::filesystem::remove_all(dir / "export");
        ASSERT_EQ(Run("vemor-vdisc", "export-audio vdrive0 '" + (dir / "export") + "'").status, 0);
        const std::string cue = ReadText(dir / "export/disc.cue");
        const auto msf = [](int lba) {
            char text[16];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", lba / 4500, lba / 75 % 60, lba % 75);
            return std::string(text);
        };
        std::string track2 = "  TRACK 02 AUDIO\n";
        if (c.frames > 0)
            track2 += "    INDEX 00 " + msf(start2 - c.frames) + "\n";
        track2 += "    INDEX 01 " + msf(start2) + "\n  TRACK 03 AUDIO\n";
        EXPECT_TRUE(Contains(cue, track2)) << cue;
        EXPECT_EQ(Contains(cue, "  TRACK 03 AUDIO\n    INDEX 00"), c.frames > 0) << cue;
        // Without a gap the disc image runs from one song straight into the next.
        if (c.frames == 0) {
            auto joined = SoxSamples(one, dir / "1.raw");
            for (const std::string& next : {two, three}) {
                const auto samples = SoxSamples(next, dir / "n.raw");
                joined.insert(joined.end(), samples.begin(), samples.end());
            }
            const auto bin = ReadBytes(dir / "export/disc.bin", 150 * 2352, joined.size() * 2);
            EXPECT_TRUE(ToSamples(bin) == joined);
        }
    }

    // Track at once leaves the pause to the drive: another length is refused before anything is written.
    Insert("cd-r");
    const CliRun tao = Run("vemor-cli", "burn-audio --gap 0 '" + one + "' '" + two + "'");
    EXPECT_EQ(tao.status, 1);
    EXPECT_TRUE(Contains(tao.err, "--gap other than 2 seconds needs --sao")) << tao.err;
    EXPECT_TRUE(Contains(Status(), "status: blank"));
    const CliRun tooLong = Run("vemor-cli", "burn-audio --sao --gap 12 '" + one + "'");
    EXPECT_NE(tooLong.status, 0);
    EXPECT_TRUE(Contains(tooLong.err, "a gap lasts 0 to 10 seconds")) << tooLong.err;
    EXPECT_TRUE(Contains(Run("vemor-cli", "burn-audio --help").out, "--gap"));
}

// Level in dB below full scale of the difference of two signals (-inf when they are equal).
double DifferenceDb(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double rms = std::sqrt(sum / double(std::max<std::size_t>(std::min(a.size(), b.size()), 1)));
    return 20 * std::log10(rms / 32768);
}

// Every kind of file a user's library holds, burned onto one disc and read back: each track is
// what sox makes of the same file as CD audio. Where nothing is converted but the sample size or
// the channel count (16 bits or fewer at 44,100 Hz), the track equals it sample for sample. Where
// the rate changes or samples of more than 16 bits are dithered, both sides add their own random
// triangular dither of one step, each leaving an error of 1/12 (rounding) + 1/6 (dither) step^2,
// so that the difference of two equal conversions has an RMS of sqrt(1/2) step: -93.3 dBFS. Sox's
// rate effect is libsoxr too; the bound of -88 dBFS leaves room for no more than that (a sample
// off, a wrong gain or a wrong rate are far above it: a 1 kHz tone shifted by one sample differs by
// -20 dB). MP3 has no gapless decoder in sox: its reference is lame's own decoder, and Opus, which
// sox cannot read, is decoded by opusdec (at its own 48 kHz, as floats) and then converted by sox.
TEST_F(BurnAudioCli, EveryFormatBurnsToWhatSoxMakesOfIt) {
    Insert("cd-r");
    ASSERT_TRUE(Installed("opusenc") && Installed("opusdec")) << "opus-tools makes and reads the Opus file";
    struct Case {
        const char* name;
        WaveFormat format;
        bool exact; // no rate conversion and no dither on either side
    };
    const std::vector<Case> cases = {
        {"pcm8-44k-stereo.wav", {44100, 2, "-b 8"}, true},
        {"pcm16-44k-stereo.wav", {44100, 2, "-b 16"}, true},
        {"pcm16-44k-mono.wav", {44100, 1, "-b 16"}, true},
        {"pcm16-22k-mono.wav", {22050, 1, "-b 16"}, false},
        {"pcm16-48k-stereo.wav", {48000, 2, "-b 16"}, false},
        {"pcm24-44k-stereo.wav", {44100, 2, "-b 24"}, false},
        {"pcm24-96k-mono.wav", {96000, 1, "-b 24"}, false},
        {"float-48k-stereo.wav", {48000, 2, "-e floating-point -b 32"}, false},
        {"pcm8-22k-mono.wav", {22050, 1, "-b 8"}, false},
        {"extensible-96k.wav", {96000, 2, "-b 24"}, false},
        {"flac16-44k.flac", {44100, 2, "-b 16"}, true},
        {"flac24-96k.flac", {96000, 2, "-b 24"}, false},
        {"vorbis-44k.ogg", {44100, 2, "-b 16"}, false},
        {"opus-48k.opus", {48000, 2, "-b 16"}, false},
        {"aiff16-44k.aiff", {44100, 2, "-b 16"}, true},
        {"aiff24-48k-mono.aif", {48000, 1, "-b 24"}, false},
        {"mp3-44k.mp3", {44100, 2, "-b 16"}, false},
    };
    std::string files;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const long frames = c.format.rate * 4 + c.format.rate / 5 + 7 * long(i); // 4.2 s and some
        const std::string name = c.name;
        std::string path;
        if (name.ends_with(".mp3")) {
            path = MakeMp3(MakeSweepWave(dir, "mp3-source.wav", frames, int(i)), dir / name);
        } else if (name.ends_with(".opus")) {
            path = dir / name;
            MakeSweepWave(dir, "opus-source.wav", frames, int(i), c.format);
            EXPECT_EQ(Shell("opusenc --quiet '" + (dir / "opus-source.wav") + "' '" + path + "'"), 0);
        } else {
            path = MakeSweepWave(dir, name, frames, int(i), c.format);
        }
        paths.push_back(path);
        files += " '" + path + "'";
    }
    // The extensible header really is one (sox writes WAVE_FORMAT_EXTENSIBLE for more than 16 bits):
    // its format tag at byte 20 is 0xFFFE.
    const auto header = ReadBytes(dir / "extensible-96k.wav", 20, 2);
    const bool extensible = header.size() == 2 && header[0] == 0xFE && header[1] == 0xFF;
    const CliRun run = Run("vemor-cli", "burn-audio --sao" + files);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(Run("vemor-vdisc", "export-audio vdrive0 '" + (dir / "export") + "'").status, 0);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string ref = dir / "ref.raw";
        const std::string cd = " -t raw -e signed-integer -b 16 -c 2 '" + ref + "' rate -h 44100";
        int rc = 0;
        if (name.ends_with(".mp3")) {
            rc = Shell("lame --quiet --decode '" + paths[i] + "' '" + (dir / "lame.wav") + "' && sox '" +
                       (dir / "lame.wav") + "'" + cd);
        } else if (name.ends_with(".opus")) {
            rc = Shell("opusdec --quiet --float --rate 48000 '" + paths[i] + "' '" + (dir / "opus.wav") +
                       "' && sox '" + (dir / "opus.wav") + "'" + cd);
        } else {
            rc = Shell("sox '" + paths[i] + "'" + cd);
        }
        ASSERT_EQ(rc, 0);
        std::vector<std::int16_t> expected = ToSamples(ReadBytes(ref));
        char track[48];
        std::snprintf(track, sizeof track, "export/track%02zu.wav", i + 1);
        const std::vector<std::int16_t> burned = SoxSamples(dir / track, dir / "track.raw");
        // The track is the samples, then silence to the end of its last 588-sample frame.
        ASSERT_EQ(burned.size(), (expected.size() + 1175) / 1176 * 1176) << "as many samples as sox makes";
        EXPECT_TRUE(std::all_of(burned.begin() + long(expected.size()), burned.end(),
                                [](std::int16_t s) { return s == 0; }));
        const std::vector<std::int16_t> samples(burned.begin(), burned.begin() + long(expected.size()));
        if (c.exact) {
            EXPECT_TRUE(samples == expected) << "sample for sample";
        } else {
            const double db = DifferenceDb(samples, expected);
            std::printf("%-24s difference %.1f dBFS\n", c.name, db);
            EXPECT_LT(db, -88.0);
        }
    }
    EXPECT_TRUE(extensible) << "the fixture is a WAVE_FORMAT_EXTENSIBLE file";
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

// An audio burn track at once onto a CD-R that holds an open data session: refused with the
// reason before anything is written, as players would not play the audio session.
TEST_F(BurnAudioCli, AnAudioSessionAfterADataSessionIsRefused) {
    Insert("cd-r");
    const std::string data = dir / "data.txt";
    std::FILE* f = std::fopen(data.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("data\n", f);
    std::fclose(f);
    const CliRun burned = Run("vemor-cli", "burn '" + data + "'");
    ASSERT_EQ(burned.status, 0) << burned.err;
    ASSERT_TRUE(Contains(Status(), "status: appendable")) << Status();
    const std::string wave = MakeSweepWave(dir, "song.wav", 588 * 300, 5);
    const CliRun refused = Run("vemor-cli", "burn-audio '" + wave + "'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "holds a data session: an audio session after it gives a disc most CD "
                                      "players cannot play"))
        << refused.err;
    const std::string status = Status();
    EXPECT_TRUE(Contains(status, "tracks: 1")) << status;
}
