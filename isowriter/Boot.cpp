/*
 * Decides the El Torito boot entry for an image file by its size and its first sector. A missing,
 * non-regular or empty file fails at once. A no-emulation image gets a load count in 512-byte
 * sectors. Otherwise the exact size must match an emulated floppy, or the first sector must be a
 * partition table with a single used entry. Every failure is reported through Error, with the
 * other fields left at their defaults.
 */
#include "Boot.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace vemor {

namespace {

// The floppy sizes a BIOS emulates, with their media types.
struct FloppySize {
    std::int64_t bytes;
    std::uint8_t media;
};
// Only these exact byte sizes count as floppies; an image one byte off is not treated as a floppy.
constexpr FloppySize FloppySizes[] = {
    {1228800, BootMediaFloppy12}, {1474560, BootMediaFloppy144}, {2949120, BootMediaFloppy288}};

// The partition type of a master boot record with exactly one used entry, as El Torito asks of
// a hard-disk image; 0 when the sector is no such record.
std::uint8_t SinglePartitionType(const std::vector<unsigned char>& mbr) {
    // The sector must be fully read and must end in the 0x55, 0xAA signature.
    if (mbr.size() < 512 || mbr[510] != 0x55 || mbr[511] != 0xAA)
        return 0;
    std::uint8_t type = 0;
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char* entry = mbr.data() + 446 + 16 * i;
        if (entry[0] != 0 && entry[0] != 0x80)
            return 0; // not a partition table: boot code or a floppy's boot sector
        if (entry[4] != 0) {
            type = entry[4];
            ++used;
        }
    }
    // Two or more used entries, or none at all, give 0, which ExamineBootImage turns into an
    // error.
    return used == 1 ? type : 0;
}

} // namespace

TBootEntry ExamineBootImage(const std::string& path, TBootEmulation emulation, std::uint16_t loadSectors) {
    TBootEntry entry;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        entry.Error = "boot image " + path + " not found";
        return entry;
    }
    if (st.st_size == 0) {
        entry.Error = "boot image " + path + " is empty";
        return entry;
    }
    if (emulation == TBootEmulation::NoEmulation) {
        // The size is rounded up to whole 512-byte sectors, so a 3000-byte image holds (3000 +
        // 511) / 512 = 6.
        const std::int64_t whole = (st.st_size + 511) / 512;
        const std::int64_t wanted = loadSectors ? loadSectors : DefaultBootLoadSectors;
        // Only an explicit count is checked against the image. The default is instead capped by
        // std::min, so a 1000-byte image loads 2 sectors rather than failing.
        if (loadSectors > whole) {
            entry.Error = "boot image " + path + " holds " + std::to_string(whole) +
                          " sectors of 512 bytes, not " + std::to_string(loadSectors);
            return entry;
        }
        entry.MediaType = BootMediaNoEmulation;
        entry.SectorCount = static_cast<std::uint16_t>(std::min(wanted, whole));
        return entry;
    }
    for (const FloppySize& f : FloppySizes)
        if (st.st_size == f.bytes) {
            entry.MediaType = f.media;
            return entry;
        }
    std::vector<unsigned char> mbr(512);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(mbr.data()), 512);
    // The vector shrinks to the bytes actually read, so a file shorter than 512 bytes fails the
    // size check in SinglePartitionType.
    mbr.resize(static_cast<std::size_t>(in.gcount()));
    entry.SystemType = SinglePartitionType(mbr);
    if (entry.SystemType == 0) {
        entry.Error =
            "boot image " + path + " (" + std::to_string(st.st_size) +
            " bytes) is neither a floppy of 1.2, 1.44 or 2.88 MB, the only ones a BIOS emulates, nor a "
            "hard disk with one partition; use --boot-no-emulation for a boot loader";
        return entry;
    }
    entry.MediaType = BootMediaHardDisk;
    return entry;
}

} // namespace vemor
