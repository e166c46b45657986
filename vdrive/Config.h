#pragma once
// Configuration of the virtual recorders.
//
// Folder: $VEMOR_VDRIVE_DIR, or $XDG_DATA_HOME/Vemor/VirtualRecorder (XDG_DATA_HOME defaults to
// ~/.local/share). Each drive keeps its disc in the sub-folder named after it (see Medium.h).
//
// drives.json in that folder lists the drives, in order; the first answers get-disk-information
// as V:, the next as W:, and so on up to Z:. Drive i is host adapter i / 8, target i % 8, LUN 0.
// Every key but "name" may be left out:
//   {
//     "drives": [
//       {
//         "name": "vdrive0",                  folder name and the name vemor-vdisc uses
//         "vendor": "VEMOR", "product": "VIRTUAL RECORDER", "revision": "1.00",   INQUIRY texts
//         "blank_minimal_ms": 3000,           how long BLANK keeps the drive busy (minimal, full)
//         "blank_full_ms": 12000,
//         "format_ms": 6000,                  how long FORMAT UNIT keeps it busy
//         "certify_ms": 180000,               how long a DVD-RAM format with certification takes
//         "immed_busy_ms": 1000,              how long the drive stays busy (2/04/07) after a
//                                             SYNCHRONIZE CACHE or CLOSE TRACK/SESSION with Immed
//         "buffer_kbs": 0,                    kB/s at which the write buffer drains onto the disc
//                                             (0: the write speed in use); a WRITE that does not
//                                             fit the buffer gets 2/04/08 (LONG WRITE IN PROGRESS)
//         "cd_text": true,                    writes CD-TEXT in session at once; false: a drive
//                                             without it (its CD Mastering feature clears the R-W
//                                             bit and a cue sheet asking for CD-TEXT is refused)
//         "faults": {                         switches for tests, see VirtualDrive::Faults
//           "busy": 0,                        answer BUSY to the next N commands
//           "not_ready": 0,                   answer NOT READY (04h/01h) to the next N commands
//           "fail_write": {"lba": 1000, "sense": [3, 12, 0]},   a WRITE covering that LBA fails
//           "busy_write": {"lba": 1000, "count": 20},  a WRITE covering that LBA and the commands
//                                             after it answer BUSY, `count` commands in all
//           "refuse_cue_sheet": false,        SEND CUE SHEET answers INVALID FIELD IN PARAMETER LIST
//           "write_speed": 0,                 kB/s; writes take as long as at that speed (0: no delay)
//           "remove_medium_after": 0,         the medium disappears after N more commands
//           "corrupt_lba": 1000               a WRITE covering that LBA reports success but stores
//                                             that block with every byte inverted
//           "buffer_full_writes": 0,          each of the next N WRITEs is first answered 2/04/08
//           "hold_write": {"lba": 1000, "release": "/path"}   a WRITE covering that LBA waits
//                                             until the file "release" exists; the drive creates
//                                             "<release>.held" when it starts waiting
//           "hold_read": {"lba": 1000, "release": "/path"}    the same for a READ covering that
//                                             LBA (one release file serves both)
//         }
//       }
//     ]
//   }
// Without drives.json there is one drive, "vdrive0"; when its folder does not exist yet it is
// created with a blank 80-minute CD-R. A drive listed in drives.json whose folder is missing or
// damaged has no medium.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vemor::vdrive {

struct FaultConfig {
    int busy = 0;
    int notReady = 0;
    std::optional<std::int32_t> failWriteLba;
    std::uint8_t failKey = 3, failAsc = 0x0C, failAscq = 0;
    std::optional<std::int32_t> busyWriteLba;
    int busyWriteCount = 0;
    bool refuseCueSheet = false;
    std::uint32_t writeSpeedKBs = 0;
    int removeMediumAfter = 0;
    std::optional<std::int32_t> corruptLba;
    int bufferFullWrites = 0;
    std::optional<std::int32_t> holdWriteLba;
    std::optional<std::int32_t> holdReadLba;
    std::string holdReleaseFile; // empty: released through VirtualDrive::ReleaseHold only
};

struct DriveConfig {
    std::string name = "vdrive0";
    std::string vendor = "VEMOR";
    std::string product = "VIRTUAL RECORDER";
    std::string revision = "1.00";
    std::uint32_t blankMinimalMs = 3000;
    std::uint32_t blankFullMs = 12000;
    std::uint32_t formatMs = 6000;
    std::uint32_t certifyMs = 180000;
    std::uint32_t immedBusyMs = 1000;
    std::uint32_t bufferKBs = 0;
    bool cdText = true;
    FaultConfig faults;
};

struct VDriveConfig {
    std::filesystem::path folder;
    std::vector<DriveConfig> drives;
    bool fromFile = false; // false: the built-in single drive
    std::string error;     // why drives.json could not be used (then no drives)
};

// The folder from the environment, as described above.
std::filesystem::path ConfigFolder();
// Reads drives.json of `folder`.
VDriveConfig LoadConfig(const std::filesystem::path& folder);
// Writes `drives` as drives.json of `folder`.
bool SaveConfig(const std::filesystem::path& folder, const std::vector<DriveConfig>& drives,
                std::string& error);

} // namespace vemor::vdrive
