// Reading the System Use entries of a session's primary tree (SUSP 1.12, RRIP 1.09 and 1.12).
// Everything here comes from the disc: each entry's length is checked against the area it is in,
// each continuation area against its sector and the disc, and the chain of areas is counted and
// checked for loops. A record whose entries break a rule gives the rule it broke, not a guess.

#include "isowriter/RRReader.h"

#include "drive/DateTime.h"
#include "isowriter/IsoRecords.h"

#include <array>
#include <set>
#include <utility>
#include <vector>

namespace vemor {

namespace {

constexpr std::size_t SectorBytes = 2048;

std::string Bytes(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// One entry as it stands in an area: its signature and all of its bytes, header included.
struct TEntryView {
    char A, B;
    const std::uint8_t* Data;
    std::size_t Length;
    bool Is(const char* sig) const { return A == sig[0] && B == sig[1]; }
};

// Calls `visit` for every entry of the field and of the continuation areas it leads to. Returns
// why the entries cannot be read ("" when every one could); `visit` may return such a text too.
template <typename Visit>
std::string WalkEntries(const std::uint8_t* su, std::size_t len, const TSectorRead& read,
                        const TContinuationBounds& bounds, Visit&& visit) {
    std::vector<std::uint8_t> area(su, su + len);
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    std::array<std::uint8_t, SectorBytes> sector{};
    for (int areas = 0;; ++areas) {
        struct Continuation {
            std::uint32_t Block, Offset, Length;
        };
        std::optional<Continuation> next;
        for (std::size_t at = 0; at + 4 <= area.size();) {
            const std::uint8_t* e = area.data() + at;
            const std::size_t length = e[2];
            // Zero bytes after the last entry pad the field to its end.
            if (e[0] == 0 && e[1] == 0 && length == 0)
                break;
            if (length < 4)
                return "an entry of " + Bytes(length);
            if (length > area.size() - at)
                return "an entry of " + Bytes(length) + " where " + Bytes(area.size() - at) + " are left";
            const TEntryView entry{static_cast<char>(e[0]), static_cast<char>(e[1]), e, length};
            if (entry.Is("ST"))
                break;
            if (entry.Is("CE")) {
                if (length < 28)
                    return "a continuation entry of " + Bytes(length);
                next = Continuation{iso::GetLE32(e + 4), iso::GetLE32(e + 12), iso::GetLE32(e + 20)};
            } else if (std::string why = visit(entry); !why.empty()) {
                return why;
            }
            at += length;
        }
        if (!next || next->Length == 0)
            return {};
        if (!seen.insert({next->Block, next->Offset}).second)
            return "continuation areas that loop";
        if (areas + 1 > TContinuationBounds::MaxAreas)
            return "more than " + std::to_string(TContinuationBounds::MaxAreas) + " continuation areas";
        if (next->Offset >= SectorBytes || next->Length > SectorBytes - next->Offset)
            return "a continuation area past the end of its sector";
        if (bounds.End && next->Block >= *bounds.End)
            return "a continuation area past the end of the disc";
        if (!read(next->Block, sector.data()))
            return "a continuation area that cannot be read (sector " + std::to_string(next->Block) + ")";
        area.assign(sector.begin() + next->Offset, sector.begin() + next->Offset + next->Length);
    }
}

// Seconds since 1970 of a calendar date in UTC, nothing for a date no calendar holds.
std::optional<std::time_t> FromCalendar(int year, int month, int day, int hour, int minute, int second,
                                        int offsetQuarters) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const std::int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1970, 1, 1);
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second -
                                    std::int64_t{offsetQuarters} * 900);
}

// A 7-byte stamp: years since 1900, month, day, hour, minute, second, offset in quarter hours.
std::optional<std::time_t> ShortStamp(const std::uint8_t* d) {
    return FromCalendar(1900 + d[0], d[1], d[2], d[3], d[4], d[5], static_cast<std::int8_t>(d[6]));
}

// A 17-byte stamp: "YYYYMMDDHHMMSScc" in digits, then the offset.
std::optional<std::time_t> LongStamp(const std::uint8_t* d) {
    int v[7] = {};
    const int widths[7] = {4, 2, 2, 2, 2, 2, 2};
    for (int f = 0, at = 0; f < 7; at += widths[f++])
        for (int i = 0; i < widths[f]; ++i) {
            if (d[at + i] < '0' || d[at + i] > '9')
                return std::nullopt;
            v[f] = v[f] * 10 + (d[at + i] - '0');
        }
    return FromCalendar(v[0], v[1], v[2], v[3], v[4], v[5], static_cast<std::int8_t>(d[16]));
}

std::string Times(const TEntryView& e, TRREntry& out) {
    if (e.Length < 5)
        return "a TF entry of " + Bytes(e.Length);
    const std::uint8_t flags = e.Data[4];
    const std::size_t size = (flags & 0x80) ? 17 : 7;
    int count = 0;
    for (int bit = 0; bit < 7; ++bit)
        count += (flags >> bit) & 1;
    if (5 + count * size > e.Length)
        return "a TF entry of " + Bytes(e.Length) + " for " + std::to_string(count) +
               (count == 1 ? " time" : " times");
    // The stamps follow in the order of their flags: creation, modification, access, attribute
    // change, then backup, expiration and effective, which have no place in a file's status.
    const std::uint8_t* stamp = e.Data + 5;
    std::optional<std::time_t>* into[4] = {nullptr, &out.Modified, &out.Accessed, &out.Changed};
    for (int bit = 0; bit < 4; ++bit) {
        if (!((flags >> bit) & 1))
            continue;
        if (into[bit])
            *into[bit] = size == 17 ? LongStamp(stamp) : ShortStamp(stamp);
        stamp += size;
    }
    return {};
}

std::string Attributes(const TEntryView& e, TRREntry& out) {
    // 36 bytes in RRIP 1.09, 44 with the serial number of 1.12.
    if (e.Length < 36)
        return "a PX entry of " + Bytes(e.Length);
    out.Mode = iso::GetLE32(e.Data + 4);
    out.Links = iso::GetLE32(e.Data + 12);
    out.Uid = iso::GetLE32(e.Data + 20);
    out.Gid = iso::GetLE32(e.Data + 28);
    return {};
}

std::string Name(const TEntryView& e, TRREntry& out) {
    if (e.Length < 5)
        return "an NM entry of " + Bytes(e.Length);
    std::string& name = out.Name ? *out.Name : out.Name.emplace();
    const std::uint8_t flags = e.Data[4];
    if (flags & 0x02)
        name += ".";
    else if (flags & 0x04)
        name += "..";
    name.append(e.Data + 5, e.Data + e.Length);
    if (name.size() > MaxRRName)
        return "a name longer than " + Bytes(MaxRRName);
    return {};
}

// The components of one SL entry, added to the target; `continued` says that the last component
// goes on in the next one (no "/" between them).
std::string LinkComponents(const TEntryView& e, TRREntry& out, bool& continued) {
    if (e.Length < 5)
        return "an SL entry of " + Bytes(e.Length);
    std::string& target = out.LinkTarget ? *out.LinkTarget : out.LinkTarget.emplace();
    for (std::size_t at = 5; at < e.Length;) {
        if (e.Length - at < 2)
            return "an SL component cut off by the end of its entry";
        const std::uint8_t flags = e.Data[at], length = e.Data[at + 1];
        if (length > e.Length - at - 2)
            return "an SL component of " + Bytes(length) + " where " + Bytes(e.Length - at - 2) + " are left";
        const char* text = reinterpret_cast<const char*>(e.Data + at + 2);
        if (flags & 0x08) { // the root
            target = "/";
        } else {
            if (!continued && !target.empty() && target.back() != '/')
                target += '/';
            if (flags & 0x02)
                target += ".";
            else if (flags & 0x04)
                target += "..";
            else if (!(flags & 0x30)) // the volume's root and the host name have no place here
                target.append(text, length);
        }
        continued = (flags & 0x01) != 0;
        at += 2 + std::size_t{length};
        if (target.size() > MaxRRLinkTarget)
            return "a link target longer than " + Bytes(MaxRRLinkTarget);
    }
    return {};
}

const char* const RRIdentifiers[] = {"RRIP_1991A", "IEEE_P1282", "IEEE_1282"};

} // namespace

TSuspUse DetectRockRidge(const std::uint8_t* su, std::size_t len, const TSectorRead& read,
                         const TContinuationBounds& bounds) {
    TSuspUse use;
    // The indicator is the field's first entry: "SP", 7 bytes, version 1, BEh EFh, the skip.
    if (len < 7 || su[0] != 'S' || su[1] != 'P' || su[2] != 7 || su[4] != 0xBE || su[5] != 0xEF)
        return use;
    bool identified = false, entriesOfTheExtension = false;
    use.Damage = WalkEntries(su, len, read, bounds, [&](const TEntryView& e) -> std::string {
        if (e.Is("ER")) {
            if (e.Length < 8 || 8u + e.Data[4] + e.Data[5] + e.Data[6] > e.Length)
                return "an ER entry longer than its " + Bytes(e.Length);
            const std::string id(reinterpret_cast<const char*>(e.Data + 8), e.Data[4]);
            for (const char* known : RRIdentifiers)
                identified = identified || id == known;
        }
        // Writers that leave the identification out still give the root its attributes.
        entriesOfTheExtension = entriesOfTheExtension || e.Is("PX") || e.Is("RR");
        return {};
    });
    if (use.Damage.empty()) {
        use.RockRidge = identified || entriesOfTheExtension;
        use.Skip = su[6];
    }
    return use;
}

TRREntry ReadRockRidge(const std::uint8_t* su, std::size_t len, std::uint8_t skip, const TSectorRead& read,
                       const TContinuationBounds& bounds) {
    TRREntry out;
    if (skip >= len)
        return out;
    bool continued = false;
    out.Damage = WalkEntries(su + skip, len - skip, read, bounds, [&](const TEntryView& e) -> std::string {
        if (e.Is("PX"))
            return Attributes(e, out);
        if (e.Is("TF"))
            return Times(e, out);
        if (e.Is("NM"))
            return Name(e, out);
        if (e.Is("SL"))
            return LinkComponents(e, out, continued);
        if (e.Is("RE"))
            out.Relocated = true;
        if (e.Is("CL")) {
            if (e.Length < 12)
                return "a CL entry of " + Bytes(e.Length);
            out.ChildLink = iso::GetLE32(e.Data + 4);
        }
        return {};
    });
    return out;
}

} // namespace vemor
