/*
 * Builds each MMC command as a TCdb value. Every builder starts from Make, which sets the opcode,
 * CDB length, request flags, data length and time-out, and then writes the command's own fields
 * big-endian through the local Put16 and Put32. The builders share no state, so they may be called
 * in any order. SpeedWord turns a multiple of CD speed into the kB/s word that SET CD SPEED
 * carries.
 */
#include "drive/Cdb.h"

namespace vemor {

namespace {

// Only byte 0 of the block is set here. All other bytes keep TCdb's zero initialiser, so each
// builder writes only its non-zero fields.
TCdb Make(std::uint8_t length, std::uint8_t opcode, std::uint8_t flags, std::uint32_t dataLength,
          std::int32_t timeoutMs) {
    TCdb c;
    c.length = length;
    c.bytes[0] = opcode;
    c.flags = flags;
    c.dataLength = dataLength;
    c.timeoutMs = timeoutMs;
    return c;
}

// These helpers write big-endian at byte `at`. Because they take a TCdb, they overload rather than
// clash with the pointer-based helpers of BigEndian.h, and callers keep at + 3 below 16.
void Put16(TCdb& c, int at, std::uint16_t v) {
    c.bytes[at] = static_cast<std::uint8_t>(v >> 8);
    c.bytes[at + 1] = static_cast<std::uint8_t>(v);
}

void Put32(TCdb& c, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        c.bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

} // namespace

// One times CD speed counts as 177 kB/s, so 48 gives 8496. From 371 upward (371 × 177 = 65667) the
// product exceeds 16 bits and clamps to 0xFFFF, the same word as 0.
std::uint16_t SpeedWord(std::uint16_t multiple) {
    if (multiple == 0)
        return 0xFFFF;
    const std::uint32_t kbs = static_cast<std::uint32_t>(multiple) * 177;
    return kbs > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(kbs);
}

TCdb CdbTestUnitReady(std::int32_t timeoutMs) {
    return Make(6, 0x00, FlagsNone, 0, timeoutMs);
}

TCdb CdbRezeroUnit() {
    return Make(6, 0x01, FlagsNone, 0, 10000);
}

// The allocation length in byte 4 equals the data length, so at most 255 bytes are asked for.
TCdb CdbRequestSense(std::uint8_t length) {
    TCdb c = Make(6, 0x03, FlagsIn, length, 10000);
    c.bytes[4] = length;
    return c;
}

TCdb CdbFormatUnit(std::uint8_t byte1) {
    TCdb c = Make(6, 0x04, FlagsOut, 16, 10000);
    c.bytes[1] = byte1;
    return c;
}

TCdb CdbInquiry() {
    TCdb c = Make(6, 0x12, FlagsIn, 128, 10000);
    c.bytes[4] = 0x80;
    return c;
}

// In byte 4, 0x02 sets LoEj alone, which ejects. 0x03 sets LoEj and Start, which loads.
TCdb CdbStartStopUnit(bool eject) {
    TCdb c = Make(6, 0x1B, FlagsNone, 0, 20000);
    c.bytes[4] = eject ? 0x02 : 0x03;
    return c;
}

// Bit 0 of byte 4 set prevents removal, and allowing removal sends 0.
TCdb CdbPreventAllowRemoval(bool allow) {
    TCdb c = Make(6, 0x1E, FlagsNone, 0, 10000);
    c.bytes[4] = allow ? 0x00 : 0x01;
    return c;
}

// The allocation length 0xF8 in byte 8 matches the 248 data bytes expected.
TCdb CdbReadFormatCapacities() {
    TCdb c = Make(10, 0x23, FlagsIn, 248, 10000);
    c.bytes[8] = 0xF8;
    return c;
}

TCdb CdbReadCapacity() {
    return Make(10, 0x25, FlagsIn, 8, 10000);
}

// The LBA goes in bytes 2-5 and the block count in bytes 7-8. `length` is the byte count to move,
// given separately from the block count.
TCdb CdbRead10(std::uint32_t lba, std::uint16_t blocks, std::uint32_t length) {
    TCdb c = Make(10, 0x28, FlagsIn, length, 10000);
    Put32(c, 2, lba);
    Put16(c, 7, blocks);
    return c;
}

TCdb CdbWrite10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags, std::uint32_t length) {
    TCdb c = Make(10, 0x2A, flags, length, 120000);
    Put32(c, 2, lba);
    Put16(c, 7, blocks);
    return c;
}

// Bit 1 of byte 1 is IMMED, which lets the command end before the cache flush completes.
TCdb CdbSynchronizeCache(std::int32_t timeoutMs, bool immed) {
    TCdb c = Make(10, 0x35, FlagsNone, 0, timeoutMs);
    c.bytes[1] = immed ? 0x02 : 0x00;
    return c;
}

// Only the low byte of the allocation length is written (byte 7 stays 0), so at most 255 bytes of
// TOC are asked for.
TCdb CdbReadTOC(std::uint8_t format, std::uint8_t control, bool msf, std::uint8_t number,
                std::uint8_t length) {
    TCdb c = Make(10, 0x43, FlagsIn, length, 10000);
    c.bytes[1] = msf ? 0x02 : 0x00;
    c.bytes[2] = format;
    c.bytes[6] = number;
    c.bytes[8] = length;
    c.bytes[9] = control;
    return c;
}

TCdb CdbGetWriteSpeeds(std::uint16_t descriptors) {
    // The data length is 8 header bytes plus 16 per descriptor, so 4 descriptors ask for 72 bytes.
    // The count goes in bytes 8-9.
    TCdb c = Make(12, 0xAC, FlagsIn, 8u + 16u * descriptors, 10000);
    Put16(c, 8, descriptors);
    c.bytes[10] = 0x03;
    return c;
}

// The starting feature number goes in byte 3 only, so features above 255 cannot be the start.
TCdb CdbGetConfiguration(std::uint8_t rt, std::uint8_t feature, std::uint8_t length) {
    TCdb c = Make(10, 0x46, FlagsIn, length, 30000);
    c.bytes[1] = rt;
    c.bytes[3] = feature;
    c.bytes[8] = length;
    return c;
}

TCdb CdbReadDiscInformation(std::uint8_t length) {
    TCdb c = Make(10, 0x51, FlagsIn, length, 10000);
    c.bytes[8] = length;
    return c;
}

TCdb CdbReadTrackInformation(std::uint8_t track) {
    TCdb c = Make(10, 0x52, FlagsIn, 38, 60000);
    c.bytes[1] = 0x01; // the address field is a track number
    c.bytes[5] = track;
    c.bytes[8] = 0x26;
    return c;
}

// The reservation size goes in bytes 5-8.
TCdb CdbReserveTrack(std::uint32_t blocks) {
    TCdb c = Make(10, 0x53, FlagsIn, 8, 10000);
    Put32(c, 5, blocks);
    return c;
}

TCdb CdbSendOPCInformation() {
    TCdb c = Make(10, 0x54, FlagsNone, 0, 150000);
    c.bytes[1] = 0x01;
    return c;
}

TCdb CdbModeSelect10(std::uint8_t length) {
    TCdb c = Make(10, 0x55, FlagsOut, length, 10000);
    c.bytes[1] = 0x10; // page format
    c.bytes[8] = length;
    return c;
}

TCdb CdbModeSense10(std::uint8_t page, bool defaults, std::uint16_t length) {
    TCdb c = Make(10, 0x5A, FlagsIn, length, 20000);
    c.bytes[2] = static_cast<std::uint8_t>(page | (defaults ? 0x80 : 0x00));
    Put16(c, 7, length);
    return c;
}

// Byte 2 holds the function: 101b or 110b when finalizing, otherwise 001b to close a track with
// FFh in byte 5, or 010b to close the session.
TCdb CdbCloseTrackSession(bool closeTrack, bool immed, bool finalize, bool bdFinalize) {
    TCdb c = Make(10, 0x5B, FlagsNone, 0, 180000);
    c.bytes[1] = immed ? 0x01 : 0x00;
    c.bytes[2] = finalize ? (bdFinalize ? 0x06 : 0x05) : closeTrack ? 0x01 : 0x02;
    c.bytes[5] = closeTrack ? 0xFF : 0x00;
    return c;
}

// The track number goes in bytes 4-5 as a full 16-bit value.
TCdb CdbCloseTrack(std::uint16_t track, bool immed) {
    TCdb c = Make(10, 0x5B, FlagsNone, 0, 180000);
    c.bytes[1] = immed ? 0x01 : 0x00;
    c.bytes[2] = 0x01;
    Put16(c, 4, track);
    return c;
}

TCdb CdbReadBufferCapacity() {
    TCdb c = Make(10, 0x5C, FlagsIn, 32, 10000);
    c.bytes[8] = 0x20;
    return c;
}

// The cue sheet length goes in bytes 7-8. Byte 6, the top byte of that field, stays 0, so lengths
// are limited to 16 bits.
TCdb CdbSendCueSheet(std::uint16_t length) {
    TCdb c = Make(10, 0x5D, FlagsOut, length, 30000);
    Put16(c, 7, length);
    return c;
}

// Byte 1 holds the blank type in its low bits with 0x10 added. The time-out is 4800000 ms, which
// is 80 minutes.
TCdb CdbBlank(std::uint8_t blankType) {
    TCdb c = Make(12, 0xA1, FlagsNone, 0, 4800000);
    c.bytes[1] = static_cast<std::uint8_t>(blankType | 0x10); // immediate
    return c;
}

TCdb CdbSetStreaming(std::uint16_t length) {
    TCdb c = Make(12, 0xB6, FlagsOut, length, 10000);
    Put16(c, 9, length);
    return c;
}

// Both speeds pass through SpeedWord, so 0 asks for the maximum in either direction.
TCdb CdbSetCDSpeed(std::uint16_t readX, std::uint16_t writeX) {
    TCdb c = Make(12, 0xBB, FlagsNone, 0, 10000);
    Put16(c, 2, SpeedWord(readX));
    Put16(c, 4, SpeedWord(writeX));
    return c;
}

// The format goes in byte 7 and the parameter list length in bytes 8-9.
TCdb CdbSendDVDStructure(std::uint8_t format, std::uint16_t length) {
    TCdb c = Make(12, 0xBF, FlagsOut, length, 10000);
    c.bytes[7] = format;
    Put16(c, 8, length);
    return c;
}

} // namespace vemor
