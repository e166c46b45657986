// Failed request blocks to LastError texts.

#include "drive/Sense.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

using namespace vemor;

namespace {

// One case per row: the three status bytes of the request block, the sense bytes that Request
// places, the expected text, and whether busy should be reported.
struct SenseCase {
    const char* name;
    std::uint8_t status, haStat, targStat;
    std::uint8_t response, key, additionalLength, asc, ascq;
    const char* expected;
    bool busy;
};

// Sets only the sense bytes these cases vary: response code at 0, key at 2, additional length at
// 7, ASC and ASCQ at 12 and 13. Everything else stays zero.
SRB_ExecSCSICmd Request(const SenseCase& c) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Status = c.status;
    srb.SRB_HaStat = c.haStat;
    srb.SRB_TargStat = c.targStat;
    srb.SenseArea[0] = c.response;
    srb.SenseArea[2] = c.key;
    srb.SenseArea[7] = c.additionalLength;
    srb.SenseArea[12] = c.asc;
    srb.SenseArea[13] = c.ascq;
    return srb;
}

} // namespace

// Statuses 0 and 1 give empty text. Sense is read whenever a response code is set, even with
// target status 0 (the reserved key row), and without one a failed call gives empty text. The
// detail is appended only when the additional length is non-zero. A pair missing from the table is
// written in decimal, so 0x64,0x02 gives 100,2. Descriptor format 0x72 keeps the detail but names
// its key UNKNOWN. Target busy wins over any sense.
TEST(BuildErrorText, StatusSenseKeyAndDetail) {
    const SenseCase cases[] = {
        {"completed", 1, 0, 0, 0x70, 5, 10, 0x21, 0x02, "", false},
        {"pending", 0, 0, 0, 0, 0, 0, 0, 0, "", false},
        {"aborted", 2, 0, 0, 0, 0, 0, 0, 0, "OPERATION ABORTED BY USER", false},
        {"abort failed", 3, 0, 0, 0, 0, 0, 0, 0, "OPERATION ABORTED BY USER", false},
        {"target busy", 4, 0, 0x08, 0, 0, 0, 0, 0, "TARGET BUSY", true},
        {"reservation conflict", 4, 0, 0x18, 0, 0, 0, 0, 0, "TARGET RESERVATION CONFLICT", false},
        {"queue full", 4, 0, 0x28, 0, 0, 0, 0, 0, "TARGET QUEUE FULL", false},
        {"odd target status", 4, 0, 0x30, 0, 0, 0, 0, 0, "UNKNOWN", false},
        {"command timeout", 4, 0x09, 0, 0, 0, 0, 0, 0, "COMMAND TIMEOUT", false},
        {"selection timeout", 4, 0x11, 0, 0, 0, 0, 0, 0, "SELECTION TIMEOUT", false},
        {"bus free", 4, 0x13, 0, 0, 0, 0, 0, 0, "UNEXPECTED BUS FREE", false},
        {"odd host status", 4, 0x14, 0, 0, 0, 0, 0, 0, "UNKNOWN", false},
        {"no device", 0x82, 0, 0, 0, 0, 0, 0, 0, "NO DEVICE", false},
        {"buffer too big", 0xE6, 0, 0, 0, 0, 0, 0, 0, "BUFFER TOO BIG", false},
        {"illegal mode has no text", 0xE2, 0, 0, 0, 0, 0, 0, 0, "UNKNOWN", false},
        {"failed call without sense", 4, 0, 0, 0, 0, 0, 0, 0, "", false},
        {"tray closed", 4, 0, 2, 0x70, 2, 10, 0x3A, 0x01, "NOT READY (MEDIUM NOT PRESENT - TRAY CLOSED)",
         false},
        {"no additional length", 4, 0, 2, 0x70, 2, 0, 0x3A, 0x01, "NOT READY", false},
        {"pair not in table", 4, 0, 2, 0x70, 5, 10, 0x64, 0x02, "ILLEGAL REQUEST (100,2)", false},
        {"write address", 4, 0, 2, 0x70, 5, 10, 0x21, 0x02, "ILLEGAL REQUEST (INVALID ADDRESS FOR WRITE)",
         false},
        {"long write", 4, 0, 2, 0xF1, 2, 10, 0x04, 0x08,
         "NOT READY (LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS)", false},
        {"descriptor format", 4, 0, 2, 0x72, 5, 10, 0x24, 0x00, "UNKNOWN (INVALID FIELD IN CDB)", false},
        {"descriptor format, no detail", 4, 0, 2, 0x72, 5, 0, 0x24, 0x00, "UNKNOWN", false},
        {"filemark", 4, 0, 2, 0x70, 0x80, 0, 0, 0, "FILEMARK", false},
        {"end of media", 4, 0, 2, 0x70, 0x40, 0, 0, 0, "END OF MEDIA", false},
        {"illegal length", 4, 0, 2, 0x70, 0x20, 0, 0, 0, "ILLEGAL LENGTH", false},
        {"key 0", 4, 0, 2, 0x70, 0x00, 0, 0, 0, "NO ADDITIONAL SENSE INFORMATION", false},
        {"key 9 keeps check condition", 4, 0, 2, 0x70, 0x09, 0, 0, 0, "CHECK CONDITION", false},
        {"key C keeps check condition", 4, 0, 2, 0x70, 0x0C, 0, 0, 0, "CHECK CONDITION", false},
        {"copy aborted", 4, 0, 2, 0x70, 0x0A, 0, 0, 0, "COPYABORTED", false},
        {"reserved key", 4, 0, 0, 0x70, 0x0F, 0, 0, 0, "RESERVED", false},
        {"deferred error", 4, 0, 2, 0x71, 3, 10, 0x11, 0x00, "MEDIUM ERROR (UNRECOVERED READ ERROR)", false},
        {"busy ignores sense", 4, 0, 0x08, 0x70, 2, 0, 0x04, 0x00, "TARGET BUSY", true},
    };
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each row so that a true left by the previous row cannot pass.
        bool busy = false;
        EXPECT_EQ(BuildErrorText(Request(c), busy), c.expected);
        EXPECT_EQ(busy, c.busy);
    }
}

// The rows hit the table's first and last groups. A missing pair returns nullptr, while
// SenseDetail writes it as decimal asc,ascq: 0x36,0x00 gives 54,0.
TEST(AdditionalSense, LooksUpBothEndsOfTheTableAndMisses) {
    const struct {
        std::uint8_t asc, ascq;
        const char* text;
    } rows[] = {
        {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
        {0x00, 0x17, "CLEANING REQUESTED"},
        {0x04, 0x08, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS"},
        {0x08, 0x03, "LOGICAL UNIT COMMUNICATION CRC ERROR (ULTRA-DMA/32)"},
        {0x30, 0x10, "MEDIUM NOT FORMATTED"},
        {0x3B, 0x0D, "MEDIUM DESTINATION ELEMENT FULL"},
        {0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
        {0x6F, 0x05, "DRIVE REGION MUST BE PERMANENT/REGION RESET COUNT ERROR"},
        {0x73, 0x06, "RMA/PMA IS ALMOST FULL"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SenseDetail(r.asc, r.ascq), r.text);
    EXPECT_EQ(AdditionalSenseText(0x3B, 0x00), nullptr);
    EXPECT_EQ(AdditionalSenseText(0x73, 0x07), nullptr);
    EXPECT_EQ(AdditionalSenseText(0xFF, 0xFF), nullptr);
    EXPECT_EQ(SenseDetail(0x36, 0x00), "54,0");
}

// Scans all 65536 pairs and expects 256 texts spread over 69 ASC values, so adding or removing a
// table entry changes these counts.
TEST(AdditionalSense, TableHoldsAllItsEntries) {
    int entries = 0;
    std::set<int> groups;
    for (int asc = 0; asc < 256; ++asc)
        for (int ascq = 0; ascq < 256; ++ascq)
            if (AdditionalSenseText(static_cast<std::uint8_t>(asc), static_cast<std::uint8_t>(ascq))) {
                ++entries;
                groups.insert(asc);
            }
    EXPECT_EQ(entries, 256);
    EXPECT_EQ(groups.size(), 69u);
}
