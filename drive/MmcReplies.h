#pragma once
// Where the fields of the MMC replies and parameter lists lie that the drive layer and the virtual
// recorder exchange: described once, for both sides. Offsets count from the start of the reply or
// page (its length field included); multi-byte fields are big-endian (drive/BigEndian.h).

#include <cstddef>
#include <cstdint>

namespace vemor::mmc {

// READ DISC INFORMATION (51h), standard disc information.
namespace DiscInformation {
constexpr std::size_t Length = 34;
constexpr std::size_t Status = 2; // erasable, state of the last session, disc status
constexpr std::uint8_t Erasable = 0x10;
constexpr int LastSessionStateShift = 2;
constexpr std::uint8_t DiscStatusMask = 0x03; // 0 blank, 1 appendable, 2 finalized
constexpr std::size_t FirstTrack = 3;
constexpr std::size_t SessionsLow = 4;
constexpr std::size_t FirstTrackInLastSession = 5;
constexpr std::size_t LastTrackInLastSession = 6;
constexpr std::size_t ValidityFlags = 7;
constexpr std::size_t DiscType = 8; // 00h CD-DA or CD-ROM, 10h CD-I, 20h CD-ROM XA, FFh not a CD
constexpr std::size_t SessionsHigh = 9;
constexpr std::size_t FirstTrackInLastSessionHigh = 10;
constexpr std::size_t LastTrackInLastSessionHigh = 11;
constexpr std::size_t LastLeadInStart = 16;
constexpr std::size_t LastLeadOutStart = 20;
} // namespace DiscInformation

// READ TRACK INFORMATION (52h).
namespace TrackInformation {
constexpr std::size_t Length = 48;
constexpr std::size_t TrackNumber = 2;
constexpr std::size_t SessionNumber = 3;
constexpr std::size_t TrackMode = 5;
constexpr std::size_t DataMode = 6; // reserved track, blank, packet, fixed packet; data mode
constexpr std::uint8_t Reserved = 0x80, Blank = 0x40;
constexpr std::size_t Flags = 7;
constexpr std::uint8_t LastRecordedValid = 0x02, NextWritableValid = 0x01;
constexpr std::size_t Start = 8;
constexpr std::size_t NextWritable = 12;
constexpr std::size_t FreeBlocks = 16;
constexpr std::size_t PacketSize = 20;
constexpr std::size_t Size = 24;
constexpr std::size_t LastRecorded = 28;
} // namespace TrackInformation

// GET CONFIGURATION (46h): the feature header, then one descriptor per feature.
namespace Configuration {
constexpr std::size_t HeaderLength = 8;
constexpr std::size_t DataLength = 0; // 32 bits: the bytes after this field
constexpr std::size_t CurrentProfile = 6;
} // namespace Configuration

namespace FeatureDescriptor {
constexpr std::size_t Code = 0;  // 16 bits
constexpr std::size_t Flags = 2; // version, persistent, current
constexpr int VersionShift = 2;
constexpr std::uint8_t Persistent = 0x02, Current = 0x01;
constexpr std::size_t AdditionalLength = 3;
constexpr std::size_t Data = 4; // the feature's own data starts here
} // namespace FeatureDescriptor

// MODE SENSE (10) and MODE SELECT (10): the mode parameter header before the pages.
namespace ModeHeader {
constexpr std::size_t Length = 8;
constexpr std::size_t DataLength = 0;            // 16 bits: the bytes after this field
constexpr std::size_t BlockDescriptorLength = 6; // 16 bits: the descriptors after the header
constexpr std::size_t BlockDescriptor = 8;       // the size of one block descriptor
} // namespace ModeHeader

// The two bytes every mode page starts with.
namespace ModePage {
constexpr std::size_t Code = 0;
constexpr std::uint8_t CodeMask = 0x3F;
constexpr std::uint8_t Savable = 0x80; // PS: set by MODE SENSE, reserved in MODE SELECT
constexpr std::size_t PageLength = 1;  // the bytes after this field
constexpr std::uint8_t AllPages = 0x3F;
} // namespace ModePage

// Mode page 05h, write parameters.
namespace WriteParameters {
constexpr std::uint8_t Code = 0x05;
constexpr std::size_t Length = 52;
constexpr std::uint8_t PageLengthValue = Length - 2; // 32h
constexpr std::size_t WriteType = 2;                 // BUFE, LS_V, test write; the write type
constexpr std::uint8_t BufferUnderrunFree = 0x40, LinkSizeValid = 0x20, TestWrite = 0x10;
constexpr std::uint8_t WriteTypeMask = 0x0F;
constexpr std::uint8_t Packet = 0, TrackAtOnce = 1, SessionAtOnce = 2, Raw = 3; // packet: incremental
constexpr std::size_t TrackMode = 3; // multi-session field, copy; the track mode
constexpr int MultiSessionShift = 6;
constexpr std::uint8_t MultiSessionMask = 0xC0; // 11b: a next session is allowed
constexpr std::uint8_t Copy = 0x10, FixedPacket = 0x20;
constexpr std::uint8_t DataTrack = 0x04; // a track mode without it is audio
constexpr std::uint8_t DataTrackMode = 4, DvdTrackMode = 5;
constexpr std::size_t DataBlockType = 4;
constexpr std::uint8_t DataBlockTypeMask = 0x0F;
// Block types 0..3 are raw 2352-byte blocks (with or without sub-channel), 8..13 data blocks.
constexpr std::uint8_t RawBlock = 0, RawWithPQ = 1, LastRawBlock = 3;
constexpr std::uint8_t Mode1Block = 8, Mode2Form1Block = 10, Mode2MixedBlock = 13;
constexpr std::size_t LinkSize = 5;
constexpr std::size_t HostApplicationCode = 7;
constexpr std::size_t SessionFormat = 8; // 00h CD-DA or CD-ROM, 10h CD-I, 20h CD-ROM XA
constexpr std::size_t PacketSize = 10;   // 32 bits
constexpr std::size_t AudioPauseLength = 14;
constexpr std::size_t MediaCatalogNumber = 16;
constexpr std::size_t Isrc = 32;
constexpr std::size_t SubHeader = 48;
static_assert(PacketSize + 4 == AudioPauseLength && AudioPauseLength + 2 == MediaCatalogNumber);
static_assert(MediaCatalogNumber + 16 == Isrc && Isrc + 16 == SubHeader && SubHeader + 4 == Length);
} // namespace WriteParameters

// Mode page 2Ah, CD/DVD capabilities and mechanical status.
namespace Capabilities {
constexpr std::uint8_t Code = 0x2A;
constexpr std::size_t Reads = 2;
constexpr std::uint8_t ReadsCDR = 0x01, ReadsCDRW = 0x02, Method2 = 0x04, ReadsDVDROM = 0x08,
                       ReadsDVDR = 0x10, ReadsDVDRAM = 0x20;
constexpr std::size_t Writes = 3;
constexpr std::uint8_t WritesCDR = 0x01, WritesCDRW = 0x02, TestWrite = 0x04, WritesDVDR = 0x10,
                       WritesDVDRAM = 0x20;
constexpr std::size_t Features = 4; // BUF, multi-session, mode 2 forms, audio play
constexpr std::uint8_t BufferUnderrunFree = 0x80;
constexpr std::size_t CDDAFeatures = 5;
constexpr std::size_t Mechanism = 6; // loading mechanism, eject, lock state, lock
constexpr std::uint8_t Lock = 0x01, Locked = 0x02, Eject = 0x08, TrayLoader = 0x20;
constexpr std::size_t MaxReadSpeed = 8; // speeds in kB/s, 16 bits each
constexpr std::size_t VolumeLevels = 10;
constexpr std::size_t BufferSize = 12; // in KiB
constexpr std::size_t CurrentReadSpeed = 14;
constexpr std::size_t MaxWriteSpeed = 18;
constexpr std::size_t CurrentWriteSpeed = 20;
constexpr std::size_t KeptLength = 22; // the part up to the current write speed, as hosts keep it
constexpr std::size_t SelectedWriteSpeed = 28;
constexpr std::size_t WriteSpeedDescriptorCount = 30;
constexpr std::size_t WriteSpeedDescriptors = 32; // the page without them ends here
constexpr std::size_t WriteSpeedDescriptor = 4;   // each: reserved, rotation control, speed
constexpr std::size_t DescriptorSpeed = 2;
static_assert(CurrentWriteSpeed + 2 == KeptLength);
static_assert(SelectedWriteSpeed + 2 == WriteSpeedDescriptorCount);
static_assert(WriteSpeedDescriptorCount + 2 == WriteSpeedDescriptors);
static_assert(DescriptorSpeed + 2 == WriteSpeedDescriptor);
} // namespace Capabilities

} // namespace vemor::mmc
