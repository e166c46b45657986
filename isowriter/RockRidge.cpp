#include "isowriter/RockRidge.h"

#include "isowriter/IsoRecords.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <sys/stat.h>

namespace vemor {

namespace {

constexpr std::size_t MaxRecord = 254;    // the longest even directory record
constexpr std::size_t MaxNamePiece = 250; // an entry's length byte holds 255: 5 bytes of header

void Both32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[8];
    iso::PutLE32(b, v);
    iso::PutBE32(b + 4, v);
    out.insert(out.end(), b, b + 8);
}

void Header(std::vector<std::uint8_t>& out, char a, char b, std::size_t length) {
    out.push_back(static_cast<std::uint8_t>(a));
    out.push_back(static_cast<std::uint8_t>(b));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(1);
}

void Stamp(std::vector<std::uint8_t>& out, std::time_t t) {
    std::tm c{};
    if (!::gmtime_r(&t, &c) || c.tm_year < 0 || c.tm_year > 255) {
        out.insert(out.end(), 7, 0);
        return;
    }
    out.push_back(static_cast<std::uint8_t>(c.tm_year));
    out.push_back(static_cast<std::uint8_t>(c.tm_mon + 1));
    out.push_back(static_cast<std::uint8_t>(c.tm_mday));
    out.push_back(static_cast<std::uint8_t>(c.tm_hour));
    out.push_back(static_cast<std::uint8_t>(c.tm_min));
    out.push_back(static_cast<std::uint8_t>(std::min(c.tm_sec, 59)));
    out.push_back(0); // the stamps are in UTC
}

void Attributes(std::vector<std::uint8_t>& out, const TRRAttr& a) {
    Header(out, 'P', 'X', 44);
    Both32(out, a.Mode);
    Both32(out, a.Links);
    Both32(out, a.Uid);
    Both32(out, a.Gid);
    Both32(out, a.Serial);
    Header(out, 'T', 'F', 5 + 3 * 7);
    out.push_back(0x0E); // modification, access, attribute change
    Stamp(out, a.Modified);
    Stamp(out, a.Accessed);
    Stamp(out, a.Changed);
}

void NamePiece(std::vector<std::uint8_t>& out, const std::string& name, std::size_t from, std::size_t n,
               bool more) {
    Header(out, 'N', 'M', 5 + n);
    out.push_back(more ? 1 : 0);
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(from),
               name.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The rest of a name from `from` on, in pieces each entry can hold.
void NameFrom(std::vector<std::uint8_t>& out, const std::string& name, std::size_t from) {
    while (from < name.size()) {
        const std::size_t n = std::min(MaxNamePiece, name.size() - from);
        NamePiece(out, name, from, n, from + n < name.size());
        from += n;
    }
}

constexpr std::size_t MaxLinkRecords = 250; // an SL entry's component records, after its 5 bytes
constexpr std::size_t MaxComponentText = MaxLinkRecords - 2;

// One component record of an SL entry: flags (1 continued in the next record, 2 ".", 4 "..",
// 8 the root) and the text of a name.
struct LinkComponent {
    std::uint8_t Flags;
    std::string_view Text;
};

std::vector<LinkComponent> LinkComponents(std::string_view target) {
    std::vector<LinkComponent> out;
    if (!target.empty() && target.front() == '/')
        out.push_back({8, {}});
    std::size_t at = 0;
    while (at < target.size()) {
        std::size_t end = target.find('/', at);
        if (end == std::string_view::npos)
            end = target.size();
        const std::string_view part = target.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        if (part == ".") {
            out.push_back({2, {}});
        } else if (part == "..") {
            out.push_back({4, {}});
        } else {
            for (std::size_t from = 0; from < part.size(); from += MaxComponentText) {
                const std::size_t n = std::min(MaxComponentText, part.size() - from);
                out.push_back(
                    {static_cast<std::uint8_t>(from + n < part.size() ? 1 : 0), part.substr(from, n)});
            }
        }
    }
    return out;
}

// The entries are those of RRIP 1.12 (PX with the file serial number, no RR entry), so the
// extension is named as 1.12 names it. Linux, libarchive and libisofs take any of the names and
// read the source text (where to get the standard) as free text.
void Identification(std::vector<std::uint8_t>& out) {
    static const std::string id = "IEEE_P1282";
    static const std::string descriptor =
        "THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
    static const std::string source =
        "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 STANDARD.";
    Header(out, 'E', 'R', 8 + id.size() + descriptor.size() + source.size());
    out.push_back(static_cast<std::uint8_t>(id.size()));
    out.push_back(static_cast<std::uint8_t>(descriptor.size()));
    out.push_back(static_cast<std::uint8_t>(source.size()));
    out.push_back(1);
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    out.insert(out.end(), source.begin(), source.end());
}

constexpr std::size_t AreaBytes = 2048; // an area lies within one sector
constexpr std::size_t CEBytes = 28;

// Cuts a continuation area longer than a sector into areas of whole entries, each but the last
// ending with a CE entry that points at the next.
void SplitAreas(TSystemUse& su) {
    if (su.Continuation.size() <= AreaBytes)
        return;
    std::vector<std::vector<std::uint8_t>> cut(1);
    const std::vector<std::uint8_t>& all = su.Continuation;
    for (std::size_t at = 0; at + 4 <= all.size() && all[at + 2] >= 4;) {
        const std::size_t length = std::min<std::size_t>(all[at + 2], all.size() - at);
        if (cut.back().size() + length + CEBytes > AreaBytes) {
            Header(cut.back(), 'C', 'E', CEBytes);
            cut.back().insert(cut.back().end(), CEBytes - 4, 0);
            cut.emplace_back();
        }
        cut.back().insert(cut.back().end(), all.begin() + static_cast<std::ptrdiff_t>(at),
                          all.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    su.Continuation = std::move(cut.front());
    su.MoreAreas.assign(std::make_move_iterator(cut.begin() + 1), std::make_move_iterator(cut.end()));
}

// Fills in the CE entry at `entry` in `bytes`: an area of `length` bytes at `offset` into `sector`.
void PutPointer(std::vector<std::uint8_t>& bytes, std::size_t entry, std::uint32_t sector,
                std::uint32_t offset, std::size_t length) {
    std::vector<std::uint8_t> pointer;
    Both32(pointer, sector);
    Both32(pointer, offset);
    Both32(pointer, static_cast<std::uint32_t>(length));
    std::copy(pointer.begin(), pointer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entry + 4));
}

} // namespace

bool LinkTargetFits(const std::string& target) {
    return target.size() <= MaxLinkTargetBytes;
}

TRRAttr RRAttrFromStat(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, std::time_t modified,
                       std::time_t accessed, std::time_t changed, bool keepOwners) {
    TRRAttr a;
    const bool directory = S_ISDIR(mode);
    if (keepOwners) {
        a.Mode = mode;
        a.Uid = uid;
        a.Gid = gid;
    } else if (S_ISLNK(mode)) {
        a.Mode = S_IFLNK | 0777u; // a link's own permissions mean nothing
    } else {
        const bool searchable = directory || (mode & 0111) != 0;
        a.Mode = (directory ? S_IFDIR : S_IFREG) | (searchable ? 0555u : 0444u);
    }
    a.Modified = modified;
    a.Accessed = accessed;
    a.Changed = changed;
    return a;
}

TRRAttr RRAttrDefault(bool directory, std::time_t when) {
    TRRAttr a;
    a.Mode = directory ? (S_IFDIR | 0555u) : (S_IFREG | 0444u);
    a.Modified = a.Accessed = a.Changed = when;
    return a;
}

std::vector<std::uint8_t> SymbolicLinkEntries(const std::string& target) {
    std::vector<LinkComponent> parts = LinkComponents(target);
    std::vector<std::uint8_t> out;
    auto record = [&out](std::uint8_t flags, std::string_view text) {
        out.push_back(flags);
        out.push_back(static_cast<std::uint8_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    };
    std::size_t records = 0;
    for (const LinkComponent& c : parts)
        records += 2 + c.Text.size();
    if (records <= MaxLinkRecords) {
        Header(out, 'S', 'L', 5 + records);
        out.push_back(0);
        for (const LinkComponent& c : parts)
            record(c.Flags, c.Text);
        return out;
    }
    // Over several entries. Readers part: some put a "/" between two entries, some do not; an
    // entry that ends inside a name (its last record continued) reads the same to both. So every
    // entry but the last ends with a continued record, "." and ".." written as names.
    std::vector<std::string_view> names; // after the root, which only the first entry holds
    const bool root = !parts.empty() && parts.front().Flags == 8;
    for (std::size_t i = root ? 1 : 0; i < parts.size(); ++i) {
        std::string_view text = parts[i].Flags == 2 ? "." : parts[i].Flags == 4 ? ".." : parts[i].Text;
        // A name long enough to have been cut into pieces is joined again: the cut comes below.
        while ((parts[i].Flags & 1) && i + 1 < parts.size()) {
            text = std::string_view(text.data(), text.size() + parts[i + 1].Text.size());
            ++i;
        }
        names.push_back(text);
    }
    std::size_t entryStart = 0;
    auto open = [&] {
        entryStart = out.size();
        Header(out, 'S', 'L', 0);
        out.push_back(1); // more entries follow; the last one says otherwise
    };
    auto used = [&] { return out.size() - entryStart - 5; };
    open();
    if (root)
        record(8, {});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        std::string_view rest = names[i];
        for (;;) {
            const std::size_t room = MaxLinkRecords - used();
            // Whole, when the entry still has room for the start of the next name after it.
            if (2 + rest.size() + (last ? 0 : 2) <= room) {
                record(0, rest);
                break;
            }
            std::size_t k = std::min(rest.size(), room - 2);
            if (k == rest.size())
                --k; // the entry must end inside the name
            record(1, rest.substr(0, k));
            rest.remove_prefix(k);
            out[entryStart + 2] = static_cast<std::uint8_t>(5 + used());
            open();
        }
    }
    out[entryStart + 2] = static_cast<std::uint8_t>(5 + used());
    out[entryStart + 4] = 0;
    return out;
}

std::size_t SymbolicLinkBytes(const std::string& target) {
    return SymbolicLinkEntries(target).size();
}

TSystemUse RecordSystemUse(const TRRAttr& attr, const std::string& name, TRRRecord kind,
                           std::size_t baseLength, const std::string& linkTarget) {
    TSystemUse su;
    std::vector<std::uint8_t>& in = su.InRecord;
    if (kind == TRRRecord::RootDot) {
        Header(in, 'S', 'P', 7);
        in.push_back(0xBE);
        in.push_back(0xEF);
        in.push_back(0);
    }
    Attributes(in, attr);
    if (kind == TRRRecord::Placeholder || kind == TRRRecord::ParentDotDot) {
        su.LinkEntry = in.size();
        Header(in, kind == TRRRecord::Placeholder ? 'C' : 'P', 'L', 12);
        Both32(in, 0);
    } else if (kind == TRRRecord::Relocated) {
        Header(in, 'R', 'E', 4);
    }
    const std::size_t room = MaxRecord - baseLength;
    const std::size_t nameBytes =
        name.empty() ? 0 : name.size() + 5 * ((name.size() + MaxNamePiece - 1) / MaxNamePiece);
    // A stored link's target comes with the record; an imported link's with its attributes.
    const std::string& target = linkTarget.empty() ? attr.LinkTarget : linkTarget;
    const std::vector<std::uint8_t> link =
        target.empty() ? std::vector<std::uint8_t>{} : SymbolicLinkEntries(target);
    if (kind != TRRRecord::RootDot && in.size() + nameBytes + link.size() <= room) {
        NameFrom(in, name, 0);
        in.insert(in.end(), link.begin(), link.end());
        return su;
    }
    // What does not fit goes on in a continuation area; the record keeps the start of the name.
    su.ContinuationEntry = in.size();
    Header(in, 'C', 'E', 28);
    in.insert(in.end(), 24, 0);
    std::size_t from = 0;
    if (!name.empty() && room > in.size() + 5) {
        const std::size_t n = std::min({room - in.size() - 5, name.size(), MaxNamePiece});
        NamePiece(in, name, 0, n, n < name.size());
        from = n;
    }
    NameFrom(su.Continuation, name, from);
    su.Continuation.insert(su.Continuation.end(), link.begin(), link.end());
    if (kind == TRRRecord::RootDot)
        Identification(su.Continuation);
    SplitAreas(su);
    return su;
}

void PlaceLink(TSystemUse& su, std::uint32_t sector) {
    if (su.LinkEntry == 0)
        return;
    std::vector<std::uint8_t> location;
    Both32(location, sector);
    std::copy(location.begin(), location.end(),
              su.InRecord.begin() + static_cast<std::ptrdiff_t>(su.LinkEntry + 4));
}

void PlaceContinuation(TSystemUse& su, std::uint32_t sector, std::uint32_t offset) {
    PutPointer(su.InRecord, su.ContinuationEntry, sector, offset, su.Continuation.size());
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> PlaceAreas(TSystemUse& su, TContinuationAreas& areas,
                                                                std::uint32_t firstSector) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    if (su.Continuation.empty())
        return places;
    std::vector<std::uint8_t>* before = &su.Continuation;
    auto take = [&](std::size_t length) {
        const TContinuationAreas::Place at = areas.Take(length);
        places.emplace_back(firstSector + at.Sector, at.Offset);
        return places.back();
    };
    const auto [sector, offset] = take(su.Continuation.size());
    PlaceContinuation(su, sector, offset);
    for (std::vector<std::uint8_t>& next : su.MoreAreas) {
        const auto [nextSector, nextOffset] = take(next.size());
        PutPointer(*before, before->size() - CEBytes, nextSector, nextOffset, next.size());
        before = &next;
    }
    return places;
}

TContinuationAreas::Place TContinuationAreas::Take(std::size_t length) {
    if (used_ + length > 2048) {
        ++sector_;
        used_ = 0;
    }
    const Place p{sector_, static_cast<std::uint32_t>(used_)};
    used_ += length;
    return p;
}

} // namespace vemor
