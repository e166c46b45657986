// Layout of the image and the header sectors in front of the file data: volume descriptors, path
// tables, directory records and the El Torito boot structures. Every sector address is fixed by
// LayoutImage before BuildHeader writes a byte.

#include "drive/Const.h"
#include "drive/Media.h"
#include "isowriter/CDBC.h"
#include "isowriter/IsoRecords.h"
#include "isowriter/Names.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unordered_map>

namespace vemor {

namespace {

constexpr std::int64_t SectorSize = 2048;

std::int64_t RoundUp(std::int64_t n) {
    return (n + SectorSize - 1) / SectorSize * SectorSize;
}

// An ISO field: the text already in the field's characters, space-padded and cut to the field.
void IsoField(std::uint8_t* field, std::size_t size, std::string s) {
    if (s.size() > size)
        s.resize(size);
    std::memset(field, ' ', size);
    std::memcpy(field, s.data(), s.size());
}

// A UCS-2 field: the text (case kept) space-padded to half the field in characters, big-endian.
void Ucs2Field(std::uint8_t* field, std::size_t size, std::u16string s) {
    s.resize(size / 2, u' ');
    for (std::size_t i = 0; i < s.size(); ++i)
        iso::PutBE16(field + 2 * i, s[i]);
}

// Which characters a text field of the primary descriptor may hold.
enum class FieldChars { A, D, File };

std::string IsoText(const std::string& text, FieldChars chars) {
    switch (chars) {
    case FieldChars::A:
        return IsoCharacters(text, IsoACharacters);
    case FieldChars::D:
        return IsoCharacters(text, "");
    case FieldChars::File:
        return IsoCharacters(text, ".;");
    }
    return {};
}

void PutUcs2(std::vector<std::uint8_t>& out, const std::u16string& s) {
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
}

// Offset of local time from GMT at a date, in 15-minute units; looked up once per local hour.
class ZoneOffsets {
public:
    std::int8_t At(TDateTime date) {
        const CalendarTime c = DecodeDateTime(date);
        const std::int64_t hour = DaysFromCivil(c.year, c.month, c.day) * 24 + c.hour;
        auto it = cache_.find(hour);
        if (it != cache_.end())
            return it->second;
        CalendarTime whole = c;
        whole.minute = whole.second = whole.millisecond = 0;
        const int minutes = LocalOffsetMinutes(UnixFromDateTime(EncodeDateTime(whole)));
        const auto units = static_cast<std::int8_t>(std::clamp(minutes / 15, -48, 52));
        cache_.emplace(hour, units);
        return units;
    }

private:
    std::unordered_map<std::int64_t, std::int8_t> cache_;
};

// The 17-byte date of a volume descriptor: "yyyymmddhhnnss" and hundredths, then the GMT offset.
void VolumeDate(std::uint8_t* field, TDateTime date, ZoneOffsets& zones) {
    const CalendarTime c = DecodeDateTime(date);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d%02d", c.year % 10000, c.month, c.day,
                  c.hour, c.minute, c.second, c.millisecond / 10);
    std::memcpy(field, digits, 16);
    field[16] = date == 0 ? 0 : static_cast<std::uint8_t>(zones.At(date));
}

// The 7-byte date of a directory record. Years outside 1900..2155 cannot be held: all zeros.
void RecordDate(std::uint8_t* field, TDateTime date, ZoneOffsets& zones) {
    const CalendarTime c = DecodeDateTime(date);
    if (c.year < 1900 || c.year > 2155) {
        std::memset(field, 0, 7);
        return;
    }
    field[0] = static_cast<std::uint8_t>(c.year - 1900);
    field[1] = static_cast<std::uint8_t>(c.month);
    field[2] = static_cast<std::uint8_t>(c.day);
    field[3] = static_cast<std::uint8_t>(c.hour);
    field[4] = static_cast<std::uint8_t>(c.minute);
    field[5] = static_cast<std::uint8_t>(c.second);
    field[6] = static_cast<std::uint8_t>(zones.At(date));
}

// Appends directory records to one directory extent, never letting a record cross a sector.
class ExtentWriter {
public:
    explicit ExtentWriter(std::vector<std::uint8_t>& out) : out_(out), start_(out.size()) {}

    static std::size_t BaseLength(const std::vector<std::uint8_t>& id) {
        return 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
    }

    void Add(std::uint32_t extent, std::uint32_t length, TDateTime date, std::uint8_t flags,
             const std::vector<std::uint8_t>& id, ZoneOffsets& zones,
             const std::vector<std::uint8_t>& systemUse = {}) {
        const std::size_t base = BaseLength(id);
        const std::size_t recordLength = base + systemUse.size() + systemUse.size() % 2;
        const std::size_t used = (out_.size() - start_) % SectorSize;
        if (used + recordLength > SectorSize)
            out_.resize(out_.size() + (SectorSize - used), 0);
        const std::size_t at = out_.size();
        out_.resize(at + recordLength, 0);
        auto* r = reinterpret_cast<iso::DirectoryRecord*>(out_.data() + at);
        r->Length = static_cast<std::uint8_t>(recordLength);
        r->Extent.Set(extent);
        r->DataLength.Set(length);
        RecordDate(r->Date, date, zones);
        r->Flags = flags;
        r->VolumeSequence.Set(1);
        r->IdLength = static_cast<std::uint8_t>(id.size());
        std::memcpy(out_.data() + at + 33, id.data(), id.size());
        if (!systemUse.empty())
            std::memcpy(out_.data() + at + base, systemUse.data(), systemUse.size());
    }

    // Pads the extent to whole sectors and returns its size.
    std::int64_t Finish() {
        out_.resize(start_ + RoundUp(static_cast<std::int64_t>(out_.size() - start_)), 0);
        return static_cast<std::int64_t>(out_.size() - start_);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t start_;
};

std::vector<std::uint8_t> IsoId(const std::string& s) {
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> JolietId(const std::u16string& s) {
    std::vector<std::uint8_t> out;
    PutUcs2(out, s);
    return out;
}

} // namespace

namespace {

// The System Use entries of the primary tree's records, made once per layout: the layout measures
// each record twice before the header writes it. One image per process, as the tables are.
std::unordered_map<std::uintptr_t, TSystemUse>& SystemUseCache() {
    static std::unordered_map<std::uintptr_t, TSystemUse> cache;
    return cache;
}

} // namespace

void TZelBurner::GatherRockRidge() {
    rrAttrs_.clear();
    SystemUseCache().clear();
    const auto now = static_cast<std::time_t>(UnixFromDateTime(NowDateTime()));
    auto fromSource = [this](const std::string& source, bool directory, std::time_t fallback) {
        struct stat st {};
        if (source.empty() || ::stat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != directory)
            return RRAttrDefault(directory, fallback);
        return RRAttrFromStat(st.st_mode, st.st_uid, st.st_gid, st.st_mtime, st.st_atime, st.st_ctime,
                              KeepOwners);
    };
    // An entry of an earlier session keeps what that session recorded, owners and modes exactly:
    // they were made readable, or kept, when it was written.
    auto given = [](const TFEntry& e) {
        TRRAttr a;
        a.Mode = e.Mode;
        a.Links = std::max<std::uint32_t>(e.Links, 1);
        a.Uid = e.Uid;
        a.Gid = e.Gid;
        a.Modified = static_cast<std::time_t>(e.MTime);
        a.Accessed = static_cast<std::time_t>(e.ATime);
        a.Changed = static_cast<std::time_t>(e.CTime);
        a.LinkTarget = e.LinkTarget;
        return a;
    };
    const TDEntry* root = DirTable()[0];
    TRRAttr& r = rrAttrs_[root] = fromSource(root->Source, true, now);
    // A backup's root, made in the image, is writable by its owner as a folder made by mkdir is
    // (and as other writers give it), so that a copy back can be written into.
    if (KeepOwners && root->Source.empty())
        r.Mode = S_IFDIR | 0755u;
    r.Serial = 1;
    const std::vector<TFEntry*>& files = FileTable();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TFEntry* e = files[i];
        const std::time_t when = e->Date ? static_cast<std::time_t>(UnixFromDateTime(e->Date)) : now;
        const bool imported = e->ImportedFlag != 0;
        // Files were looked at when they were added; folders are looked at now.
        const bool attributesGiven =
            e->Mode != 0 && (e->Directory ? e->Directory->Source : e->SourceFile).empty();
        TRRAttr a = attributesGiven ? given(*e)
                    : e->Directory  ? fromSource(imported ? "" : e->Directory->Source, true, when)
                    : e->Mode == 0 || imported
                        ? RRAttrDefault(false, when)
                        : RRAttrFromStat(e->Mode, e->Uid, e->Gid, static_cast<std::time_t>(e->MTime),
                                         static_cast<std::time_t>(e->ATime),
                                         static_cast<std::time_t>(e->CTime), KeepOwners);
        a.Serial = static_cast<std::uint32_t>(i + 2);
        if (e->DataOf) {
            // Another name of a file already recorded: the same file serial number, one link more.
            TRRAttr& first = rrAttrs_[e->DataOf];
            a.Serial = first.Serial;
            a.Links = ++first.Links;
        }
        rrAttrs_[e->Directory ? static_cast<const void*>(e->Directory) : e] = a;
    }
    // Every name of a file carries the count of them all.
    for (const TFEntry* e : files)
        if (e->DataOf)
            rrAttrs_[e].Links = rrAttrs_[e->DataOf].Links;
    // A folder is linked from its parent, from its own "." and from the ".." of each subfolder.
    for (const TDEntry* d : DirTable()) {
        std::uint32_t subfolders = 0;
        for (const TFEntry* e = d->FirstEntry; e; e = e->Next)
            subfolders += e->Directory ? 1 : 0;
        rrAttrs_[d].Links = 2 + subfolders;
    }
    if (const TDEntry* moved = RelocationFolder(); moved && !rrAttrs_.count(moved)) {
        TRRAttr& a = rrAttrs_[moved] = RRAttrDefault(true, now);
        a.Serial = static_cast<std::uint32_t>(files.size() + 2);
        a.Links = 2 + static_cast<std::uint32_t>(PrimaryRecords(*moved).size());
    }
}

const TSystemUse& TZelBurner::PrimarySystemUse(const TDEntry& dir, const TFEntry* e, TRRRecord kind,
                                               std::size_t baseLength) const {
    // Entries are at least 4-byte aligned: the record's kind goes into the low bits of the key.
    const std::uintptr_t slot =
        (e ? reinterpret_cast<std::uintptr_t>(e) : reinterpret_cast<std::uintptr_t>(&dir)) |
        static_cast<std::uintptr_t>(kind);
    std::unordered_map<std::uintptr_t, TSystemUse>& cache = SystemUseCache();
    if (const auto made = cache.find(slot); made != cache.end())
        return made->second;
    const void* key = kind == TRRRecord::DotDot || kind == TRRRecord::ParentDotDot
                          ? static_cast<const void*>(dir.Parent)
                      : e == nullptr ? static_cast<const void*>(&dir)
                      : e->Directory ? static_cast<const void*>(e->Directory)
                                     : static_cast<const void*>(e);
    static const TRRAttr folder = RRAttrDefault(true, 0), file = RRAttrDefault(false, 0);
    const auto it = rrAttrs_.find(key);
    const TRRAttr& attr = it != rrAttrs_.end() ? it->second : (e && !e->Directory ? file : folder);
    const std::string name = e == nullptr ? std::string() : e->DotOfItsOwn ? e->LongName : DisplayName(*e);
    return cache
        .emplace(slot, RecordSystemUse(attr, name, kind, baseLength,
                                       e && kind == TRRRecord::Named ? e->LinkTarget : std::string()))
        .first->second;
}

std::int32_t TZelBurner::TrackSectors() const {
    const std::int32_t length = EndSector - StartAddress;
    return WritePostGap && length < 300 ? 300 : length;
}

bool TZelBurner::PrepareImage(bool ForFile) {
    const bool bootUsable = LayoutImage(ForFile);
    BuildHeader();
    return bootUsable;
}

bool TZelBurner::LayoutImage(bool ForFile) {
    struct stat st {};
    if (Bootable && (BootImage.empty() || ::stat(BootImage.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
        Bootable = false;
    bool bootUsable = true;
    BootEntry = {};
    if (Bootable) {
        // An image no boot mode takes would give a disc that claims to boot and does not.
        BootEntry = ExamineBootImage(BootImage, BootEmulation, BootLoadSectors);
        if (!BootEntry.Error.empty()) {
            DebugMessage(">>> " + BootEntry.Error, 4);
            Bootable = bootUsable = false;
        }
    }
    BootImageSize = Bootable ? RoundUp(st.st_size) : 0;

    StartAddress = 0;
    if (!ForFile) {
        // Sequential discs (CD-R/RW, DVD-R/RW, DVD+R) go on at the next writable address; the
        // writer checks that it still is the same before it writes.
        if (!ReadSessionStart(LayoutMediaType())) {
            DebugMessage(std::string(">>> ") + LoadStr(StrId::ErrorGettingNextWritableAddress), 0);
            StartAddress = 0;
        }
        if (StartAddress < 0)
            StartAddress = 0;
    }

    SortPathTable();
    JoinHardLinks();
    if (RockRidge)
        GatherRockRidge();
    ComputeDirectoryExtents();
    ISOPathTableSize = 10;
    JolietPathTableSize = 10;
    std::int64_t isoDirBytes = 0, jolietDirBytes = 0;
    for (const TDEntry* d : ISODirs()) {
        isoDirBytes += d->ISOSize;
        if (d == DirTable()[0])
            continue;
        const auto isoLen = static_cast<std::int32_t>(PrimaryName(*d).size());
        ISOPathTableSize += 8 + isoLen + (isoLen % 2);
    }
    for (const TDEntry* d : DirTable()) {
        jolietDirBytes += d->JolietSize;
        if (d == DirTable()[0])
            continue;
        JolietPathTableSize += 8 + 2 * static_cast<std::int32_t>(JolietIdentifier(*d).size());
    }

    std::int64_t p = std::int64_t{StartAddress} * SectorSize + 16 * SectorSize;
    auto take = [&p](std::int64_t bytes) {
        const auto sector = static_cast<std::int32_t>(p / SectorSize);
        p += bytes;
        return sector;
    };
    PVDSector = take(SectorSize);
    BootRecordSector = Bootable ? take(SectorSize) : 0;
    SVDSector = JolietFileSystem ? take(SectorSize) : 0;
    TerminatorSector = take(SectorSize);
    ISOPathTableL = take(RoundUp(ISOPathTableSize));
    ISOPathTableM = take(RoundUp(ISOPathTableSize));
    JolietPathTableL = JolietFileSystem ? take(RoundUp(JolietPathTableSize)) : 0;
    JolietPathTableM = JolietFileSystem ? take(RoundUp(JolietPathTableSize)) : 0;
    FirstISODirSector = take(isoDirBytes);
    // ComputeDirectoryExtents counted the continuation areas.
    RRContinuationSector = take(std::int64_t{RRContinuationSectors} * SectorSize);
    FirstJolietDirSector = JolietFileSystem ? take(jolietDirBytes) : 0;
    BootCatalogSector = Bootable ? take(SectorSize) : 0;
    BootImageSector = Bootable ? take(BootImageSize) : 0;
    if (p < 150 * SectorSize) {
        GapSectors = static_cast<std::int32_t>(150 - p / SectorSize);
        FirstFileSector = 150;
    } else {
        GapSectors = 0;
        FirstFileSector = static_cast<std::int32_t>(p / SectorSize);
    }
    EndSector = static_cast<std::int32_t>(FirstFileSector + AssignFileExtents());
    return bootUsable;
}

void TZelBurner::BuildHeader() {
    // A second PrepareImage must not append a second header: the burn would then be shifted.
    HeaderImage.clear();
    ZoneOffsets zones;
    const TDateTime now = NowDateTime();
    const bool joliet = JolietFileSystem;
    std::vector<std::uint8_t>& out = HeaderImage;
    // The header of a large tree runs to megabytes: it is allocated once, at its final size.
    std::int64_t dirBytes = 0;
    for (const TDEntry* d : joliet ? DirTable() : ISODirs())
        dirBytes += joliet ? d->JolietSize : d->ISOSize;
    if (!joliet)
        dirBytes += std::int64_t{RRContinuationSectors} * SectorSize;
    const std::int64_t headerEnd = Bootable ? std::int64_t{BootCatalogSector + 1} * SectorSize
                                   : joliet ? std::int64_t{FirstJolietDirSector} * SectorSize + dirBytes
                                            : std::int64_t{FirstISODirSector} * SectorSize + dirBytes;
    out.reserve(static_cast<std::size_t>(headerEnd - std::int64_t{StartAddress} * SectorSize));
    out.assign(16 * SectorSize, 0);

    auto descriptor = [&](std::uint8_t type, bool ucs2) {
        iso::VolumeDescriptor vd{};
        vd.Type = type;
        std::memcpy(vd.Id, "CD001", 5);
        vd.Version = 1;
        auto text = [ucs2](std::uint8_t* field, std::size_t size, const std::string& s, FieldChars chars) {
            if (ucs2) {
                bool mapped = false;
                Ucs2Field(field, size - size % 2, JolietCharacters(s, mapped));
            } else {
                IsoField(field, size, IsoText(s, chars));
            }
        };
        text(vd.SystemId, 32, IdSystem, FieldChars::A);
        // The label is what every reader shows: d-characters in the primary descriptor, and in the
        // Joliet one the characters Joliet names may hold.
        if (ucs2)
            Ucs2Field(vd.VolumeId, 32, JolietVolumeLabel(IdVolume));
        else
            IsoField(vd.VolumeId, 32, IsoVolumeLabel(IdVolume));
        // The volume runs from sector 0 to the end of this session: a later session's records
        // point at files of earlier sessions below its start and at its own above it, and readers
        // (libarchive) skip every extent beyond the volume space size.
        vd.VolumeSpaceSize.Set(static_cast<std::uint32_t>(EndSector));
        // Only the Joliet descriptor carries the escape sequences: in the primary descriptor these
        // bytes are reserved, and strict readers (libarchive) reject a volume where they are not zero.
        if (ucs2) {
            vd.EscapeSequences[0] = 0x25;
            vd.EscapeSequences[1] = 0x2F;
            vd.EscapeSequences[2] = 0x40;
        }
        vd.VolumeSetSize.Set(1);
        vd.VolumeSequenceNumber.Set(1);
        vd.LogicalBlockSize.Set(2048);
        vd.PathTableSize.Set(static_cast<std::uint32_t>(ucs2 ? JolietPathTableSize : ISOPathTableSize));
        iso::PutLE32(vd.PathTableL, static_cast<std::uint32_t>(ucs2 ? JolietPathTableL : ISOPathTableL));
        iso::PutBE32(vd.PathTableM, static_cast<std::uint32_t>(ucs2 ? JolietPathTableM : ISOPathTableM));
        const TDEntry* root = DirTable()[0];
        auto* r = reinterpret_cast<iso::DirectoryRecord*>(vd.RootRecord);
        r->Length = 34;
        r->Extent.Set(static_cast<std::uint32_t>(ucs2 ? FirstJolietDirSector : FirstISODirSector));
        r->DataLength.Set(static_cast<std::uint32_t>(ucs2 ? root->JolietSize : root->ISOSize));
        r->Flags = 2;
        r->VolumeSequence.Set(1);
        r->IdLength = 1;
        text(vd.VolumeSetId, 128, IdVolumeSet, FieldChars::D);
        text(vd.PublisherId, 128, IdPublisher, FieldChars::A);
        text(vd.PreparerId, 128, IdPreparer, FieldChars::A);
        text(vd.ApplicationId, 128, IdApplication, FieldChars::A);
        text(vd.CopyrightFileId, 37, FileCopyright, FieldChars::File);
        text(vd.AbstractFileId, 37, FileAbstract, FieldChars::File);
        text(vd.BibliographicFileId, 37, FileBibliographic, FieldChars::File);
        VolumeDate(vd.Created, DateCreation, zones);
        VolumeDate(vd.Modified, DateModification, zones);
        std::memset(vd.Expires, '0', 16);
        std::memset(vd.Effective, '0', 16);
        vd.FileStructureVersion = 1;
        std::memset(vd.ApplicationUse + (1024 - 883), ' ', 8);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&vd);
        out.insert(out.end(), bytes, bytes + sizeof vd);
    };

    descriptor(1, false);
    if (Bootable) {
        iso::BootRecord br{};
        std::memcpy(br.Id, "CD001", 5);
        br.Version = 1;
        std::memcpy(br.BootSystemId, iso::BootSystemIdentifier, sizeof iso::BootSystemIdentifier);
        iso::PutLE32(br.CatalogSector, static_cast<std::uint32_t>(BootCatalogSector));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&br);
        out.insert(out.end(), bytes, bytes + sizeof br);
    }
    if (joliet)
        descriptor(2, true);
    {
        std::uint8_t terminator[SectorSize] = {255, 'C', 'D', '0', '0', '1', 1};
        out.insert(out.end(), terminator, terminator + SectorSize);
    }

    auto pathTable = [&](bool ucs2, bool bigEndian) {
        const std::size_t start = out.size();
        const std::vector<TDEntry*>& order = ucs2 ? JolietDirOrder() : ISODirOrder();
        const std::int32_t firstDir = ucs2 ? FirstJolietDirSector : FirstISODirSector;
        for (const TDEntry* d : order) {
            const bool root = d == order[0];
            const std::vector<std::uint8_t> id = root   ? std::vector<std::uint8_t>{0}
                                                 : ucs2 ? JolietId(JolietIdentifier(*d))
                                                        : IsoId(PrimaryName(*d));
            iso::PathTableRecord rec{};
            rec.IdLength = static_cast<std::uint8_t>(id.size());
            const auto extent =
                static_cast<std::uint32_t>(firstDir + (ucs2 ? d->JolietSector : d->ISOSector));
            const auto parent = static_cast<std::uint16_t>(root   ? 1
                                                           : ucs2 ? d->Parent->JolietNumber
                                                                  : PrimaryParent(*d)->Number);
            if (bigEndian) {
                iso::PutBE32(rec.Extent, extent);
                iso::PutBE16(rec.Parent, parent);
            } else {
                iso::PutLE32(rec.Extent, extent);
                iso::PutLE16(rec.Parent, parent);
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rec);
            out.insert(out.end(), bytes, bytes + sizeof rec);
            out.insert(out.end(), id.begin(), id.end());
            if (id.size() % 2)
                out.push_back(0);
        }
        out.resize(start + RoundUp(static_cast<std::int64_t>(out.size() - start)), 0);
    };
    pathTable(false, false);
    pathTable(false, true);
    if (joliet) {
        pathTable(true, false);
        pathTable(true, true);
    }

    auto directories = [&](bool ucs2) {
        const std::int32_t firstDir = ucs2 ? FirstJolietDirSector : FirstISODirSector;
        auto sectorOf = [&](const TDEntry* d) {
            return static_cast<std::uint32_t>(firstDir + (ucs2 ? d->JolietSector : d->ISOSector));
        };
        auto sizeOf = [&](const TDEntry* d) {
            return static_cast<std::uint32_t>(ucs2 ? d->JolietSize : d->ISOSize);
        };
        // A folder's own date, as its record in its parent has it; the root, which has no such
        // record, and the relocation folder the layout made are dated at the burn.
        auto dateOf = [&now](const TDEntry* d) { return d->Self && d->Self->Date ? d->Self->Date : now; };
        const bool rr = RockRidge && !ucs2;
        std::vector<std::uint8_t> continuation(
            rr ? static_cast<std::size_t>(RRContinuationSectors) * SectorSize : 0, 0);
        TContinuationAreas areas;
        // `linked`: the folder a CL or PL entry points at.
        auto systemUse = [&](const TDEntry* d, const TFEntry* e, TRRRecord kind, std::size_t base,
                             const TDEntry* linked = nullptr) {
            if (!rr)
                return std::vector<std::uint8_t>{};
            const TSystemUse& made = PrimarySystemUse(*d, e, kind, base);
            if (made.Continuation.empty() && made.LinkEntry == 0)
                return made.InRecord;
            TSystemUse su = made;
            if (linked)
                PlaceLink(su, sectorOf(linked));
            const auto first = static_cast<std::uint32_t>(RRContinuationSector);
            const auto places = PlaceAreas(su, areas, first);
            for (std::size_t i = 0; i < places.size(); ++i) {
                const std::vector<std::uint8_t>& area = i == 0 ? su.Continuation : su.MoreAreas[i - 1];
                std::memcpy(continuation.data() + std::size_t{places[i].first - first} * SectorSize +
                                places[i].second,
                            area.data(), area.size());
            }
            return std::move(su.InRecord);
        };
        for (const TDEntry* d : ucs2 ? DirTable() : ISODirs()) {
            ExtentWriter w(out);
            const TDEntry* parent = ucs2 ? d->Parent : PrimaryParent(*d);
            w.Add(sectorOf(d), sizeOf(d), dateOf(d), 2, {0}, zones,
                  systemUse(d, nullptr, d == d->Parent ? TRRRecord::RootDot : TRRRecord::Dot, 34));
            w.Add(sectorOf(parent), sizeOf(parent), dateOf(parent), 2, {1}, zones,
                  d->ISOParent ? systemUse(d, nullptr, TRRRecord::ParentDotDot, 34, d->Parent)
                               : systemUse(d, nullptr, TRRRecord::DotDot, 34));
            for (const TFEntry* e : ucs2 ? RecordOrder(*d, true) : PrimaryRecords(*d)) {
                const std::uint8_t hidden = (e->Attr & faHidden) ? 1 : 0;
                const TRRRecord kind = ucs2 ? TRRRecord::Named : PrimaryRecordKind(*d, *e);
                if (kind == TRRRecord::Placeholder) {
                    // Where the relocated folder belongs: an empty file that points at it.
                    const auto id = IsoId(e->ShortName);
                    w.Add(0, 0, e->Date, hidden, id, zones,
                          systemUse(d, e, kind, ExtentWriter::BaseLength(id), e->Directory));
                    continue;
                }
                if (e->Directory) {
                    const auto id = ucs2 ? JolietId(JolietIdentifier(*e)) : IsoId(PrimaryIdentifier(*d, *e));
                    w.Add(sectorOf(e->Directory), sizeOf(e->Directory), e->Date, 2 | hidden, id, zones,
                          systemUse(d, e, kind, ExtentWriter::BaseLength(id)));
                    continue;
                }
                const auto id = ucs2 ? JolietId(JolietIdentifier(*e) + u";1") : IsoId(e->ShortName + ";1");
                // A record per section, all but the last flagged that another follows, each with
                // the same name and Rock Ridge entries: readers join them by both.
                const std::vector<TFileSection> sections = SectionsOf(*e);
                for (std::size_t i = 0; i < sections.size(); ++i) {
                    const std::uint8_t more = i + 1 < sections.size() ? 0x80 : 0;
                    w.Add(sections[i].Extent, sections[i].Size, e->Date,
                          static_cast<std::uint8_t>(hidden | more), id, zones,
                          systemUse(d, e, TRRRecord::Named, ExtentWriter::BaseLength(id)));
                }
            }
            w.Finish();
        }
        out.insert(out.end(), continuation.begin(), continuation.end());
    };
    directories(false);
    SystemUseCache() = {};
    if (joliet)
        directories(true);

    if (Bootable) {
        std::uint8_t catalog[SectorSize] = {};
        auto* v = reinterpret_cast<iso::ValidationEntry*>(catalog);
        v->HeaderId = 1;
        std::memcpy(v->IdString, "Zelcraft CD/DVD Burner", 22);
        v->Key55 = 0x55;
        v->KeyAA = 0xAA;
        std::uint16_t sum = 0;
        for (int i = 0; i < 32; i += 2)
            sum = static_cast<std::uint16_t>(sum + (catalog[i] | (catalog[i + 1] << 8)));
        iso::PutLE16(v->Checksum, static_cast<std::uint16_t>(-sum));
        auto* entry = reinterpret_cast<iso::DefaultEntry*>(catalog + 32);
        entry->BootIndicator = 0x88;
        entry->MediaType = BootEntry.MediaType;
        entry->SystemType = BootEntry.SystemType;
        iso::PutLE16(entry->SectorCount, BootEntry.SectorCount);
        iso::PutLE32(entry->LoadRba, static_cast<std::uint32_t>(BootImageSector));
        out.insert(out.end(), catalog, catalog + SectorSize);
    }
}

} // namespace vemor
