#pragma once
// Where the fields of the MMC replies lie that the drive layer reads and the virtual recorder
// builds: described once, for both sides. Offsets count from the start of the reply (its length
// field included); multi-byte fields are big-endian (drive/BigEndian.h).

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

} // namespace vemor::mmc
