#include "isowriter/RockRidge.h"

#include "isowriter/IsoRecords.h"

#include <algorithm>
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

void Identification(std::vector<std::uint8_t>& out) {
    static const std::string id = "RRIP_1991A";
    static const std::string descriptor =
        "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
    static const std::string source =
        "SEE THE PUBLISHER IDENTIFIER IN THE PRIMARY VOLUME DESCRIPTOR FOR WHERE THIS "
        "EXTENSION IS DESCRIBED.";
    Header(out, 'E', 'R', 8 + id.size() + descriptor.size() + source.size());
    out.push_back(static_cast<std::uint8_t>(id.size()));
    out.push_back(static_cast<std::uint8_t>(descriptor.size()));
    out.push_back(static_cast<std::uint8_t>(source.size()));
    out.push_back(1);
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    out.insert(out.end(), source.begin(), source.end());
}

// One piece of a link target as SL records it: flags (continued, ".", "..", the root) and text.
struct TLinkPiece {
    std::uint8_t Flags;
    std::string Text;
};

std::vector<TLinkPiece> LinkPieces(const std::string& target) {
    constexpr std::size_t MaxPiece = MaxNamePiece - 2; // a component's own header takes 2 bytes
    std::vector<TLinkPiece> pieces;
    if (!target.empty() && target[0] == '/')
        pieces.push_back({0x08, {}});
    for (std::size_t from = 0; from <= target.size();) {
        std::size_t slash = target.find('/', from);
        if (slash == std::string::npos)
            slash = target.size();
        const std::string part = target.substr(from, slash - from);
        from = slash + 1;
        if (part.empty())
            continue;
        if (part == "." || part == "..") {
            pieces.push_back({static_cast<std::uint8_t>(part == "." ? 0x02 : 0x04), {}});
            continue;
        }
        for (std::size_t at = 0; at < part.size(); at += MaxPiece)
            pieces.push_back({static_cast<std::uint8_t>(at + MaxPiece < part.size() ? 0x01 : 0),
                              part.substr(at, MaxPiece)});
    }
    return pieces;
}

} // namespace

std::vector<std::uint8_t> SymbolicLinkEntries(const std::string& target) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> body;
    auto flush = [&](bool more) {
        Header(out, 'S', 'L', 5 + body.size());
        out.push_back(more ? 1 : 0);
        out.insert(out.end(), body.begin(), body.end());
        body.clear();
    };
    for (const TLinkPiece& p : LinkPieces(target)) {
        if (body.size() + 2 + p.Text.size() > MaxNamePiece)
            flush(true);
        body.push_back(p.Flags);
        body.push_back(static_cast<std::uint8_t>(p.Text.size()));
        body.insert(body.end(), p.Text.begin(), p.Text.end());
    }
    flush(false);
    return out;
}

bool LinkTargetFits(const std::string& target) {
    constexpr std::size_t nameRoom = 2 * 5 + 255; // the longest name in continued NM entries
    return SymbolicLinkEntries(target).size() + nameRoom <= 2048;
}

TRRAttr RRAttrFromStat(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, std::time_t modified,
                       std::time_t accessed, std::time_t changed, bool keepOwners) {
    TRRAttr a;
    const bool directory = S_ISDIR(mode);
    if (keepOwners) {
        a.Mode = mode;
        a.Uid = uid;
        a.Gid = gid;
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

TSystemUse RecordSystemUse(const TRRAttr& attr, const std::string& name, TRRRecord kind,
                           std::size_t baseLength) {
    TSystemUse su;
    std::vector<std::uint8_t>& in = su.InRecord;
    if (kind == TRRRecord::RootDot) {
        Header(in, 'S', 'P', 7);
        in.push_back(0xBE);
        in.push_back(0xEF);
        in.push_back(0);
    }
    Attributes(in, attr);
    const std::vector<std::uint8_t> link =
        attr.LinkTarget.empty() ? std::vector<std::uint8_t>{} : SymbolicLinkEntries(attr.LinkTarget);
    const std::size_t room = MaxRecord - baseLength;
    const std::size_t nameBytes =
        name.empty() ? 0 : name.size() + 5 * ((name.size() + MaxNamePiece - 1) / MaxNamePiece);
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
    return su;
}

void PlaceContinuation(TSystemUse& su, std::uint32_t sector, std::uint32_t offset) {
    std::vector<std::uint8_t> pointer;
    Both32(pointer, sector);
    Both32(pointer, offset);
    Both32(pointer, static_cast<std::uint32_t>(su.Continuation.size()));
    std::copy(pointer.begin(), pointer.end(),
              su.InRecord.begin() + static_cast<std::ptrdiff_t>(su.ContinuationEntry + 4));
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
