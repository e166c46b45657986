// The WAVE check the writer applies to every file, and the header preparation writes.

#include "audio/Wave.h"

#include "AudioTestSupport.h"

#include <functional>

using namespace vemor;
using namespace vemor::test;

namespace {

// Writes the low 16 bits of x, low byte first, which is the RIFF byte order; the casts drop
// everything above each byte.
void Put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Two halves, low half first, so 176400 (hex 0002B110) comes out as the bytes 10 B1 02 00.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
// The stated size counts only the payload, while an odd payload gets one pad byte after it, so a
// 37-byte payload takes 8 + 37 + 1 = 46 bytes in the file.
void PutChunk(std::vector<std::uint8_t>& v, const char* id, const std::vector<std::uint8_t>& payload) {
    v.insert(v.end(), id, id + 4);
    Put32(v, static_cast<std::uint32_t>(payload.size()));
    v.insert(v.end(), payload.begin(), payload.end());
    if (payload.size() % 2)
        v.push_back(0);
}

// A format chunk payload of `size` bytes (16, 18 or 40) for 16-bit stereo 44.1 kHz PCM.
std::vector<std::uint8_t> Fmt(int size, unsigned tag = 1) {
    // Fields in order: format tag, channels, sample rate, bytes per second (44100 x 4 = 176400),
    // block align and bits per sample; these are the 16 bytes every size starts with.
    std::vector<std::uint8_t> f;
    Put16(f, tag);
    Put16(f, 2);
    Put32(f, 44100);
    Put32(f, 44100 * 4);
    Put16(f, 4);
    Put16(f, 16);
    // The extension size counts the bytes after it: 0 for an 18-byte chunk and 22 for a 40-byte
    // one, which the block below supplies as 2 + 4 + 2 + 14 bytes.
    if (size >= 18)
        Put16(f, static_cast<unsigned>(size - 18));
    if (size == 40) {
        Put16(f, 16); // valid bits
        Put32(f, 3);  // channel mask
        Put16(f, 1);  // sub-format: PCM, then the rest of the GUID
        const std::uint8_t guid[] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        f.insert(f.end(), std::begin(guid), std::end(guid));
    }
    return f;
}

// The RIFF size covers "WAVE" and the chunks but not the first 8 bytes, hence the + 4.
std::vector<std::uint8_t> Riff(const std::vector<std::uint8_t>& chunks) {
    std::vector<std::uint8_t> v{'R', 'I', 'F', 'F'};
    Put32(v, static_cast<std::uint32_t>(chunks.size() + 4));
    v.insert(v.end(), {'W', 'A', 'V', 'E'});
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// Each case builds a file and names the text its refusal must contain; an empty refusal means the
// file must be accepted with samples equal to the raw ones.
struct WaveCase {
    const char* name;
    // Makes the file from the raw samples; returns its path.
    std::function<std::string(const TempDir&, const std::vector<std::uint8_t>& raw)> make;
    const char* refusal; // empty: accepted, and the samples must be exactly the raw ones
};

std::string HandMade(const TempDir& dir, const char* name, const std::vector<std::uint8_t>& chunks) {
    WriteBytes(dir / name, Riff(chunks));
    return dir / name;
}

const WaveCase waveCases[] = {
    {"sox, 16-byte format chunk", [](const TempDir& d, auto&) { return MakeSweepWave(d, "sox.wav", 5001); },
     ""},
    {"18-byte format chunk",
     [](const TempDir& d, auto& raw) {
         std::vector<std::uint8_t> c;
         PutChunk(c, "fmt ", Fmt(18));
         // 5001 x 4 = 20004 bytes, an even size, so no pad follows.
         PutChunk(c, "data", raw);
         return HandMade(d, "fmt18.wav", c);
     },
     ""},
    {"extensible format, LIST before and a tag after the samples",
     [](const TempDir& d, auto& raw) {
         std::vector<std::uint8_t> c;
         PutChunk(c, "fmt ", Fmt(40, 0xFFFE));
         // An odd 37-byte chunk before the samples: the data is found only if the check skips the
         // pad byte too.
         PutChunk(c, "LIST", std::vector<std::uint8_t>(37, 'i'));
         PutChunk(c, "data", raw);
         // A chunk after the samples must not be counted as sample data, so the data size has to
         // come from the data chunk's own size.
         PutChunk(c, "id3 ", std::vector<std::uint8_t>(300, 0x55));
         return HandMade(d, "ext.wav", c);
     },
     ""},
    {"48 kHz",
     [](const TempDir& d, auto&) {
         return MakeSweepWave(d, "48k.wav", 2000, 0, {48000, 2});
     },
     "48000 Hz"},
    {"mono",
     [](const TempDir& d, auto&) {
         return MakeSweepWave(d, "mono.wav", 2000, 0, {44100, 1});
     },
     "1 channel"},
    {"8-bit",
     [](const TempDir& d, auto&) {
         return MakeSweepWave(d, "8bit.wav", 2000, 0, {44100, 2, "-b 8"});
     },
     "8-bit"},
    {"float",
     [](const TempDir& d, auto&) {
         return MakeSweepWave(d, "float.wav", 2000, 0, {44100, 2, "-e floating-point -b 32"});
     },
     "not PCM"},
    {"16-bit stereo but not PCM",
     [](const TempDir& d, auto& raw) {
         std::vector<std::uint8_t> c;
         // A format tag other than 1 with an otherwise PCM-like layout: refused on the tag alone.
         PutChunk(c, "fmt ", Fmt(16, 0x11));
         PutChunk(c, "data", raw);
         return HandMade(d, "adpcm.wav", c);
     },
     "not PCM"},
    {"not RIFF",
     [](const TempDir& d, auto&) {
         WriteBytes(d / "text.wav", std::vector<std::uint8_t>(100, 'x'));
         return d / "text.wav";
     },
     "not a RIFF WAVE"},
    {"cut inside the header",
     [](const TempDir& d, auto&) {
         const std::string full = MakeSweepWave(d, "full.wav", 100);
         // Sox's 44-byte header is cut after 30 bytes: the 12 bytes of RIFF header, the 8 of the
         // format chunk's header and 10 of its 16 payload bytes.
         WriteBytes(d / "cut.wav", ReadBytes(full, 0, 30));
         return d / "cut.wav";
     },
     "format chunk cut short"},
    {"samples before any format",
     [](const TempDir& d, auto& raw) {
         std::vector<std::uint8_t> c;
         // The samples come first, so a check that needs the format before the data finds none.
         PutChunk(c, "data", raw);
         PutChunk(c, "fmt ", Fmt(16));
         return HandMade(d, "late-fmt.wav", c);
     },
     "no format chunk"},
    {"missing file", [](const TempDir& d, auto&) { return d / "nowhere.wav"; }, "cannot open"},
};

TEST(WaveCheck, AcceptsOnlyCdAudioAndFindsTheSamples) {
    TempDir dir;
    // 5001 sample frames: the data end inside the third CD frame.
    const std::vector<std::uint8_t> raw = ReadBytes(MakeSweepWave(dir, "ref.wav", 5001), 44);
    // 5001 stereo 16-bit frames are 4 bytes each.
    ASSERT_EQ(raw.size(), 5001u * 4);
    for (const auto& c : waveCases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.make(dir, raw);
        const TWaveCheck check = CheckWave(file);
        // An empty refusal string has only its terminator, so its first character is zero.
        if (*c.refusal) {
            EXPECT_FALSE(check.Accepted());
            EXPECT_NE(check.error.find(c.refusal), std::string::npos) << check.error;
            continue;
        }
        ASSERT_TRUE(check.Accepted()) << check.error;
        EXPECT_EQ(check.dataBytes, static_cast<std::int64_t>(raw.size()));
        // A CD frame holds 2352 bytes, so 20004 bytes are 8 full frames and 1188 bytes more,
        // rounded up to 9.
        EXPECT_EQ(check.frames, 9) << "5001 samples fill 8 frames and part of a ninth";
        // The bytes the writer will send are the samples sox reads from the same file.
        const auto sent = ReadBytes(file, check.dataOffset, check.dataBytes);
        EXPECT_EQ(ToSamples(sent), SoxSamples(file, dir / "check.raw"));
    }
}

TEST(WaveCheck, APlaceholderDataSizeRunsToTheEndOfTheFile) {
    TempDir dir;
    auto bytes = ReadBytes(MakeSweepWave(dir, "stream.wav", 3000));
    // Bytes 40 to 43 hold the data chunk's size in a 44-byte header; all 0xFF is the placeholder
    // that must be read as running to the end, 3000 x 4 = 12000 bytes.
    for (int i = 40; i < 44; ++i)
        bytes[static_cast<std::size_t>(i)] = 0xFF;
    WriteBytes(dir / "stream.wav", bytes);
    const TWaveCheck check = CheckWave(dir / "stream.wav");
    ASSERT_TRUE(check.Accepted()) << check.error;
    EXPECT_EQ(check.dataBytes, 3000 * 4);
}

TEST(WaveHeader, IsReadBackBySox) {
    TempDir dir;
    const std::vector<std::uint8_t> samples(1234 * 2, 7); // 1234 mono 16-bit samples
    // Mono, 22050 Hz, 16-bit, with the data size in bytes; the samples follow the header directly.
    auto file = WaveHeader(1, 22050, 16, static_cast<std::uint32_t>(samples.size()));
    std::vector<std::uint8_t> bytes(file.begin(), file.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    WriteBytes(dir / "h.wav", bytes);
    EXPECT_EQ(Shell("test \"$(soxi -s " + (dir / "h.wav") + ")\" = 1234 && test \"$(soxi -r " +
                    (dir / "h.wav") + ")\" = 22050 && test \"$(soxi -c " + (dir / "h.wav") + ")\" = 1"),
              0);
    // Byte 32 of the header is block align: 1 channel x 2 bytes = 2.
    EXPECT_EQ(bytes[32], 2) << "block align of mono 16-bit";
    // Bytes 28 to 30 are the low three bytes of the byte rate: 22050 x 2 = 44100, which fits in
    // them.
    EXPECT_EQ(bytes[28] | bytes[29] << 8 | bytes[30] << 16, 44100) << "bytes per second";
}

} // namespace
