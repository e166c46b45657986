#pragma once
// The media codes of the drive layer and their names.

#include <atomic>
#include <cstdint>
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
constexpr bool IsDVDMedia(int code) {
    return code >= mtDVDROM;
}

// Media written in place rather than in sessions: DVD+RW, DVD-RAM and a DVD-RW in restricted
// overwrite mode. A later session grows the file system on them instead of adding a session.
// Both DVD-RW profiles share media code 7, so the current profile (GET CONFIGURATION) decides.
constexpr std::uint16_t ProfileDVDRWRestrictedOverwrite = 0x0013;
constexpr bool IsOverwritableMedia(int code, std::uint16_t profile) {
    return code == mtDVDPlusRW || code == mtDVDRAM ||
           ((code == mtDVDRW || code == mtDVDRWSequential) && profile == ProfileDVDRWRestrictedOverwrite);
}
// Media whose drives can simulate a write with the laser off: CD-R/RW and DVD-R/RW written in
// sequence. DVD+R, DVD+RW, DVD-RAM and a restricted-overwrite DVD-RW have no simulation.
constexpr bool HasTestWrite(int code, std::uint16_t profile) {
    return code == mtCDR || code == mtCDRW || code == mtDVDR ||
           ((code == mtDVDRW || code == mtDVDRWSequential) && profile != ProfileDVDRWRestrictedOverwrite);
}

// The media code of the inserted disc, as last read by the drive layer; one burn at a time.
extern std::atomic<int> CurrentMediaType;

} // namespace vemor
