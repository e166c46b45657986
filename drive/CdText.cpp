/*
 * Converts disc and track titles and performers between UTF-8 text and CD-TEXT packs. EncodePacks
 * turns each text into ISO 8859-1 through ToLatin1, streams the texts of one type NUL-terminated
 * into 12-byte slices with AddTypePacks, numbers the packs with one running sequence, appends
 * three size-information packs and seals every pack with SetPackCrc. ToSixBit and FromSixBit
 * convert whole packs to and from the 6-bit lead-in form. DecodePacks reverses the pack stream
 * into texts per type and track, taking the last track from the size information first.
 * Latin1ToUtf8 turns decoded text back into UTF-8.
 */
#include "drive/CdText.h"

#include <algorithm>

namespace vemor::cdtext {

// This is an MSB-first CRC with polynomial 0x1021 and start value 0. Each byte is XORed into the
// high byte, then eight shift steps XOR in the polynomial whenever the bit shifted out is 1.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The comparison is big-endian: the high byte of the inverted CRC must be in byte 16 and the low
// byte in byte 17, so swapped CRC bytes fail.
bool PackCrcValid(const std::uint8_t* pack) {
    const auto crc = static_cast<std::uint16_t>(~Crc16(pack, 16));
    return pack[16] == (crc >> 8) && pack[17] == (crc & 0xFF);
}

void SetPackCrc(std::uint8_t* pack) {
    const auto crc = static_cast<std::uint16_t>(~Crc16(pack, 16));
    pack[16] = static_cast<std::uint8_t>(crc >> 8);
    pack[17] = static_cast<std::uint8_t>(crc & 0xFF);
}

// Three bytes at a time become four 6-bit values, high bits first. Bytes after the last full group
// of three are dropped, which never happens for whole 18-byte packs. Example: 80 00 00 becomes 20
// 00 00 00.
std::vector<std::uint8_t> ToSixBit(const std::vector<std::uint8_t>& packs) {
    std::vector<std::uint8_t> out;
    out.reserve(packs.size() / 3 * 4);
    for (std::size_t i = 0; i + 2 < packs.size(); i += 3) {
        const std::uint8_t a = packs[i], b = packs[i + 1], c = packs[i + 2];
        out.push_back(a >> 2);
        out.push_back(static_cast<std::uint8_t>((a & 0x03) << 4 | b >> 4));
        out.push_back(static_cast<std::uint8_t>((b & 0x0F) << 2 | c >> 6));
        out.push_back(c & 0x3F);
    }
    return out;
}

// This appends to `packs` without clearing it, and it may already have appended groups before it
// returns false on a byte above 0x3F. Requiring a multiple of 24 means whole packs, since 24
// six-bit bytes make 18 bytes.
bool FromSixBit(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& packs) {
    if (n % 24 != 0)
        return false;
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint8_t a = data[i], b = data[i + 1], c = data[i + 2], d = data[i + 3];
        if ((a | b | c | d) > 0x3F)
            return false;
        packs.push_back(static_cast<std::uint8_t>(a << 2 | b >> 4));
        packs.push_back(static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2));
        packs.push_back(static_cast<std::uint8_t>((c & 0x03) << 6 | d));
    }
    return true;
}

namespace {

// The base letters of U+0100..U+017F (Latin Extended-A); '#' marks the ligatures spelt out.
constexpr char LatinExtendedA[] = "AaAaAaCcCcCcCcDd"
                                  "DdEeEeEeEeEeGgGg"
                                  "GgGgHhHhIiIiIiIi"
                                  "Ii##JjKkkLlLlLlL"
                                  "lLlNnNnNnnNnOoOo"
                                  "Oo##RrRrRrSsSsSs"
                                  "SsTtTtTtUuUuUuUu"
                                  "UuUuWwYyYZzZzZzs";
// The table is indexed by cp - 0x100, so it must hold exactly 128 letters plus the terminator.
// Example: U+010C gives index 12, which is 'C'.
static_assert(sizeof LatinExtendedA == 128 + 1);

// Reads one code point from `s` at `i`; -1 for a byte that does not start valid UTF-8.
long NextCodePoint(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The lead byte gives the number of continuation bytes: 0xxxxxxx has none, 110xxxxx one,
    // 1110xxxx two and 11110xxx three. A continuation byte or 11111xxx in the lead position gives
    // -1.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // A sequence that would run past the end of the string is rejected after consuming only its
    // lead byte.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return -1;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
    // bytes. Example: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    long cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = byte(i + static_cast<std::size_t>(k));
        // A bad continuation consumes only the lead byte, so the following bytes are read again as
        // lead bytes and each gives its own result.
        if ((next & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = cp << 6 | (next & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    // These are the smallest code points each length may encode. For example C0 80 decodes to 0,
    // which is below 0x80, so it is rejected.
    static constexpr long Smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < Smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1; // overlong forms and surrogates are not text
    return cp;
}

std::string Transliterate(long cp) {
    // Latin Extended-A is looked up in the table, except the four ligature slots marked '#', which
    // are spelt out as two letters.
    if (cp >= 0x100 && cp <= 0x17F) {
        switch (cp) {
        case 0x132:
            return "IJ";
        case 0x133:
            return "ij";
        case 0x152:
            return "OE";
        case 0x153:
            return "oe";
        default:
            return std::string(1, LatinExtendedA[cp - 0x100]);
        }
    }
    switch (cp) {
    case 0x218:
        return "S"; // S and T with comma below (Romanian)
    case 0x219:
        return "s";
    case 0x21A:
        return "T";
    case 0x21B:
        return "t";
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
        return "'";
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
        return "\"";
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
        return "-";
    case 0x2026:
        return "...";
    case 0x2022:
        return "\xB7";
    case 0x20AC:
        return "EUR";
    case 0x2122:
        return "TM";
    case 0xFB01:
        return "fi";
    case 0xFB02:
        return "fl";
    default:
        return "?";
    }
}

} // namespace

// NextCodePoint advances i by at least one byte on every path, so the loop ends on any input. Each
// rejected byte or sequence becomes one '?'.
std::string ToLatin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const long cp = NextCodePoint(utf8, i);
        if (cp < 0)
            out += '?';
        else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
            out += ' '; // tabs, line ends and other controls: a TAB would mean "as the track before"
        else if (cp <= 0xFF)
            out += static_cast<char>(cp);
        else
            out += Transliterate(cp);
    }
    return out;
}

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Bytes 0x80-0xFF become 110000xx 10xxxxxx. For example 0xE9 gives C3 A9, and no byte
            // is rejected.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Tracks whose strings are all empty count as empty, so a track list of any length with no text
// encodes to no packs.
bool DiscText::Empty() const {
    return title.empty() && performer.empty() &&
           std::all_of(tracks.begin(), tracks.end(),
                       [](const TrackText& t) { return t.title.empty() && t.performer.empty(); });
}

namespace {

// The packs of one type: every text NUL-terminated, back to back, 12 bytes a pack. A pack names
// the track whose text its first byte belongs to and how many characters of that text came in
// earlier packs (15 at most).
void AddTypePacks(std::uint8_t type, const std::vector<std::string>& texts, int firstTrack,
                  std::vector<std::uint8_t>& packs, int& sequence) {
    // Each text byte and each closing NUL is tagged with its track and its index within that text,
    // so that a pack can be labelled by its first byte.
    struct Byte {
        char value;
        int track;
        int position;
    };
    std::vector<Byte> stream;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        // Index 0 is the disc, track number 0. Index t is track firstTrack + t - 1, so with
        // firstTrack 3 the second track is number 4.
        const int track = t == 0 ? 0 : firstTrack + static_cast<int>(t) - 1;
        int position = 0;
        for (const char ch : texts[t])
            stream.push_back({ch, track, position++});
        stream.push_back({'\0', track, position});
    }
    // Example, with firstTrack 1: disc text AB and track text CDE give the 7-byte stream A B NUL C
    // D E NUL. It fits one pack labelled track 0, position 0, and the five unused bytes stay 0
    // from the value-initialised array.
    for (std::size_t at = 0; at < stream.size(); at += PackTextBytes) {
        std::array<std::uint8_t, PackSize> pack{};
        pack[0] = type;
        pack[1] = static_cast<std::uint8_t>(stream[at].track);
        pack[2] = static_cast<std::uint8_t>(sequence++);
        // Byte 3 also carries the block in bits 4-6 and the double-byte flag in bit 7, which
        // DecodePacks reads. The position is therefore capped at 15 so it stays in bits 0-3.
        pack[3] = static_cast<std::uint8_t>(std::min(stream[at].position, 15)); // block 0, single-byte
        for (std::size_t k = 0; k < PackTextBytes && at + k < stream.size(); ++k)
            pack[4 + k] = static_cast<std::uint8_t>(stream[at + k].value);
        SetPackCrc(pack.data());
        packs.insert(packs.end(), pack.begin(), pack.end());
    }
}

} // namespace

bool EncodePacks(const DiscText& text, int firstTrack, std::vector<std::uint8_t>& packs, std::string& error) {
    packs.clear();
    if (text.Empty())
        return true;
    // This is the last track of the size information. With no tracks it is firstTrack - 1.
    const int lastTrack = firstTrack + static_cast<int>(text.tracks.size()) - 1;
    std::vector<std::string> titles{ToLatin1(text.title)}, performers{ToLatin1(text.performer)};
    for (const auto& t : text.tracks) {
        titles.push_back(ToLatin1(t.title));
        performers.push_back(ToLatin1(t.performer));
    }
    const auto anyText = [](const std::vector<std::string>& v) {
        return std::any_of(v.begin(), v.end(), [](const std::string& s) { return !s.empty(); });
    };
    int sequence = 0;
    std::array<int, 16> counts{};
    // Titles come first, then performers, sharing one running sequence number. A type whose texts
    // are all empty gets no packs and a count of 0.
    for (const auto& [type, texts] : {std::pair{PackTitle, &titles}, std::pair{PackPerformer, &performers}}) {
        if (!anyText(*texts))
            continue;
        const int before = sequence;
        AddTypePacks(type, *texts, firstTrack, packs, sequence);
        // The counts are indexed by the low nibble of the type: 0x80 goes to 0, 0x81 to 1 and 0x8F
        // to 15. This matches the sixteen count bytes copied into size[4..19].
        counts[type & 0x0F] = sequence - before;
    }
    // Three sequence numbers are kept back for the size packs, so at most 253 text packs fit. On
    // failure `packs` is cleared so no partial list is returned.
    if (sequence + 3 > static_cast<int>(MaxPacksPerBlock)) {
        error = "the titles and performers take " + std::to_string(sequence) +
                " CD-TEXT packs; a disc holds " + std::to_string(MaxPacksPerBlock - 3);
        packs.clear();
        return false;
    }
    counts[PackSizeInfo & 0x0F] = 3;
    // The size information is 36 bytes, split into three packs of 12 text bytes each. Byte 20
    // holds the last sequence number and byte 28 the language of block 0.
    std::array<std::uint8_t, 36> size{};
    size[0] = CharsetIso8859_1;
    size[1] = static_cast<std::uint8_t>(firstTrack);
    size[2] = static_cast<std::uint8_t>(lastTrack);
    size[3] = 0; // not copyrighted
    for (std::size_t i = 0; i < 16; ++i)
        size[4 + i] = static_cast<std::uint8_t>(counts[i]);
    // Example: 10 text packs leave sequence at 10, the size packs take numbers 10, 11 and 12, and
    // 12 is written here.
    size[20] = static_cast<std::uint8_t>(sequence + 2); // last sequence number of block 0
    size[28] = LanguageEnglish;
    for (int part = 0; part < 3; ++part) {
        std::array<std::uint8_t, PackSize> pack{};
        pack[0] = PackSizeInfo;
        // For size packs the track byte holds the part, 0 to 2. DecodePacks relies on part 0 to
        // find the last track.
        pack[1] = static_cast<std::uint8_t>(part);
        pack[2] = static_cast<std::uint8_t>(sequence++);
        std::copy_n(size.begin() + part * 12, 12, pack.begin() + 4);
        SetPackCrc(pack.data());
        packs.insert(packs.end(), pack.begin(), pack.end());
    }
    return true;
}

PackTexts DecodePacks(const std::vector<std::uint8_t>& packs) {
    PackTexts out;
    std::map<std::uint8_t, std::string> partial; // the text each type is in the middle of
    std::map<std::uint8_t, int> track;
    // The size information names the last track; the zeros that fill the last pack of a type
    // are no texts of tracks after it.
    int lastTrack = 99;
    // In the first pass, the last track is byte 2 of the size information, which is pack byte 6 of
    // part 0 in block 0. Without such a pack, tracks up to 99 are kept.
    for (std::size_t at = 0; at + PackSize <= packs.size(); at += PackSize)
        if (packs[at] == PackSizeInfo && packs[at + 1] == 0 && (packs[at + 3] >> 4 & 0x07) == 0)
            lastTrack = packs[at + 6];
    for (std::size_t at = 0; at + PackSize <= packs.size(); at += PackSize) {
        const std::uint8_t* p = &packs[at];
        const std::uint8_t type = p[0];
        if ((p[3] >> 4 & 0x07) != 0 || type < PackTitle || type > 0x87 || (p[3] & 0x80))
            continue; // other blocks, binary packs and double-byte texts are not read
        // `partial` gains an entry through operator[] during the first pack of a type. The
        // starting track is therefore taken from that pack alone, and later track numbers are
        // counted by NULs.
        if (!partial.contains(type))
            track[type] = p[1] & 0x7F;
        for (std::size_t k = 4; k < 16; ++k) {
            if (p[k] != 0) {
                partial[type] += static_cast<char>(p[k]);
                continue;
            }
            auto& texts = out[type];
            std::string text = partial[type];
            // A lone TAB is replaced by the previous track's text, but only when that track has
            // already been stored for this type.
            if (text == "\t" && texts.contains(track[type] - 1))
                text = texts[track[type] - 1];
            // Example with last track 2: a pack ending in X NUL NUL NUL stores X for track 2 and
            // discards the empty texts counted as tracks 3 and 4.
            if (track[type] <= lastTrack)
                texts[track[type]] = text;
            ++track[type];
            partial[type].clear();
        }
    }
    return out;
}

} // namespace vemor::cdtext
