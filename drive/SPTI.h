#pragma once
// The built-in ASPI layer ("ZQASPI32"): the two ASPI entry points answered on the kernel's SCSI
// pass-through (SG_IO on /dev/srN). Process-wide, like any ASPI layer.

#include "drive/PassThrough.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace vemor {

constexpr std::uint8_t NoAddressLunMarker = 0xFA;
constexpr int DriveLetterCount = 27; // indexed by drive-letter number, 0 = A:

struct TSPTIDrive {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint8_t letter = 0; // drive-letter number of this record
    bool present = false;
    int handle = -1;
    std::uint8_t inquiry[40] = {};
};

struct TSPTIDriveTable {
    std::uint8_t adapterCount = 0;
    TSPTIDrive drives[DriveLetterCount];
};

// Read after each command: while true the drive's node is closed again, while false it stays
// open between commands (an erase clears it while it polls).
extern std::atomic<bool> CloseHandleAfterCommand;

const TSPTIDriveTable& SPTIDrives();
// Builds the drive table once; the number of drives found, 0 when it was already built.
std::uint8_t SPTIScanDrives();
// Closes every open node, clears the table and allows a new scan.
void SPTICloseDrives();
// The adapter, target and LUN the emulation gives the drive of that drive-letter number; nothing
// when the scan found none there.
std::optional<TScsiAddress> SPTIAddressOfLetter(int letterNumber);
// The drive-letter number of the present drive with that address (C: to Z:), or 0.
std::uint8_t SPTIFindDrive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);

extern "C" {
std::uint32_t SPTISendASPI32Command(void* srb);
std::uint32_t SPTIGetASPI32SupportInfo();
}

} // namespace vemor
