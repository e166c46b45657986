#pragma once
// The disc in a virtual recorder: what kind it is, its sessions and tracks, and the file that
// holds its sectors. A disc lives in one folder:
//   medium.json   the kind, capacity, sessions and tracks (rewritten on every change, and now
//                 and then while a track is written, so that a killed burn leaves it open)
//   sectors.dat   the recorded sectors, sparse; sector LBA sits at (LBA + Base()) * Stride()
//   tray-open     present while the drive's tray is open
// A folder without medium.json holds no disc.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vemor::vdrive {

enum class MediumKind {
    CDR,
    CDRW,
    CDROM,
    DVDR,
    DVDRW,
    DVDPlusR,
    DVDPlusRW,
    DVDRAM,
    DVDROM,
    DVDPlusRDL,
    DVDRDL,
    BDR,
    BDRE
};

struct MediumKindInfo {
    MediumKind kind;
    const char* toolName; // "cd-r", as vemor-vdisc spells it
    const char* name;     // "CD-R", the usual name
    bool dvd;             // 2048-byte blocks: DVD and BD
    bool bd;
    bool rom;
    bool erasable;
    std::int32_t defaultCapacity; // blocks
};

const MediumKindInfo& InfoOf(MediumKind kind);
std::optional<MediumKind> KindFromToolName(const std::string& toolName);

// Blocks of a BD-R or BD-RE by its size in GB (25, 50 or 100) without spare areas; 0 for other sizes.
std::int32_t BdCapacity(int gigabytes);
// Blocks a BD gives to spare areas when formatted with the default sizes, and the least and most a
// BD-RE format allows (in 32-block clusters on a 25 GB disc: 12288, 4096 and 20480; twice these on
// 50 GB, four times on 100 GB).
std::int32_t BdDefaultSpares(std::int32_t capacity);
std::int32_t BdMinimumSpares(std::int32_t capacity);
std::int32_t BdMaximumSpares(std::int32_t capacity);

// Blocks of a CD-R/RW: the ATIP's last possible lead-out start, as an LBA.
constexpr std::int32_t Cd80Capacity = 359849; // 79:59:74
constexpr std::int32_t Cd74Capacity = 332850; // 74:00:00

struct TrackRec {
    int number = 0;
    int session = 0;
    std::int32_t start = 0;    // first block of index 1
    std::int32_t pregap = 0;   // blocks of index 0 just before start
    std::int32_t recorded = 0; // blocks written from start on
    std::int32_t reserved = 0; // reserved length; 0 when the track grows as it is written
    bool audio = false;
    int dataMode = 1;         // 1 or 2 for data tracks
    int blockSize = 2048;     // bytes per block as the host sent them
    std::uint8_t control = 4; // Q-channel control nibble: 4 data, 0 audio, 2 copy permitted
    bool closed = false;

    std::int32_t Length() const { return closed || reserved == 0 ? recorded : reserved; }
    std::int32_t End() const { return start + Length(); }
};

struct SessionRec {
    int number = 0;
    bool closed = false;
    std::int32_t leadOut = 0; // LBA of the lead-out once the session is closed
    std::uint8_t format = 0;  // CD session format: 00h CD-DA or CD-ROM, 10h CD-I, 20h CD-ROM XA
};

class Medium {
public:
    MediumKind kind = MediumKind::CDR;
    std::int32_t capacity = 0;
    bool finalized = false;
    bool formatted = false;           // DVD+RW, DVD-RAM and BD-RE formatted; DVD-RW in restricted
                                      // overwrite; BD-R with spare areas
    std::int32_t spares = 0;          // BD: blocks of the spare areas a format set aside
    bool pseudoOverwrite = false;     // BD-R formatted for pseudo-overwrite (SRM+POW)
    bool minimalBlank = false;        // DVD-RW blanked minimally: no incremental writing until a full blank
    std::int32_t layerZero = 0;       // DVD+R DL: layer 0 capacity the host fixed (0: half the disc)
    std::int32_t randomExtent = 0;    // random-access media: highest written block + 1
    std::string timeStamp;            // DVD-R time stamp, "yyyymmddhhnnss"
    std::vector<std::uint8_t> cdText; // CD-TEXT packs of the lead-in, 18 bytes each, as written
    std::vector<SessionRec> sessions;
    std::vector<TrackRec> tracks;

    const MediumKindInfo& Info() const { return InfoOf(kind); }
    bool IsCD() const { return !Info().dvd; }
    bool IsBD() const { return Info().bd; }
    // DVD-R, DVD-R DL and DVD-RW in sequential recording: RZones, borders, page 05h.
    bool IsDvdMinusSequential() const;
    // DVD+R, DVD+R DL and BD-R: sessions closed by the drive's own close functions; page 05h
    // plays no part.
    bool IsPlusSequential() const;
    // Blocks of layer 0 on a double-layer DVD.
    std::int32_t LayerZeroCapacity() const;
    // DVD+RW, DVD-RAM and DVD-RW in restricted overwrite: written anywhere, any number of times.
    bool IsRandomAccess() const;
    bool IsBlank() const { return tracks.empty() && randomExtent == 0; }
    int Stride() const;
    std::int32_t Base() const;
    std::uint16_t Profile() const;
    const TrackRec* LastTrack() const { return tracks.empty() ? nullptr : &tracks.back(); }
    TrackRec* OpenTrack();
    SessionRec* OpenSession();
    int ClosedSessions() const;

    // A fresh blank disc (or a pressed one, for the ROM kinds).
    static Medium Blank(MediumKind kind, std::int32_t capacity);
};

// The disc folder: medium.json plus sectors.dat.
class DiscStore {
public:
    explicit DiscStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path MediumFile() const { return folder_ / "medium.json"; }
    std::filesystem::path SectorFile() const { return folder_ / "sectors.dat"; }
    std::filesystem::path TrayFile() const { return folder_ / "tray-open"; }

    // The tray stays as the last program run left it, like the disc.
    bool TrayOpen() const;
    void SetTrayOpen(bool open) const;

    // No medium.json: an empty optional and an empty error. A damaged one: an empty optional
    // and the reason in `error`.
    std::optional<Medium> Load(std::string& error) const;
    // Writes medium.json through a temporary file that is checked and flushed before it replaces
    // the old one, so that a crash, a full file system or a folder that cannot be written leaves
    // the old state in place; false with the reason in `error` when the new state was not kept.
    bool Save(const Medium& medium, std::string& error) const;
    // Flushes the recorded sectors to the disk, so that a description that counts them never
    // outlives them.
    bool SyncSectors(std::string& error) const;
    // Removes the disc from the folder.
    void Remove() const;
    // Pressed discs: the image becomes the sector file as it stands.
    bool ImportImage(const std::filesystem::path& image, std::string& error) const;
    // Removes every recorded sector.
    void Wipe() const;

    // Writes `bytes` as they are from the slot of `lba` on.
    bool WriteSectors(const Medium& m, std::int32_t lba, const std::uint8_t* data, std::size_t bytes) const;
    // Writes `count` blocks of `size` bytes each, packed in `data`, each at the start of its own
    // slot from `lba` on, with one write call for them all.
    bool WriteSlots(const Medium& m, std::int32_t lba, std::int32_t count, std::size_t size,
                    const std::uint8_t* data) const;
    // Reads `count` blocks from `lba` on: `size` bytes at `offset` inside each slot, packed one
    // after the other into `out`; holes read as zeros.
    bool ReadSlots(const Medium& m, std::int32_t lba, std::int32_t count, std::size_t offset,
                   std::size_t size, std::uint8_t* out) const;

private:
    std::filesystem::path folder_;
};

} // namespace vemor::vdrive
