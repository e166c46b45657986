#pragma once
// CD-TEXT: the 18-byte packs an audio CD carries in its lead-in (titles and performers of the
// disc and its tracks), their CRC, the six-bit form in which a host sends them to the drive in
// the lead-in of a session-at-once write, and the reading of packs back into texts.
//
// A pack: type (80h title, 81h performer, ... 8Fh size information), track number (0: the disc;
// for 8Fh the part 0-2), sequence number 0-255 within its block, block and character position,
// 12 text bytes, CRC-16 (x^16+x^12+x^5+1 over bytes 0-15, start 0, inverted, big-endian).
// Texts are NUL-terminated and follow each other across packs. Only block 0 is written, in
// ISO 8859-1 with the language English.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vemor::cdtext {

constexpr std::size_t PackSize = 18;
constexpr std::size_t PackTextBytes = 12;
// One lead-in block holds 4 packs of 24 six-bit bytes each.
constexpr std::size_t LeadInBlockSize = 96;
constexpr std::size_t PacksPerLeadInBlock = 4;
// A block holds sequence numbers 0-255, three of them the size information.
constexpr std::size_t MaxPacksPerBlock = 256;

constexpr std::uint8_t PackTitle = 0x80, PackPerformer = 0x81, PackSizeInfo = 0x8F;
constexpr std::uint8_t CharsetIso8859_1 = 0x00;
constexpr std::uint8_t LanguageEnglish = 0x09;

// The CRC of `n` bytes as the standard defines it, before the inversion that goes into a pack.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t n);
// Bytes 16-17 of the pack hold the inverted CRC of its bytes 0-15.
bool PackCrcValid(const std::uint8_t* pack);
// Sets bytes 16-17 of the pack.
void SetPackCrc(std::uint8_t* pack);

// The packs (a multiple of 18 bytes) as the lead-in carries them: every 3 bytes become four
// bytes of 6 bits each, so one pack takes 24 bytes.
std::vector<std::uint8_t> ToSixBit(const std::vector<std::uint8_t>& packs);
// The reverse; false when a byte holds more than 6 bits or `n` is not a multiple of 24.
bool FromSixBit(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& packs);

// A text in UTF-8 as ISO 8859-1: characters it holds stay, common others are transliterated
// (typographic quotes and dashes, the ellipsis, the euro sign, Latin letters with marks it lacks
// lose the mark, ligatures such as OE are spelt out), control characters become spaces, and
// anything else, like bytes that are not UTF-8, becomes '?'.
std::string ToLatin1(const std::string& utf8);
// An ISO 8859-1 text in UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);

// Titles and performers of a disc (UTF-8). Empty texts are written as empty strings.
struct TrackText {
    std::string title, performer;
};
struct DiscText {
    std::string title, performer;
    std::vector<TrackText> tracks; // one per track, the first track first
    bool Empty() const;
};

// The packs of `text` for tracks `firstTrack`.. in block 0 with their size information; empty
// when there is no text. False with the reason in `error` when the texts do not fit one block
// (253 text packs, about 3000 characters in all).
bool EncodePacks(const DiscText& text, int firstTrack, std::vector<std::uint8_t>& packs, std::string& error);

// The texts of block 0 read from packs: type -> track number (0 the disc) -> text in ISO 8859-1.
// A TAB text ("same as the previous track") is resolved. Packs of other blocks are skipped.
using PackTexts = std::map<std::uint8_t, std::map<int, std::string>>;
PackTexts DecodePacks(const std::vector<std::uint8_t>& packs);

} // namespace vemor::cdtext
