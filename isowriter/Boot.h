#pragma once
// The El Torito boot entry an image file gets: which disc a BIOS emulates for it, or none, and
// how much of it the BIOS loads.

#include <cstdint>
#include <string>

namespace vemor {

// How the boot image is presented to the BIOS.
enum class TBootEmulation {
    Auto,        // a floppy by its size, else a hard disk by its partition table
    NoEmulation, // the image is loaded as it is and run; what today's CD boot loaders use
};

// Boot media types of the default entry.
constexpr std::uint8_t BootMediaNoEmulation = 0, BootMediaFloppy12 = 1, BootMediaFloppy144 = 2,
                       BootMediaFloppy288 = 3, BootMediaHardDisk = 4;

// Sectors of 512 bytes a no-emulation entry loads when the caller names no count: 2048 bytes, one
// CD sector, the count boot loaders expect.
constexpr std::uint16_t DefaultBootLoadSectors = 4;

struct TBootEntry {
    std::uint8_t MediaType = BootMediaHardDisk;
    std::uint8_t SystemType = 0;   // a hard disk's partition type, from its MBR
    std::uint16_t SectorCount = 1; // 512-byte sectors the BIOS loads
    std::string Error;             // why the image cannot boot; empty when it can
};

// Reads the image file and decides its entry. `loadSectors` (no emulation only) is the count of
// 512-byte sectors to load, 0 for DefaultBootLoadSectors (never more than the image holds).
TBootEntry ExamineBootImage(const std::string& path, TBootEmulation emulation, std::uint16_t loadSectors);

} // namespace vemor
