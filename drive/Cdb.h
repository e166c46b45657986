#pragma once
// One builder per MMC command: the command block with its length, the request flags, the data
// length it transfers and the time-out the device layer waits for it. Multi-byte fields are
// big-endian; bytes not set are 0.

#include <cstdint>

namespace vemor {

constexpr std::uint8_t FlagsIn = 0x48;   // data in, event notify
constexpr std::uint8_t FlagsOut = 0x50;  // data out, event notify
constexpr std::uint8_t FlagsNone = 0x40; // event notify only

struct TCdb {
    std::uint8_t bytes[16] = {};
    std::uint8_t length = 0;
    std::uint8_t flags = FlagsNone;
    std::uint32_t dataLength = 0;
    std::int32_t timeoutMs = 10000;
};

// The speed word SET CD SPEED sends for a multiple of CD speed: 0 asks for the drive's maximum.
std::uint16_t SpeedWord(std::uint16_t multiple);

TCdb CdbTestUnitReady(std::int32_t timeoutMs);
TCdb CdbRezeroUnit();
TCdb CdbRequestSense(std::uint8_t length);
TCdb CdbFormatUnit(std::uint8_t byte1);
TCdb CdbInquiry();
TCdb CdbStartStopUnit(bool eject);
TCdb CdbPreventAllowRemoval(bool allow);
TCdb CdbReadFormatCapacities();
TCdb CdbReadCapacity();
TCdb CdbRead10(std::uint32_t lba, std::uint16_t blocks, std::uint32_t length);
TCdb CdbWrite10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags, std::uint32_t length);
TCdb CdbSynchronizeCache(std::int32_t timeoutMs, bool immed);
TCdb CdbReadTOC(std::uint8_t format, std::uint8_t control, bool msf, std::uint8_t number,
                std::uint8_t length);
// GET PERFORMANCE, write speed descriptors (type 03h), at most `descriptors` of them.
TCdb CdbGetWriteSpeeds(std::uint16_t descriptors);
TCdb CdbGetConfiguration(std::uint8_t rt, std::uint8_t feature, std::uint8_t length);
TCdb CdbReadDiscInformation(std::uint8_t length);
TCdb CdbReadTrackInformation(std::uint8_t track);
TCdb CdbReserveTrack(std::uint32_t blocks);
TCdb CdbSendOPCInformation();
TCdb CdbModeSelect10(std::uint8_t length);
TCdb CdbModeSense10(std::uint8_t page, bool defaults, std::uint16_t length);
// `finalize` closes the disc with function 101b (DVD+R), or 110b where `bdFinalize` (BD-R, which
// has no 101b).
TCdb CdbCloseTrackSession(bool closeTrack, bool immed, bool finalize, bool bdFinalize = false);
// CLOSE TRACK (function 001b) naming the track: DVD-R and DVD-RW take no FFh there.
TCdb CdbCloseTrack(std::uint16_t track, bool immed);
TCdb CdbReadBufferCapacity();
TCdb CdbSendCueSheet(std::uint16_t length);
TCdb CdbBlank(std::uint8_t blankType);
TCdb CdbSetStreaming(std::uint16_t length);
TCdb CdbSetCDSpeed(std::uint16_t readX, std::uint16_t writeX);
TCdb CdbSendDVDStructure(std::uint8_t format, std::uint16_t length);

} // namespace vemor
