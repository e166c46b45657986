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
    mtDVDPlusRDL = 14,
    mtDVDRDL = 15, // sequential recording
    mtBDR = 16,    // sequential recording
    mtBDRE = 17,
};

constexpr int MediaCodeCount = 18;

// "UNKNOWN" for codes outside the table.
const char* MediaName(int code);
// Codes 4 and above are DVD media (BD counts with them: 2048-byte blocks, no CD sessions).
constexpr bool IsDVDMedia(int code) {
    return code >= mtDVDROM;
}

constexpr bool IsBDMedia(int code) {
    return code == mtBDR || code == mtBDRE;
}

// Media written in place rather than in sessions: DVD+RW, DVD-RAM, BD-RE and a DVD-RW in
// restricted overwrite mode. A later session grows the file system on them instead of adding a session.
// Both DVD-RW profiles share media code 7, so the current profile (GET CONFIGURATION) decides.
constexpr std::uint16_t ProfileDVDRWRestrictedOverwrite = 0x0013;
constexpr bool IsOverwritableMedia(int code, std::uint16_t profile) {
    return code == mtDVDPlusRW || code == mtDVDRAM || code == mtBDRE ||
           ((code == mtDVDRW || code == mtDVDRWSequential) && profile == ProfileDVDRWRestrictedOverwrite);
}
// Media whose drives can simulate a write with the laser off: CD-R/RW and DVD-R/RW (DVD-R DL too)
// written in sequence. DVD+R (DL), DVD+RW, DVD-RAM, BD and a restricted-overwrite DVD-RW have no
// simulation.
constexpr bool HasTestWrite(int code, std::uint16_t profile) {
    return code == mtCDR || code == mtCDRW || code == mtDVDR || code == mtDVDRDL ||
           ((code == mtDVDRW || code == mtDVDRWSequential) && profile != ProfileDVDRWRestrictedOverwrite);
}

// DVD+R, DVD+R DL and BD-R: sessions closed with the drive's close functions (track, then session
// or the disc); page 05h plays no part on them.
constexpr bool IsPlusRMedia(int code) {
    return code == mtDVDPlusR || code == mtDVDPlusRDL || code == mtBDR;
}

// The media code of the inserted disc, as last read by the drive layer; one burn at a time.
extern std::atomic<int> CurrentMediaType;

} // namespace vemor
