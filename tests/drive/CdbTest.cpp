// The command block, flags, transfer length and time-out of every command.

#include "drive/Cdb.h"

#include <gtest/gtest.h>
#include <vector>

using namespace vemor;

namespace {

// One row of the table: a factory's result next to the bytes, flags, transfer length and time-out
// it must carry; the size of bytes is also the command length the row expects, 6, 10 or 12.
struct CdbCase {
    const char* name;
    TCdb cdb;
    std::vector<std::uint8_t> bytes; // the first `length` bytes
    std::uint8_t flags;
    std::uint32_t dataLength;
    std::int32_t timeoutMs;
};

} // namespace

// Across the rows flags are 0x40 with no data, 0x48 when data comes from the drive and 0x50 when
// it goes to it, and every 0x40 row moves 0 bytes.
TEST(CommandBlocks, EveryOperation) {
    // Multi-byte fields are big-endian: read (10) puts LBA 0x01020304 in bytes 2 to 5 and 0x0506
    // blocks in bytes 7 and 8, set cd speed writes 4x as 4 * 177 = 708 = 0x02C4, and mode sense
    // with 512 bytes writes 0x02 0x00. Read toc's true sets byte 1 to 0x02, and mode sense's true
    // ORs 0x80 into the page, so 0x2A becomes 0xAA. A read or write's dataLength is its own
    // argument, separate from the block count.
    const CdbCase cases[] = {
        {"test unit ready", CdbTestUnitReady(100), {0x00, 0, 0, 0, 0, 0}, 0x40, 0, 100},
        {"rezero", CdbRezeroUnit(), {0x01, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"request sense", CdbRequestSense(40), {0x03, 0, 0, 0, 40, 0}, 0x48, 40, 10000},
        {"format unit", CdbFormatUnit(0x11), {0x04, 0x11, 0, 0, 0, 0}, 0x50, 16, 10000},
        {"inquiry", CdbInquiry(), {0x12, 0, 0, 0, 0x80, 0}, 0x48, 128, 10000},
        {"eject", CdbStartStopUnit(true), {0x1B, 0, 0, 0, 0x02, 0}, 0x40, 0, 20000},
        {"load", CdbStartStopUnit(false), {0x1B, 0, 0, 0, 0x03, 0}, 0x40, 0, 20000},
        {"prevent", CdbPreventAllowRemoval(false), {0x1E, 0, 0, 0, 0x01, 0}, 0x40, 0, 10000},
        {"allow", CdbPreventAllowRemoval(true), {0x1E, 0, 0, 0, 0x00, 0}, 0x40, 0, 10000},
        {"read format capacities",
         CdbReadFormatCapacities(),
         {0x23, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0},
         0x48,
         248,
         10000},
        {"read capacity", CdbReadCapacity(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x48, 8, 10000},
        {"read (10)",
         CdbRead10(0x01020304, 0x0506, 0x1000),
         {0x28, 0, 1, 2, 3, 4, 0, 5, 6, 0},
         0x48,
         0x1000,
         10000},
        {"write (10)",
         CdbWrite10(0xA0B0C0D0, 27, 0x50, 27 * 2048),
         {0x2A, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 27, 0},
         0x50,
         27 * 2048,
         120000},
        {"synchronize cache",
         CdbSynchronizeCache(900000, true),
         {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         900000},
        {"read toc",
         CdbReadTOC(4, 0x40, true, 3, 26),
         {0x43, 0x02, 4, 0, 0, 0, 3, 0, 26, 0x40},
         0x48,
         26,
         10000},
        {"read toc, lba",
         CdbReadTOC(0, 0, false, 0, 114),
         {0x43, 0, 0, 0, 0, 0, 0, 0, 114, 0},
         0x48,
         114,
         10000},
        {"get configuration",
         CdbGetConfiguration(2, 0x2F, 114),
         {0x46, 2, 0, 0x2F, 0, 0, 0, 0, 114, 0},
         0x48,
         114,
         30000},
        {"read disc information",
         CdbReadDiscInformation(56),
         {0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0},
         0x48,
         56,
         10000},
        {"read track information",
         CdbReadTrackInformation(0xFF),
         {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 0x26, 0},
         0x48,
         38,
         60000},
        {"reserve track",
         CdbReserveTrack(0x00012345),
         {0x53, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0},
         0x48,
         8,
         10000},
        {"send opc", CdbSendOPCInformation(), {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0, 150000},
        {"mode select", CdbModeSelect10(60), {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, 0x50, 60, 10000},
        {"mode sense defaults",
         CdbModeSense10(0x2A, true, 128),
         {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 128, 0},
         0x48,
         128,
         20000},
        {"mode sense",
         CdbModeSense10(0x05, false, 512),
         {0x5A, 0, 0x05, 0, 0, 0, 0, 2, 0, 0},
         0x48,
         512,
         20000},
        {"close track",
         CdbCloseTrackSession(true, true, false),
         {0x5B, 1, 1, 0, 0, 0xFF, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"close track 258 by number",
         CdbCloseTrack(258, false),
         {0x5B, 0, 1, 0, 1, 2, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"close session",
         CdbCloseTrackSession(false, false, false),
         {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"finalize",
         CdbCloseTrackSession(false, true, true),
         {0x5B, 1, 5, 0, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         180000},
        {"read buffer capacity",
         CdbReadBufferCapacity(),
         {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0},
         0x48,
         32,
         10000},
        {"send cue sheet",
         CdbSendCueSheet(0x0130),
         {0x5D, 0, 0, 0, 0, 0, 0, 0x01, 0x30, 0},
         0x50,
         0x130,
         30000},
        {"quick blank", CdbBlank(1), {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0, 4800000},
        {"full blank", CdbBlank(0), {0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0, 4800000},
        {"set streaming", CdbSetStreaming(28), {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 0x50, 28, 10000},
        {"set cd speed max/4x",
         CdbSetCDSpeed(0, 4),
         {0xBB, 0, 0xFF, 0xFF, 0x02, 0xC4, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         10000},
        {"set cd speed 40x/16x",
         CdbSetCDSpeed(40, 16),
         {0xBB, 0, 0x1B, 0xA8, 0x0B, 0x10, 0, 0, 0, 0, 0, 0},
         0x40,
         0,
         10000},
        {"send dvd structure",
         CdbSendDVDStructure(0x0F, 22),
         {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0},
         0x50,
         22,
         10000},
    };
    // SCOPED_TRACE names the failing row; the length check is an ASSERT because the byte
    // comparison and the zero tail depend on it.
    for (const CdbCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.cdb.length, c.bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(c.cdb.bytes, c.cdb.bytes + c.cdb.length), c.bytes);
        // Bytes from the command's length up to 16 must stay zero, so a 6-byte command leaves
        // bytes 6 to 15 clear.
        for (int i = c.cdb.length; i < 16; ++i)
            EXPECT_EQ(c.cdb.bytes[i], 0) << i;
        EXPECT_EQ(c.cdb.flags, c.flags);
        EXPECT_EQ(c.cdb.dataLength, c.dataLength);
        EXPECT_EQ(c.cdb.timeoutMs, c.timeoutMs);
    }
}

// The speed word is 177 per unit of speed, and both 0 and anything past 65535 give 0xFFFF: 370 *
// 177 = 65490 fits, while 371 * 177 = 65667 does not.
TEST(CommandBlocks, SpeedWordsSaturate) {
    EXPECT_EQ(SpeedWord(0), 0xFFFF);
    EXPECT_EQ(SpeedWord(1), 177);
    EXPECT_EQ(SpeedWord(370), 65490);
    EXPECT_EQ(SpeedWord(371), 0xFFFF);
}
