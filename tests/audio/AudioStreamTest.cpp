// The audio stream the player reads and the lengths the audio list shows: WAVE samples exactly as
// sox reads them, MP3 samples as audio preparation decodes them (itself checked against lame),
// lengths in whole milliseconds of the samples, seeking to the sample of a millisecond, and the
// files it refuses with their reasons.

#include "audio/AudioStream.h"

#include "AudioTestSupport.h"
#include "audio/PrepareAudio.h"

using namespace vemor;
using namespace vemor::test;

namespace {

std::vector<std::int16_t> ReadAll(TAudioStream& stream) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[7000]; // not a multiple of a frame: reads end on whole frames anyway
    while (const std::size_t got = stream.Read(buffer, sizeof buffer))
        bytes.insert(bytes.end(), buffer, buffer + got);
    return ToSamples(bytes);
}

struct StreamCase {
    const char* what;
    long frames;
    WaveFormat format;
    bool mp3;
    const char* name = "source.wav"; // its extension tells sox the file type to make
};

TEST(AudioStream, SamplesAndLengthsOfWaveAndMp3Files) {
    const std::vector<StreamCase> cases = {
        {"CD audio", 44100 * 2 + 441, {}, false},
        {"22,050 Hz mono", 22050 * 3 + 11, {22050, 1}, false},
        {"MP3 of an odd length", 229387, {}, true},
        {"MP3, mono", 44100 + 17, {44100, 1}, true},
        {"FLAC at 48 kHz", 48000 * 2 + 5, {48000, 2}, false, "source.flac"},
        {"AIFF, mono", 44100 + 3, {44100, 1}, false, "source.aiff"},
        {"8-bit WAVE", 22050 + 9, {22050, 2, "-b 8"}, false},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string file = MakeSweepWave(dir, c.name, c.frames, 3, c.format);
        std::vector<std::int16_t> expected = SoxSamples(file, dir / "source.raw");
        if (c.mp3) {
            file = MakeMp3(file, dir / "song.mp3");
            // The samples audio preparation decodes, which its own suite checks against lame;
            // preparation puts a mono source on both channels of the CD, the player plays it as it is.
            ASSERT_TRUE(ConvertToWave(file, dir / "decoded.wav").error.empty());
            expected = SoxSamples(dir / "decoded.wav", dir / "decoded.raw");
            if (c.format.channels == 1) {
                std::vector<std::int16_t> mono;
                for (std::size_t i = 0; i + 1 < expected.size(); i += 2) {
                    EXPECT_EQ(expected[i], expected[i + 1]);
                    mono.push_back(expected[i]);
                }
                expected = mono;
            }
        }
        TAudioStream stream;
        ASSERT_TRUE(stream.Open(file)) << stream.Error();
        EXPECT_EQ(stream.SampleRate(), c.format.rate);
        EXPECT_EQ(stream.Channels(), c.format.channels);
        // Gapless: the MP3 is as long as what it was made from.
        EXPECT_EQ(stream.Frames(), c.frames);
        EXPECT_EQ(stream.LengthMs(), c.frames * 1000 / c.format.rate);
        EXPECT_EQ(AudioFileLength(file).ms, stream.LengthMs());
        EXPECT_EQ(ReadAll(stream), expected);
        EXPECT_EQ(stream.Position(), c.frames);

        // A seek lands on the sample frame of the millisecond.
        ASSERT_TRUE(stream.SeekMs(1000));
        const std::size_t from = static_cast<std::size_t>(c.format.rate) * c.format.channels;
        const std::vector<std::int16_t> rest = ReadAll(stream);
        ASSERT_EQ(rest.size(), expected.size() - from);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + static_cast<long>(from)));
    }
}

TEST(AudioStream, RefusedFilesGiveTheirReason) {
    TempDir dir;
    WriteBytes(dir / "text.wav", std::vector<std::uint8_t>(300, 'x'));
    WriteBytes(dir / "noise.mp3", std::vector<std::uint8_t>(3000, 0x55));
    MakeSweepWave(dir, "surround.wav", 1000, 0, {44100, 6});
    MakeSweepWave(dir, "three.flac", 1000, 0, {44100, 3});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir / "missing.wav", "cannot open: No such file or directory"},
        {dir / "text.wav", "not a RIFF WAVE file"},
        {dir / "surround.wav", "6 channels: an audio CD holds mono or stereo"},
        {dir / "three.flac", "3 channels: an audio CD holds mono or stereo"},
        {dir.path(), "not a regular file"},
    };
    for (const auto& [file, reason] : cases) {
        const TAudioLength length = AudioFileLength(file);
        EXPECT_EQ(length.error, reason) << file;
        EXPECT_EQ(length.ms, 0);
    }
    TAudioStream stream;
    EXPECT_FALSE(stream.Open(dir / "noise.mp3"));
    EXPECT_EQ(stream.Error().rfind("cannot decode", 0), 0u) << stream.Error();
    WriteBytes(dir / "text.flac", std::vector<std::uint8_t>(300, 'x'));
    EXPECT_FALSE(stream.Open(dir / "text.flac"));
    EXPECT_EQ(stream.Error().rfind("cannot decode", 0), 0u) << stream.Error();
    EXPECT_FALSE(stream.IsOpen());
}

TEST(AudioStream, PlayTimeTexts) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "00:00"},       {999, "00:00"},     {317000, "05:17"},
        {3599999, "59:59"}, {3700000, "61:40"}, {6000000, "100:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(PlayTimeText(ms), text) << ms;
}

} // namespace
