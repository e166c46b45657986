#pragma once
// The media codes of the drive layer and their names.

#include <atomic>
#include <string>

namespace vemor {

enum TMediaCode : int {
    mtUnknown = 0,
    mtCDROM = 1,
    mtCDR = 2,
    mtCDRW = 3,
    mtDVDROM = 4,
    mtDVDR = 5,
    mtDVDRAM = 6,
    mtDVDRW = 7,
    mtDVDRWSequential = 8,
    mtDVDPlusRW = 9,
    mtDVDPlusR = 10,
    mtDDCDROM = 11,
    mtDDCDR = 12,
    mtDDCDRW = 13,
};

constexpr int MediaCodeCount = 14;

// "UNKNOWN" for codes outside the table.
const char* MediaName(int code);
// Codes 4 and above are DVD media.
constexpr bool IsDVDMedia(int code) { return code >= mtDVDROM; }

// The media code of the inserted disc, as last read by the drive layer; one burn at a time.
extern std::atomic<int> CurrentMediaType;

} // namespace vemor
