// The CD-TEXT packs: the encoder against packs laid out by hand, with CRCs computed here from
// the definition (polynomial long division), the character mapping, the six-bit form and the
// reading back.

#include "drive/CdText.h"

#include <gtest/gtest.h>

namespace vemor::cdtext {
namespace {

using Bytes = std::vector<std::uint8_t>;

// x^16+x^12+x^5+1 divided into the 128 bits of bytes 0-15 times x^16, the remainder inverted.
std::uint16_t DefinedCrc(const std::uint8_t* pack) {
    std::vector<int> bits;
    for (std::size_t i = 0; i < 16; ++i)
        for (int b = 7; b >= 0; --b)
            bits.push_back(pack[i] >> b & 1);
    bits.resize(bits.size() + 16, 0);
    const int poly[17] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i + 16 < bits.size(); ++i)
        if (bits[i])
            for (std::size_t k = 0; k <= 16; ++k)
                bits[i + k] ^= poly[k];
    std::uint16_t rem = 0;
    for (std::size_t i = bits.size() - 16; i < bits.size(); ++i)
        rem = static_cast<std::uint16_t>(rem << 1 | bits[i]);
    return static_cast<std::uint16_t>(~rem);
}

// One expected pack: its four header bytes and 12 text bytes; the CRC is added here.
struct Expected {
    std::uint8_t type, track, seq, pos;
    std::string text; // up to 12 bytes, zero-filled
};

Bytes Packs(const std::vector<Expected>& list) {
    Bytes all;
    for (const auto& e : list) {
        Bytes p(18, 0);
        p[0] = e.type, p[1] = e.track, p[2] = e.seq, p[3] = e.pos;
        std::copy(e.text.begin(), e.text.end(), p.begin() + 4);
        const std::uint16_t crc = DefinedCrc(p.data());
        p[16] = static_cast<std::uint8_t>(crc >> 8);
        p[17] = static_cast<std::uint8_t>(crc & 0xFF);
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The 36 bytes of size information as three 12-byte texts.
std::vector<std::string> SizeInfo(int first, int last, int titles, int performers, int lastSeq) {
    std::string s(36, '\0');
    s[1] = static_cast<char>(first), s[2] = static_cast<char>(last);
    s[4] = static_cast<char>(titles), s[5] = static_cast<char>(performers), s[19] = 3;
    s[20] = static_cast<char>(lastSeq), s[28] = 0x09;
    return {s.substr(0, 12), s.substr(12, 12), s.substr(24, 12)};
}

TEST(CdTextTest, CrcIsTheStandardOne) {
    const std::string check = "123456789"; // the usual check string of CRC-16 with 1021h, start 0
    EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
}

TEST(CdTextTest, PacksMatchTheirLayoutByHand) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        DiscText text;
        int firstTrack;
        std::vector<Expected> packs; // without the size information
        int titlePacks, performerPacks;
    };
    const Case cases[] = {
        {"two short titles; performers only for the disc",
         {"Album", "Band", {{"One", ""}, {"Two", ""}}},
         1,
         {{0x80, 0, 0, 0, "Album\0One\0Tw"s}, {0x80, 2, 1, 2, "o\0"s}, {0x81, 0, 2, 0, "Band\0\0\0"s}},
         2,
         1},
        // A text over several packs: a pack that starts 12 characters into it says 12, later
        // ones 15; the next text starts mid-pack.
        {"a long title, tracks from 3, no disc title",
         {"", "", {{"Twenty-seven characters!!!!", "X"}, {"B", "Y"}}},
         3,
         {{0x80, 0, 0, 0, "\0Twenty-seve"s},
          {0x80, 3, 1, 11, "n characters"s},
          {0x80, 3, 2, 15, "!!!!\0B\0"s},
          {0x81, 0, 3, 0, "\0X\0Y\0"s}},
         3,
         1},
        {"characters ISO 8859-1 lacks",
         {"Łódź – “Live”", "", {{"Œuvre…", ""}}},
         1,
         {{0x80, 0, 0, 0,
           "L\xF3"
           "dz - \"Live"s},
          {0x80, 0, 1, 12, "\"\0OEuvre...\0"s}},
         2,
         0},
    };
    for (const auto& c : cases) {
        const int last = c.firstTrack + static_cast<int>(c.text.tracks.size()) - 1;
        std::vector<Expected> expected = c.packs;
        const auto seq = static_cast<std::uint8_t>(expected.size());
        const auto size = SizeInfo(c.firstTrack, last, c.titlePacks, c.performerPacks, seq + 2);
        for (std::uint8_t part = 0; part < 3; ++part)
            expected.push_back({0x8F, part, static_cast<std::uint8_t>(seq + part), 0, size[part]});
        Bytes packs;
        std::string error;
        ASSERT_TRUE(EncodePacks(c.text, c.firstTrack, packs, error)) << c.what << ": " << error;
        EXPECT_EQ(packs, Packs(expected)) << c.what;
        for (std::size_t at = 0; at < packs.size(); at += PackSize)
            EXPECT_TRUE(PackCrcValid(&packs[at])) << c.what;
    }
}

TEST(CdTextTest, NoTextNoPacksAndTooMuchTextIsRefused) {
    Bytes packs;
    std::string error;
    ASSERT_TRUE(EncodePacks({"", "", {{"", ""}, {"", ""}}}, 1, packs, error));
    EXPECT_TRUE(packs.empty());

    DiscText full;
    // 99 titles and performers of 15 characters and their NULs, 1 + 99 x 16 bytes of each type:
    // 2 x 133 packs, more than a block holds.
    for (int i = 0; i < 99; ++i)
        full.tracks.push_back({std::string(15, 'a'), std::string(15, 'b')});
    EXPECT_FALSE(EncodePacks(full, 1, packs, error));
    EXPECT_NE(error.find("266"), std::string::npos) << error;
    full.tracks.resize(90); // 2 x 121 packs and 3 of size information
    ASSERT_TRUE(EncodePacks(full, 1, packs, error)) << error;
    EXPECT_EQ(packs.size(), 245 * PackSize);
    EXPECT_EQ(packs[packs.size() - 18 + 2], 244) << "the last sequence number";
}

TEST(CdTextTest, Latin1Mapping) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Caf\xC3\xA9 M\xC3\xBCller", "Caf\xE9 M\xFCller"}, // in ISO 8859-1: kept
        {"\xC5\xA0koda \xC4\x8C"
         "esk\xC3\xA1",
         "Skoda Cesk\xE1"},                                    // marks it lacks are dropped
        {"\xE2\x80\x98it\xE2\x80\x99s\xE2\x80\x99", "'it's'"}, // typographic quotes
        {"\xE2\x82\xAC"
         "5",
         "EUR5"},
        {"a\tb\nc", "a b c"},                // a TAB means "as before" in CD-TEXT
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},  // no mapping: one '?' a character
        {"bad \xFF byte", "bad ? byte"},     // not UTF-8
        {"\xC0\xAF", "?"},                   // an overlong form
        {"\xF0\x9F\x8E\xB5 song", "? song"}, // beyond the BMP
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToLatin1(c.in), c.out) << c.in;
    EXPECT_EQ(Latin1ToUtf8("Caf\xE9"), "Caf\xC3\xA9");
}

TEST(CdTextTest, SixBitFormRoundTrips) {
    Bytes packs;
    std::string error;
    ASSERT_TRUE(EncodePacks({"Album", "Band", {{"One", "A"}}}, 1, packs, error));
    const Bytes six = ToSixBit(packs);
    ASSERT_EQ(six.size(), packs.size() / 3 * 4);
    EXPECT_TRUE(std::all_of(six.begin(), six.end(), [](std::uint8_t b) { return b <= 0x3F; }));
    // The first pack's type 80h: 100000 00|0000 ...
    EXPECT_EQ(six[0], 0x20);
    EXPECT_EQ(six[1], 0x00);
    Bytes back;
    ASSERT_TRUE(FromSixBit(six.data(), six.size(), back));
    EXPECT_EQ(back, packs);
    Bytes bad = six;
    bad[7] = 0x40;
    back.clear();
    EXPECT_FALSE(FromSixBit(bad.data(), bad.size(), back));
    EXPECT_FALSE(FromSixBit(six.data(), 23, back));
}

TEST(CdTextTest, PacksReadBackIntoTexts) {
    Bytes packs;
    std::string error;
    ASSERT_TRUE(EncodePacks({"Album", "", {{"A title of more than twelve", "P"}, {"", "Q"}, {"C", ""}}}, 1,
                            packs, error));
    PackTexts texts = DecodePacks(packs);
    EXPECT_EQ(texts[PackTitle], (std::map<int, std::string>{
                                    {0, "Album"}, {1, "A title of more than twelve"}, {2, ""}, {3, "C"}}));
    EXPECT_EQ(texts[PackPerformer], (std::map<int, std::string>{{0, ""}, {1, "P"}, {2, "Q"}, {3, ""}}));
    // A TAB stands for the text of the track before.
    const Bytes tab = Packs(
        {{0x81, 0, 0, 0, std::string("Band\0Solo\0\t\0", 12)}, {0x8F, 0, 1, 0, std::string("\0\1\2", 3)}});
    EXPECT_EQ(DecodePacks(tab)[PackPerformer],
              (std::map<int, std::string>{{0, "Band"}, {1, "Solo"}, {2, "Solo"}}));
}

} // namespace
} // namespace vemor::cdtext
