// Audio preparation: MP3 files decoded into WAVE files of the work folder, checked against an
// independent decoder (lame --decode) and against the samples they were encoded from.

#include "audio/PrepareAudio.h"

#include "AudioTestSupport.h"
#include "audio/CueBurner.h"
#include "audio/Wave.h"

#include <cmath>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

class PrepareAudio : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", dir.path().c_str()};
    std::string work = dir / "Vemor/";

    // Samples of a WAVE file as the independent decoder gives them.
    std::vector<std::int16_t> LameDecode(const std::string& mp3) {
        const std::string out = dir / "lame-decoded.wav";
        EXPECT_EQ(Shell("lame --quiet --decode '" + mp3 + "' '" + out + "'"), 0);
        return SoxSamples(out, dir / "lame.raw");
    }
};

// Largest difference between two decoders of the same MP3: both synthesise in floating point and
// round, so they may differ in the last bit or two, never more.
int MaxDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Signal-to-noise ratio in dB of a decoded signal against its source.
double Snr(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < std::min(source.size(), decoded.size()); ++i) {
        signal += double(source[i]) * source[i];
        noise += double(source[i] - decoded[i]) * (source[i] - decoded[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST_F(PrepareAudio, AnMp3DecodesToExactlyTheSamplesItWasMadeFrom) {
    // An odd length, so that encoder delay and padding are both at work.
    const std::string wave = MakeSweepWave(dir, "source.wav", 229387);
    const std::string mp3 = MakeMp3(wave, dir / "Track.MP3");
    const TPrepareResult result = PrepareAudioFiles({mp3});
    ASSERT_TRUE(result.Ok()) << result.error << (result.entries.empty() ? "" : result.entries[0].error);
    ASSERT_EQ(result.entries.size(), 1u);
    const std::string prepared = result.entries[0].file;
    EXPECT_EQ(prepared, work + "Track.wav");

    const auto decoded = SoxSamples(prepared, dir / "prepared.raw");
    const auto source = SoxSamples(wave, dir / "source.raw");
    ASSERT_EQ(decoded.size(), source.size()) << "gapless decoding gives back every sample, no more";
    EXPECT_GT(Snr(source, decoded), 25.0) << "aligned with the source, not shifted by the encoder delay";
    const auto reference = LameDecode(mp3);
    ASSERT_EQ(reference.size(), decoded.size());
    EXPECT_LE(MaxDifference(reference, decoded), 2);

    const auto header = ReadBytes(prepared, 0, 44);
    const auto size = static_cast<std::uint32_t>(std::filesystem::file_size(prepared));
    EXPECT_EQ(header[16], 16) << "a 44-byte header";
    EXPECT_EQ(header[4] | header[5] << 8 | header[6] << 16 | std::uint32_t(header[7]) << 24, size - 8);
    EXPECT_EQ(header[40] | header[41] << 8 | header[42] << 16 | std::uint32_t(header[43]) << 24, size - 44);
    EXPECT_TRUE(CheckWave(prepared).Accepted());
}

TEST_F(PrepareAudio, FilesACdCannotHoldAreNamedBeforeAnythingIsWritten) {
    const std::string good = MakeSweepWave(dir, "good.wav", 588 * 300);
    const std::string mp3_48k = MakeMp3(MakeSweepWave(dir, "48k.wav", 9000, 1, {48000, 2}), dir / "fast.mp3");
    const std::string mono = MakeMp3(MakeSweepWave(dir, "mono.wav", 9000, 2, {44100, 1}), dir / "mono.mp3");
    const std::string wave8 = MakeSweepWave(dir, "eight.wav", 4000, 0, {44100, 2, "-b 8"});
    const std::string surround = MakeSweepWave(dir, "surround.wav", 44100 * 5, 0, {48000, 6});
    WriteBytes(dir / "noise.mp3", std::vector<std::uint8_t>(5000, 'n'));

    const TPrepareResult result = PrepareAudioFiles(
        {good, mp3_48k, mono, wave8, surround, dir / "noise.mp3", dir / "gone.mp3", dir / "gone.wav"});
    EXPECT_FALSE(result.Ok());
    ASSERT_EQ(result.entries.size(), 8u)
        << "every entry is looked at, so that all problems are named at once";
    // The short ones are converted to CD audio first and then found too short for a track.
    const char* expected[] = {"",           "lasts 0.20 seconds", "lasts 0.21 seconds", "lasts 0.09 seconds",
                              "6 channels", "cannot decode",      "cannot open",        "cannot open"};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(result.entries[i].source);
        if (!*expected[i])
            EXPECT_EQ(result.entries[i].error, "");
        else
            EXPECT_NE(result.entries[i].error.find(expected[i]), std::string::npos)
                << result.entries[i].error;
    }
    // Whatever the source's format, the prepared file is CD audio.
    for (const char* name : {"fast.wav", "mono.wav", "eight.wav"}) {
        SCOPED_TRACE(name);
        const TWaveCheck check = CheckWave(work + name);
        EXPECT_TRUE(check.Accepted()) << check.error;
    }
    EXPECT_FALSE(std::filesystem::exists(work + "good.wav")) << "CD audio is used where it is";
    EXPECT_FALSE(std::filesystem::exists(work + "noise.wav"))
        << "an undecodable source leaves no empty track";
    EXPECT_FALSE(std::filesystem::exists(work + "surround.wav"));
}

TEST_F(PrepareAudio, SongsOfTheSameNameFromDifferentFoldersStayApart) {
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    const std::string first = MakeMp3(MakeSweepWave(dir, "1.wav", 200000, 3), dir / "a/Song.mp3");
    const std::string second = MakeMp3(MakeSweepWave(dir, "2.wav", 210000, 4), dir / "b/Song.mp3");
    const TPrepareResult result = PrepareAudioFiles({first, second});
    ASSERT_TRUE(result.Ok());
    ASSERT_NE(result.entries[0].file, result.entries[1].file);
    // The write window asks for the names rather than making them up again, and the burner gets
    // the very files.
    ASSERT_TRUE(result.EntryOf(second));
    EXPECT_EQ(result.EntryOf(second)->file, work + "Song (2).wav");
    EXPECT_EQ(result.EntryOf(first)->file, work + "Song.wav");
    EXPECT_FALSE(result.EntryOf(dir / "c/Song.mp3"));
    TCueBurner burner;
    EXPECT_EQ(AddPreparedTracks(burner, result), "");
    ASSERT_EQ(burner.Sheet().Files().size(), 2u);
    EXPECT_EQ(burner.Sheet().Files()[1].FileName, work + "Song (2).wav");
    EXPECT_EQ(burner.Sheet().Files()[1].Tracks.at(0).Pregap, 150);
    EXPECT_EQ(SoxSamples(result.entries[0].file, dir / "x.raw").size(), LameDecode(first).size());
    EXPECT_EQ(SoxSamples(result.entries[1].file, dir / "x.raw").size(), LameDecode(second).size());
    EXPECT_LE(MaxDifference(SoxSamples(result.entries[1].file, dir / "x.raw"), LameDecode(second)), 2);
}

TEST_F(PrepareAudio, CancelStopsWithAValidFileAndNoBurn) {
    const std::string mp3 = MakeMp3(MakeSweepWave(dir, "long.wav", 441000), dir / "long.mp3");
    const std::string later = MakeMp3(MakeSweepWave(dir, "later.wav", 5000), dir / "later.mp3");
    int calls = 0;
    const TPrepareResult result = PrepareAudioFiles({mp3, later}, [&](const TPrepareProgress& p) {
        EXPECT_EQ(p.fileCount, 2);
        EXPECT_EQ(p.fileIndex, 1) << "cancelled before the second entry";
        return ++calls == 3; // the entry's start, one decoded step, then cancel
    });
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.Ok());
    const std::string partial = work + "long.wav";
    const auto bytes = std::filesystem::file_size(partial);
    EXPECT_GT(bytes, 44u);
    EXPECT_LT(bytes, 441000u * 4) << "decoding stopped early";
    EXPECT_EQ(Shell("test \"$(soxi -s " + partial + ")\" = " + std::to_string((bytes - 44) / 4)), 0)
        << "the header covers what was written";
    EXPECT_FALSE(std::filesystem::exists(work + "later.wav"));
}

// Files of a folder, by name.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

TEST_F(PrepareAudio, ConversionNeverCostsTheUserAFile) {
    const std::string mp3 = MakeMp3(MakeSweepWave(dir, "s.wav", 588 * 300), dir / "s.mp3");
    const auto mp3Bytes = ReadBytes(mp3);
    WriteBytes(dir / "noise.mp3", std::vector<std::uint8_t>(5000, 'n'));
    WriteBytes(dir / "old.wav", {1, 2, 3});
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    ::symlink(mp3.c_str(), (dir / "link.wav").c_str());
    const bool root = ::geteuid() == 0;
    if (root) { // a character device node, as /dev/null is
        ASSERT_EQ(::mknod((dir / "device.wav").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    }
    struct Case {
        std::string source, target;
        const char* error; // the end of the text; empty: converted
    };
    std::vector<Case> cases{
        {mp3, mp3, "it is the source itself"},
        {mp3, dir / "link.wav", "not a regular file"},
        {mp3, dir / "fifo.wav", "not a regular file"},
        {dir / "noise.mp3", dir / "old.wav", "cannot decode"}, // a failure keeps the old file
        {mp3, dir / "old.wav", ""},
    };
    if (root)
        cases.push_back({mp3, dir / "device.wav", "not a regular file"});
    const std::set<std::string> before = Names(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.target);
        const TConvertResult r = ConvertToWave(c.source, c.target);
        if (*c.error) {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
            EXPECT_EQ(Names(dir.path()), before) << "nothing removed, nothing left behind";
        } else {
            EXPECT_EQ(r.error, "");
        }
    }
    EXPECT_EQ(ReadBytes(mp3), mp3Bytes) << "the MP3 is whole";
    EXPECT_EQ(Names(dir.path()), before);
    EXPECT_TRUE(CheckWave(dir / "old.wav").Accepted())
        << "the regular target was replaced by the decoded file";
    if (root) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "device.wav").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node is still there";
    }
}

// A WAVE file whose header describes `bytes` of samples, sparse: it takes no room.
std::string SparseWave(const std::string& path, std::int64_t bytes) {
    const auto header = WaveHeader(2, 44100, 16, static_cast<std::uint32_t>(bytes));
    WriteBytes(path, {header.begin(), header.end()});
    std::filesystem::resize_file(path, 44 + static_cast<std::uintmax_t>(bytes));
    return path;
}

TEST_F(PrepareAudio, NeedsTenTimesTheDecodedFilesFreeAndNoRoomForCdWaveFiles) {
    // Sparse files take no room but count with their full size; the margin of 10 GiB keeps other
    // programs writing or deleting meanwhile from changing the outcome.
    const std::int64_t free = std::filesystem::space(dir.path()).available;
    const std::string huge = dir / "huge.mp3";
    std::filesystem::resize_file(SparseWave(huge, 0),
                                 static_cast<std::uintmax_t>(free / 10 + (std::int64_t{1} << 30)));
    const std::string mp3 = MakeMp3(MakeSweepWave(dir, "s.wav", 588 * 300), dir / "s.mp3");
    // Every file that is decoded counts, whatever its kind: a FLAC file, and a WAVE file that is
    // converted because it is not CD audio.
    const std::string hugeFlac = dir / "huge.flac";
    WriteBytes(hugeFlac, {'f', 'L', 'a', 'C'});
    std::filesystem::resize_file(hugeFlac, std::filesystem::file_size(huge));
    const std::string hugeWave = dir / "huge48k.wav";
    {
        const auto header = WaveHeader(2, 48000, 16, 0xFFFFFF00u);
        WriteBytes(hugeWave, {header.begin(), header.end()});
        std::filesystem::resize_file(hugeWave, std::filesystem::file_size(huge));
    }
    for (const std::string& big : {huge, hugeFlac, hugeWave}) {
        SCOPED_TRACE(big);
        const TPrepareResult result = PrepareAudioFiles({mp3, big});
        EXPECT_EQ(result.error, "You need more free space on drive " + work);
        EXPECT_TRUE(result.entries.empty());
        EXPECT_FALSE(std::filesystem::exists(work + "s.wav")) << "nothing is converted";
    }
    // CD WAVE files alone are used where they are, however large: together these take ten times
    // more than is free.
    const std::int64_t waveTotal = free / 10 + (std::int64_t{1} << 30);
    const std::int64_t count = waveTotal / 0xF0000000 + 1;
    std::vector<std::string> waves;
    for (std::int64_t i = 0; i < count; ++i)
        waves.push_back(
            SparseWave(dir / ("big" + std::to_string(i) + ".wav"), waveTotal / count / 2352 * 2352));
    TPrepareResult plain = PrepareAudioFiles(waves);
    ASSERT_TRUE(plain.Ok()) << plain.error;
    EXPECT_EQ(plain.entries[0].file, waves[0]);
    EXPECT_TRUE(std::filesystem::is_empty(work));
    std::string error;
    EXPECT_TRUE(RemovePreparedFiles(plain, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(work));
}

TEST_F(PrepareAudio, AWorkFolderOnASmallFileSystemTakesAWaveCdButNotTooManyMp3Files) {
    const std::string mount = dir / "small";
    std::filesystem::create_directories(mount);
    if (Shell("mount -t tmpfs -o size=60m tmpfs '" + mount + "'") != 0)
        GTEST_SKIP() << "mounting a 60 MB file system needs root; the rule itself is shown by "
                        "NeedsTenTimesTheDecodedFilesFreeAndNoRoomForCdWaveFiles";
    struct Unmount {
        std::string path;
        ~Unmount() { Shell("umount -l '" + path + "'"); }
    } unmount{mount};
    ScopedEnv cacheHere("XDG_CACHE_HOME", mount.c_str());
    const std::string small = mount + "/Vemor/";
    // 700 MB of WAVE files: an audio CD's worth.
    std::vector<std::string> waves;
    for (int i = 0; i < 10; ++i)
        waves.push_back(SparseWave(dir / ("w" + std::to_string(i) + ".wav"), 70 * 1024 * 1024 / 2352 * 2352));
    {
        TPrepareResult result = PrepareAudioFiles(waves);
        ASSERT_TRUE(result.Ok()) << result.error;
        EXPECT_EQ(result.workFolder, small);
        std::string error;
        EXPECT_TRUE(RemovePreparedFiles(result, error)) << error;
    }
    // 7 MB of MP3 may decode to more than the 60 MB.
    const std::string mp3 = MakeMp3(MakeSweepWave(dir, "s.wav", 588 * 300), dir / "s.mp3");
    const std::string big = dir / "big.mp3";
    std::filesystem::resize_file(SparseWave(big, 0), 7 * 1024 * 1024);
    const TPrepareResult refused = PrepareAudioFiles({mp3, big});
    EXPECT_EQ(refused.error, "You need more free space on drive " + small);
    EXPECT_FALSE(std::filesystem::exists(small + "s.wav"));
}

} // namespace
