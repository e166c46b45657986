#pragma once
// The on-disc records of ISO 9660 and El Torito, byte-packed, with their sizes and offsets pinned.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vemor::iso {

inline void PutLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutBE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline std::uint16_t GetLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t GetLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A 16-bit number stored little-endian, then big-endian.
// Readers take the little-endian half, as most readers do; the halves of a damaged disc may differ.
struct Both16 {
    std::uint8_t b[4];
    void Set(std::uint16_t v) {
        PutLE16(b, v);
        PutBE16(b + 2, v);
    }
    std::uint16_t Get() const { return GetLE16(b); }
};
// A 32-bit number stored little-endian, then big-endian.
struct Both32 {
    std::uint8_t b[8];
    void Set(std::uint32_t v) {
        PutLE32(b, v);
        PutBE32(b + 4, v);
    }
    std::uint32_t Get() const { return GetLE32(b); }
};

// The standard identifier of every volume descriptor, and the descriptor types.
constexpr char StandardId[5] = {'C', 'D', '0', '0', '1'};
constexpr std::uint8_t PrimaryDescriptor = 1, SupplementaryDescriptor = 2, DescriptorSetTerminator = 255;

#pragma pack(push, 1)

// The fixed part of a directory record; the identifier follows at offset 33.
struct DirectoryRecord {
    std::uint8_t Length;
    std::uint8_t ExtAttrLength;
    Both32 Extent;
    Both32 DataLength;
    std::uint8_t Date[7];
    std::uint8_t Flags;
    std::uint8_t FileUnitSize;
    std::uint8_t InterleaveGap;
    Both16 VolumeSequence;
    std::uint8_t IdLength;
};

// The fixed part of a path table record; the identifier follows at offset 8.
struct PathTableRecord {
    std::uint8_t IdLength;
    std::uint8_t ExtAttrLength;
    std::uint8_t Extent[4];
    std::uint8_t Parent[2];
};

// Primary and supplementary volume descriptors share this layout.
struct VolumeDescriptor {
    std::uint8_t Type;
    char Id[5];
    std::uint8_t Version;
    std::uint8_t Flags;
    std::uint8_t SystemId[32];
    std::uint8_t VolumeId[32];
    std::uint8_t Unused72[8];
    Both32 VolumeSpaceSize;
    std::uint8_t EscapeSequences[32];
    Both16 VolumeSetSize;
    Both16 VolumeSequenceNumber;
    Both16 LogicalBlockSize;
    Both32 PathTableSize;
    std::uint8_t PathTableL[4];
    std::uint8_t OptionalPathTableL[4];
    std::uint8_t PathTableM[4];
    std::uint8_t OptionalPathTableM[4];
    std::uint8_t RootRecord[34];
    std::uint8_t VolumeSetId[128];
    std::uint8_t PublisherId[128];
    std::uint8_t PreparerId[128];
    std::uint8_t ApplicationId[128];
    std::uint8_t CopyrightFileId[37];
    std::uint8_t AbstractFileId[37];
    std::uint8_t BibliographicFileId[37];
    std::uint8_t Created[17];
    std::uint8_t Modified[17];
    std::uint8_t Expires[17];
    std::uint8_t Effective[17];
    std::uint8_t FileStructureVersion;
    std::uint8_t Reserved882;
    std::uint8_t ApplicationUse[512];
    std::uint8_t Reserved1395[653];
};

// The boot system identifier a boot record carries, the 23 ASCII bytes by which firmware and
// readers recognise a bootable disc; the rest of the 32-byte field stays zero.
constexpr char BootSystemIdentifier[23] = {'E', 'L', ' ', 'T', 'O', 'R', 'I', 'T', 'O', ' ', 'S', 'P',
                                           'E', 'C', 'I', 'F', 'I', 'C', 'A', 'T', 'I', 'O', 'N'};

struct BootRecord {
    std::uint8_t Type;
    char Id[5];
    std::uint8_t Version;
    char BootSystemId[32];
    std::uint8_t BootId[32];
    std::uint8_t CatalogSector[4];
    std::uint8_t Unused[1973];
};

struct ValidationEntry {
    std::uint8_t HeaderId;
    std::uint8_t PlatformId;
    std::uint8_t Reserved[2];
    char IdString[24];
    std::uint8_t Checksum[2];
    std::uint8_t Key55;
    std::uint8_t KeyAA;
};

struct DefaultEntry {
    std::uint8_t BootIndicator;
    std::uint8_t MediaType;
    std::uint8_t LoadSegment[2];
    std::uint8_t SystemType;
    std::uint8_t Unused;
    std::uint8_t SectorCount[2];
    std::uint8_t LoadRba[4];
    std::uint8_t Unused44[20];
};

#pragma pack(pop)

// A record copied out of a sector read from a disc: reading it never depends on the alignment of
// the buffer, and the caller has checked that the record's bytes lie inside it.
template <typename Record>
Record RecordAt(const std::uint8_t* at) {
    static_assert(std::is_trivially_copyable_v<Record>);
    Record r;
    std::memcpy(&r, at, sizeof r);
    return r;
}

static_assert(sizeof(DirectoryRecord) == 33);
static_assert(sizeof(PathTableRecord) == 8);
static_assert(sizeof(VolumeDescriptor) == 2048);
static_assert(offsetof(VolumeDescriptor, VolumeSpaceSize) == 80);
static_assert(offsetof(VolumeDescriptor, EscapeSequences) == 88);
static_assert(offsetof(VolumeDescriptor, PathTableSize) == 132);
static_assert(offsetof(VolumeDescriptor, RootRecord) == 156);
static_assert(offsetof(VolumeDescriptor, VolumeSetId) == 190);
static_assert(offsetof(VolumeDescriptor, CopyrightFileId) == 702);
static_assert(offsetof(VolumeDescriptor, Created) == 813);
static_assert(offsetof(VolumeDescriptor, FileStructureVersion) == 881);
static_assert(offsetof(VolumeDescriptor, ApplicationUse) == 883);
static_assert(sizeof(BootRecord) == 2048);
static_assert(offsetof(BootRecord, CatalogSector) == 71);
static_assert(sizeof(ValidationEntry) == 32);
static_assert(sizeof(DefaultEntry) == 32);

} // namespace vemor::iso
