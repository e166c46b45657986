// Reading volume descriptors and directory records of a session already on the disc. Everything
// here comes from the disc, that is from outside: every length is checked against the sector.

#include "isowriter/Import.h"
#include "isowriter/IsoRecords.h"
#include "isowriter/Names.h"

#include <cstdio>
#include <cstring>

namespace vemor {

namespace {

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Joliet identifiers are UCS-2 big-endian; pairs of surrogates are taken as one code point, a
// lone surrogate becomes U+FFFD. An odd last byte is dropped.
std::vector<char32_t> FromUcs2(const std::uint8_t* id, std::size_t len) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
        char32_t c = static_cast<char32_t>(id[i] << 8 | id[i + 1]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < len) {
            const char32_t low = static_cast<char32_t>(id[i + 2] << 8 | id[i + 3]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cps.push_back(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        cps.push_back(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
    return cps;
}

// Primary-tree identifiers are single bytes; the few above ASCII are taken as Latin-1.
std::vector<char32_t> FromSingleBytes(const std::uint8_t* id, std::size_t len) {
    return std::vector<char32_t>(id, id + len);
}

// The identifier as text that is safe to print: control characters are shown as escapes.
std::string Printable(const std::vector<char32_t>& cps) {
    std::vector<char32_t> out;
    for (char32_t c : cps) {
        if (!IsControl(c)) {
            out.push_back(c);
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
        out.insert(out.end(), hex, hex + std::strlen(hex));
    }
    return Utf8FromCodePoints(out);
}

// The recording date of a directory record, to the second it holds; the zone byte is ignored.
// Dates that no calendar holds give 0, as an unset date would.
TDateTime RecordDate(const std::uint8_t* d) {
    CalendarTime c;
    c.year = 1900 + d[0];
    c.month = d[1];
    c.day = d[2];
    c.hour = d[3];
    c.minute = d[4];
    c.second = d[5];
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 ||
        c.second > 59)
        return 0;
    return EncodeDateTime(c);
}

} // namespace

bool IsTerminator(const std::uint8_t* sector) {
    const auto vd = iso::RecordAt<iso::VolumeDescriptor>(sector);
    return vd.Type == iso::DescriptorSetTerminator && std::memcmp(vd.Id, iso::StandardId, sizeof vd.Id) == 0;
}

std::optional<TRootLocation> RootOfDescriptor(const std::uint8_t* sector, TDirKind kind) {
    const auto vd = iso::RecordAt<iso::VolumeDescriptor>(sector);
    if (std::memcmp(vd.Id, iso::StandardId, sizeof vd.Id) != 0)
        return std::nullopt;
    if (kind == TDirKind::ISO && vd.Type != iso::PrimaryDescriptor)
        return std::nullopt;
    if (kind == TDirKind::Joliet) {
        // Type 2 is any supplementary descriptor; only the UCS-2 escape sequences make it Joliet.
        const std::uint8_t* esc = vd.EscapeSequences;
        if (vd.Type != iso::SupplementaryDescriptor || esc[0] != 0x25 || esc[1] != 0x2F ||
            (esc[2] != 0x40 && esc[2] != 0x43 && esc[2] != 0x45))
            return std::nullopt;
    }
    const auto root = iso::RecordAt<iso::DirectoryRecord>(vd.RootRecord);
    return TRootLocation{root.Extent.Get(), root.DataLength.Get()};
}

std::uint32_t VolumeSpaceSize(const std::uint8_t* sector) {
    return iso::RecordAt<iso::VolumeDescriptor>(sector).VolumeSpaceSize.Get();
}

namespace {

// The System Use field of the record of `length` bytes at `record`: what follows the identifier
// and the byte that pads an even identifier.
std::vector<std::uint8_t> SystemUseOf(const std::uint8_t* record, std::size_t length, std::size_t idLength) {
    const std::size_t from = sizeof(iso::DirectoryRecord) + idLength + (idLength % 2 == 0 ? 1 : 0);
    if (from >= length)
        return {};
    return {record + from, record + length};
}

} // namespace

std::vector<std::uint8_t> DotSystemUse(const std::uint8_t* sector) {
    const auto r = iso::RecordAt<iso::DirectoryRecord>(sector);
    const std::size_t length = r.Length;
    if (length < sizeof(iso::DirectoryRecord) + 1 || r.IdLength != 1 ||
        sector[sizeof(iso::DirectoryRecord)] != 0)
        return {};
    return SystemUseOf(sector, length, 1);
}

std::vector<TDirRecord> ParseDirectorySector(const std::uint8_t* sector, TDirKind kind) {
    std::vector<TDirRecord> records;
    constexpr std::size_t fixedPart = sizeof(iso::DirectoryRecord); // the identifier follows
    for (std::size_t offset = 0; offset < 2048 - fixedPart;) {
        const auto r = iso::RecordAt<iso::DirectoryRecord>(sector + offset);
        const std::size_t length = r.Length;
        if (length == 0)
            break;
        const std::size_t idLength = r.IdLength;
        if (length < fixedPart + 1 || offset + length > 2048 || fixedPart + idLength > length)
            break;
        const std::uint8_t* id = sector + offset + fixedPart;
        offset += length;
        if (idLength == 1 && (id[0] == 0 || id[0] == 1))
            continue; // "." and ".."

        TDirRecord rec;
        rec.Extent = r.Extent.Get();
        rec.Size = r.DataLength.Get();
        rec.Flags = r.Flags;
        rec.Date = RecordDate(r.Date);
        if (kind == TDirKind::ISO)
            rec.SystemUse = SystemUseOf(sector + offset - length, length, idLength);
        std::vector<char32_t> cps =
            kind == TDirKind::Joliet ? FromUcs2(id, idLength) : FromSingleBytes(id, idLength);
        rec.RawName = Printable(cps);
        rec.NameTooLong = kind == TDirKind::Joliet ? idLength > 214 : idLength >= 240;
        for (std::size_t i = 0; i < cps.size(); ++i)
            if (cps[i] == U';') {
                cps.resize(i);
                break;
            }
        rec.Name = Utf8FromCodePoints(cps);
        records.push_back(std::move(rec));
    }
    return records;
}

bool UsableImportedName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char32_t c : CodePoints(name))
        if (c == U'/' || IsControl(c))
            return false;
    return true;
}

} // namespace vemor
