/*
 * Stands in for a recorded disc behind the TSessionDisc interface. Tests fill `sectors` through
 * Put, directly or with the builders below, and list tracks with their sessions and start
 * addresses; ReadTOC and ReadSector answer only from those two. The flags make the drive refuse
 * session info, the full TOC or every TOC, and `unreadable` fails single sectors. Each ReadTOC
 * call logs its format in `tocFormatsAsked`, even when it fails. The free functions build ISO 9660
 * volume descriptors, directory sectors and SUSP/Rock Ridge system-use entries byte by byte, so
 * crafted, broken or lying structures can be placed at chosen sectors.
 */
#pragma once
// A disc for the importer made of a sector image and a table of tracks: it answers the session
// count, the three TOC forms a drive gives, and sector reads, the way a recorder would.

#include "isowriter/Import.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vemor::test {

// One track of the fake TOC; `start` is a logical block address, turned into minutes, seconds and
// frames only for the full-TOC form.
struct FakeTrack {
    int number;
    // Sessions are expected to be numbered from 1; LastSession takes the highest one found among
    // the tracks.
    int session;
    std::int32_t start;
};

class FakeSessionDisc : public TSessionDisc {
public:
    // Put keeps the size a multiple of 2048, and ReadSector fails for any sector that reaches past
    // the end.
    std::vector<std::uint8_t> sectors; // sector 0 first
    std::vector<FakeTrack> tracks;
    bool fullToc = true;     // the drive answers format 2
    bool sessionInfo = true; // the drive answers format 1
    bool tocReadable = true; // the drive answers any TOC
    // Sector addresses whose ReadSector fails even though the bytes exist.
    std::set<std::uint32_t> unreadable;
    std::optional<std::uint32_t> recordedEnd; // what the drive says the disc holds; nothing: unknown
    // The format of each ReadTOC call, in call order, pushed before any refusal so a test can see
    // which forms the importer tried.
    std::vector<int> tocFormatsAsked;

    // Copies `len` bytes to byte offset lba × 2048 and grows the image with zeros up to the next
    // whole sector: lba 2 with 100 bytes needs 4196 bytes, so the image grows to 6144. Data longer
    // than one sector runs on into the following sectors, and bytes outside the copied range are
    // kept.
    void Put(std::uint32_t lba, const std::uint8_t* data, std::size_t len) {
        const std::size_t at = std::size_t{lba} * 2048;
        if (sectors.size() < at + len)
            sectors.resize((at + len + 2047) / 2048 * 2048, 0);
        std::memcpy(sectors.data() + at, data, len);
    }
    void Put(std::uint32_t lba, const std::vector<std::uint8_t>& data) { Put(lba, data.data(), data.size()); }

    std::optional<std::uint32_t> RecordedEnd() override { return recordedEnd; }

    // Highest session number among the tracks, or 0 when there are none; ReadTOC refuses an empty
    // track list before it asks.
    std::uint8_t LastSession() override {
        int last = 0;
        for (const auto& t : tracks)
            last = std::max(last, t.session);
        return static_cast<std::uint8_t>(last);
    }

    // Builds the whole answer in `d`, starting with a 4-byte header whose bytes 2 and 3 hold the
    // first and last track or session number. It then fills in the length and copies as much as
    // `buf` takes. An unknown format, a disabled form or an empty track table returns false and
    // leaves `buf` untouched.
    bool ReadTOC(std::uint8_t format, std::uint8_t number, std::uint8_t* buf, std::uint8_t len) override {
        tocFormatsAsked.push_back(format);
        if (!tocReadable || tracks.empty())
            return false;
        // Bytes 0-1 get the length at the end; byte 2, the first number, is 1 in every form.
        std::vector<std::uint8_t> d(4, 0);
        d[2] = 1;
        if (format == 1) {
            if (!sessionInfo)
                return false;
            const int last = LastSession();
            // The first listed track of the highest session; because `last` is the maximum over
            // these same tracks, the search always finds one.
            const FakeTrack& first =
                *std::find_if(tracks.begin(), tracks.end(), [&](auto& t) { return t.session == last; });
            d[3] = static_cast<std::uint8_t>(last);
            // Format 1 has one 8-byte descriptor at bytes 4-11, with the track number at byte 6
            // and its start address big-endian at bytes 8-11.
            d.resize(12, 0);
            d[5] = 0x14;
            d[6] = static_cast<std::uint8_t>(first.number);
            PutBE32(&d[8], static_cast<std::uint32_t>(first.start));
        } else if (format == 2) {
            if (!fullToc)
                return false;
            d[3] = LastSession();
            // One group per session from 1 to the last. Descriptors with points 0xA0 and 0xA1
            // carry the session's lowest and highest track number in their minute byte. Then comes
            // one descriptor per track, with its start as minutes, seconds and frames. A session
            // with no track keeps the starting values 100 and 0.
            for (int s = 1; s <= LastSession(); ++s) {
                int firstTrack = 100, lastTrack = 0;
                for (const auto& t : tracks)
                    if (t.session == s) {
                        firstTrack = std::min(firstTrack, t.number);
                        lastTrack = std::max(lastTrack, t.number);
                    }
                Descriptor(d, s, 0xA0, 0, static_cast<std::uint8_t>(firstTrack), 0, 0);
                Descriptor(d, s, 0xA1, 0, static_cast<std::uint8_t>(lastTrack), 0, 0);
                for (const auto& t : tracks)
                    if (t.session == s)
                        DescriptorAt(d, s, static_cast<std::uint8_t>(t.number), t.start);
            }
        } else if (format == 0) {
            // Format 0 lists each track numbered at least `number` as an 8-byte descriptor, in
            // table order, with its start big-endian. Byte 3 takes the number of the table's last
            // entry, so the table is expected in ascending track order.
            d[3] = static_cast<std::uint8_t>(tracks.back().number);
            for (const auto& t : tracks)
                if (t.number >= number) {
                    const std::size_t at = d.size();
                    d.resize(at + 8, 0);
                    d[at + 1] = 0x14;
                    d[at + 2] = static_cast<std::uint8_t>(t.number);
                    PutBE32(&d[at + 4], static_cast<std::uint32_t>(t.start));
                }
        } else {
            return false;
        }
        // The length counts every byte after the two length bytes, big-endian: three tracks in
        // format 0 make 4 + 3 × 8 = 28 bytes and a length of 26. It states the full answer even
        // when `len` cuts the copy short, so a caller can read the header into a small buffer and
        // ask again.
        d[0] = static_cast<std::uint8_t>((d.size() - 2) >> 8);
        d[1] = static_cast<std::uint8_t>(d.size() - 2);
        // Bytes of `buf` beyond the answer read as zero.
        std::memset(buf, 0, len);
        std::memcpy(buf, d.data(), std::min<std::size_t>(len, d.size()));
        return true;
    }

    // Fails for a sector listed as unreadable or one lying wholly or partly past the image end;
    // otherwise copies exactly 2048 bytes.
    bool ReadSector(std::uint32_t lba, std::uint8_t* buf) override {
        const std::size_t at = std::size_t{lba} * 2048;
        if (unreadable.count(lba) || at + 2048 > sectors.size())
            return false;
        std::memcpy(buf, sectors.data() + at, 2048);
        return true;
    }

private:
    // Most significant byte first.
    static void PutBE32(std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    // Appends an 11-byte full-TOC descriptor: the session, the fixed byte 0x14, a zero, the point,
    // four zero bytes, then minute, second and frame. `pm` is never written.
    static void Descriptor(std::vector<std::uint8_t>& d, int session, std::uint8_t point, std::uint8_t pm,
                           std::uint8_t pmin, std::uint8_t psec, std::uint8_t pframe) {
        (void)pm;
        d.insert(d.end(),
                 {static_cast<std::uint8_t>(session), 0x14, 0, point, 0, 0, 0, 0, pmin, psec, pframe});
    }
    // Adds the 150-frame offset and splits at 75 frames a second and 4500 a minute: lba 0 gives
    // 0:02:00, and lba 4350 gives 4500 frames, which is 1:00:00.
    static void DescriptorAt(std::vector<std::uint8_t>& d, int session, std::uint8_t point,
                             std::int32_t lba) {
        const std::int32_t a = lba + 150;
        Descriptor(d, session, point, 0, static_cast<std::uint8_t>(a / 4500),
                   static_cast<std::uint8_t>(a / 75 % 60), static_cast<std::uint8_t>(a % 75));
    }
};

// Directory sectors written by hand: records with any identifier, length and flags.
struct RecordSpec {
    // Identifier bytes exactly as written, with no ";1" or padding added; {0} and {1} give the "."
    // and ".." records.
    std::vector<std::uint8_t> id;
    // AppendRecord writes both extent and size in both byte orders.
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    // Flags byte of the record; the builders below use 2 for directory records.
    std::uint8_t flags = 0;
    std::uint8_t systemUse = 0;        // bytes of system-use data after the identifier
    // When `su` is longer than `systemUse`, the record grows to hold all of `su`.
    std::vector<std::uint8_t> su = {}; // system-use entries, written in place of those bytes
};

// Big-endian UTF-16 code units of two bytes each, the form Joliet identifiers take, with no
// byte-order mark and no terminator.
inline std::vector<std::uint8_t> Ucs2(const std::u16string& s) {
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

// The string's raw bytes, with no terminator.
inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Writes one directory record at offset `at` of `sector` and advances `at` by its length. The
// caller must leave room, because nothing is checked against the sector's size.
inline void AppendRecord(std::vector<std::uint8_t>& sector, std::size_t& at, const RecordSpec& r) {
    const std::size_t idLen = r.id.size();
    // 33 fixed bytes, the identifier, a pad byte when the identifier length is even so the
    // system-use area starts at an even offset, then the larger of `systemUse` and `su`, rounded
    // up to even. For "A.;1" this gives 33 + 4 + 1 = 38.
    std::size_t len = 33 + idLen + (idLen % 2 == 0 ? 1 : 0) + std::max<std::size_t>(r.systemUse, r.su.size());
    len += len % 2;
    std::uint8_t* p = sector.data() + at;
    p[0] = static_cast<std::uint8_t>(len);
    // Extent at bytes 2-9 and size at 10-17, each written little-endian and then big-endian, as
    // ISO 9660 both-byte-order fields.
    for (int i = 0; i < 4; ++i) {
        p[2 + i] = static_cast<std::uint8_t>(r.extent >> (8 * i));
        p[9 - i] = static_cast<std::uint8_t>(r.extent >> (8 * i));
        p[10 + i] = static_cast<std::uint8_t>(r.size >> (8 * i));
        p[17 - i] = static_cast<std::uint8_t>(r.size >> (8 * i));
    }
    const std::uint8_t date[7] = {124, 6, 15, 10, 30, 45, 0};
    std::memcpy(p + 18, date, 7);
    p[25] = r.flags;
    // Volume sequence number 1 in both byte orders, in the low byte of each half of the 28-31
    // field.
    p[28] = p[31] = 1;
    p[32] = static_cast<std::uint8_t>(idLen);
    std::memcpy(p + 33, r.id.data(), idLen);
    // Filler goes in first and `su` is copied over its start afterwards, so a record whose
    // `systemUse` exceeds `su` ends in filler.
    for (std::size_t i = 33 + idLen + (idLen % 2 == 0 ? 1 : 0); i < len; ++i)
        p[i] = static_cast<std::uint8_t>('S' + i % 7); // system-use bytes that are not records
    if (!r.su.empty())
        std::memcpy(p + 33 + idLen + (idLen % 2 == 0 ? 1 : 0), r.su.data(), r.su.size());
    at += len;
}

// One directory extent of one sector: ".", "..", then the given records. `dotSu` goes into the
// "." record (the root's carries the indicator of system-use entries).
inline std::vector<std::uint8_t> DirectorySector(std::uint32_t self, std::uint32_t parent,
                                                 const std::vector<RecordSpec>& records,
                                                 const std::vector<std::uint8_t>& dotSu = {}) {
    // The records must fit one 2048-byte sector. `self` and `parent` become the extents of "." and
    // "..", each sized one sector.
    std::vector<std::uint8_t> sector(2048, 0);
    std::size_t at = 0;
    // "." has identifier byte 0 and flags 2, and it is the only record that takes `dotSu`.
    AppendRecord(sector, at, {{0}, self, 2048, 2, 0, dotSu});
    AppendRecord(sector, at, {{1}, parent, 2048, 2, 0});
    for (const auto& r : records)
        AppendRecord(sector, at, r);
    return sector;
}

// A volume descriptor of `type` whose root directory is at `rootExtent`; type 2 gets the Joliet
// escape sequence.
inline std::vector<std::uint8_t> VolumeDescriptor(std::uint8_t type, std::uint32_t rootExtent,
                                                  std::uint32_t rootSize = 2048) {
    // Type, "CD001" and version 1; everything else stays zero except the root record and, for type
    // 2, the three bytes at 88-90.
    std::vector<std::uint8_t> s(2048, 0);
    s[0] = type;
    std::memcpy(&s[1], "CD001", 5);
    s[6] = 1;
    if (type == 2) {
        s[88] = 0x25;
        s[89] = 0x2F;
        s[90] = 0x45;
    }
    // The root directory record sits at byte 156; type 255, the set terminator, gets none.
    std::size_t at = 156;
    if (type != 255)
        AppendRecord(s, at, {{0}, rootExtent, rootSize, 2, 0});
    return s;
}

// ---- system-use entries (SUSP and Rock Ridge), as crafted tests need them ----

// An entry of signature `sig` with `body` after its 4-byte header; `length` other than -1 is
// written in place of the true length, to make one that lies.
inline std::vector<std::uint8_t> SuEntry(const char* sig, const std::vector<std::uint8_t>& body,
                                         int length = -1) {
    // Header: two signature bytes, the length byte and version 1. The length is cut to 8 bits, so
    // a body over 251 bytes wraps it.
    std::vector<std::uint8_t> e = {static_cast<std::uint8_t>(sig[0]), static_cast<std::uint8_t>(sig[1]),
                                   static_cast<std::uint8_t>(length < 0 ? 4 + body.size() : length), 1};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

// Little-endian, then big-endian, 8 bytes in all: 1 gives 01 00 00 00 00 00 00 01.
inline void Both32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Joins the entries in the given order into one system-use area.
inline std::vector<std::uint8_t> SuCat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The indicator at the start of the root's "." record, with `skip` bytes before every other
// record's entries.
inline std::vector<std::uint8_t> SuSP(std::uint8_t skip = 0) {
    return SuEntry("SP", {0xBE, 0xEF, skip});
}

// Body: identifier length, descriptor length, a source length of 0 and extension version 1, then
// the identifier and the fixed descriptor text.
inline std::vector<std::uint8_t> SuER(const std::string& id = "RRIP_1991A") {
    const std::string text = "TEST";
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(id.size()),
                                      static_cast<std::uint8_t>(text.size()), 0, 1};
    body.insert(body.end(), id.begin(), id.end());
    body.insert(body.end(), text.begin(), text.end());
    return SuEntry("ER", body);
}

// Block, offset and length, each both-endian: a 24-byte body and a 28-byte entry.
inline std::vector<std::uint8_t> SuCE(std::uint32_t block, std::uint32_t offset, std::uint32_t length) {
    std::vector<std::uint8_t> body;
    Both32(body, block);
    Both32(body, offset);
    Both32(body, length);
    return SuEntry("CE", body);
}

// A flags byte, then the name as raw bytes.
inline std::vector<std::uint8_t> SuNM(const std::string& name, std::uint8_t flags = 0) {
    std::vector<std::uint8_t> body = {flags};
    body.insert(body.end(), name.begin(), name.end());
    return SuEntry("NM", body);
}

// Mode, links, uid, gid and a fifth value of zero, each both-endian: 4 + 40 = 44 bytes.
inline std::vector<std::uint8_t> SuPX(std::uint32_t mode, std::uint32_t links, std::uint32_t uid,
                                      std::uint32_t gid) {
    std::vector<std::uint8_t> body;
    for (std::uint32_t v : {mode, links, uid, gid, 0u})
        Both32(body, v);
    return SuEntry("PX", body);
}

// TF with the given flags and stamps (7 or 17 bytes each, as the flags say).
inline std::vector<std::uint8_t> SuTF(std::uint8_t flags,
                                      const std::vector<std::vector<std::uint8_t>>& stamps) {
    // Stamps are appended as given; neither their count nor their size is checked against `flags`.
    std::vector<std::uint8_t> body = {flags};
    for (const auto& s : stamps)
        body.insert(body.end(), s.begin(), s.end());
    return SuEntry("TF", body);
}

// SL components: flags and text each.
inline std::vector<std::uint8_t> SuSL(const std::vector<std::pair<std::uint8_t, std::string>>& components,
                                      std::uint8_t flags = 0) {
    // Each component is its flags byte, its text length cut to 8 bits, then the text.
    std::vector<std::uint8_t> body = {flags};
    for (const auto& [f, text] : components) {
        body.push_back(f);
        body.push_back(static_cast<std::uint8_t>(text.size()));
        body.insert(body.end(), text.begin(), text.end());
    }
    return SuEntry("SL", body);
}

} // namespace vemor::test
