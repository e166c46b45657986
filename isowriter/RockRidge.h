#pragma once
// The POSIX attributes of the primary tree: System Use entries after each directory record's
// identifier that give Linux readers the full name, the mode, the owner and the times of every
// entry, with continuation areas for what a record cannot hold.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace vemor {

// What the compilation's symbolic links become on a data disc.
enum class TLinkMode : std::uint8_t { Follow, Store };

// What one entry's records say about it.
struct TRRAttr {
    std::uint32_t Mode = 0; // file type and permission bits, as st_mode
    std::uint32_t Links = 1;
    std::uint32_t Uid = 0, Gid = 0;
    std::uint32_t Serial = 0;
    std::time_t Modified = 0, Accessed = 0, Changed = 0;
    std::string LinkTarget; // a symbolic link's target, written as SL entries ("" for none)
};

// How the owners and modes of the sources go onto the disc: by default owner and group 0 and
// everything readable by everyone, folders and executables searchable; kept exactly for backups.
TRRAttr RRAttrFromStat(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid, std::time_t modified,
                       std::time_t accessed, std::time_t changed, bool keepOwners);
// An entry that has no source to look at (a folder made in the image, an entry of an earlier session).
TRRAttr RRAttrDefault(bool directory, std::time_t when);

// The entries of one directory record: those the record holds and, when they do not fit, those
// of its continuation area. `ContinuationEntry` is where in `InRecord` the pointer to that area
// starts; PlaceContinuation fills it in once the area has its place.
struct TSystemUse {
    std::vector<std::uint8_t> InRecord;
    std::vector<std::uint8_t> Continuation;
    std::size_t ContinuationEntry = 0;
    // Where in `InRecord` a CL or PL entry starts (0: none); PlaceLink fills in its sector.
    std::size_t LinkEntry = 0;
    // Further continuation areas, when one sector cannot hold the rest (a long link target): each
    // is pointed at by the CE entry that ends the area before it (PlaceAreas fills them in).
    std::vector<std::vector<std::uint8_t>> MoreAreas;
};

// Where the extension's entries begin: the first record of the root directory carries the
// indicator that they are in use and the identification of the extension.
// A folder deeper than ISO 9660's levels stands in the relocation folder of the primary tree: its
// record there is Relocated (RE), its ".." a ParentDotDot (PL, the parent it belongs in) and its
// parent keeps a Placeholder record (CL, the folder's sector) under its name. The relocation
// folder's own record is Relocated too: readers that follow the entries do not show it.
enum class TRRRecord { Named, Dot, RootDot, DotDot, Placeholder, Relocated, ParentDotDot };

// The entries of a record whose fixed part and identifier take `baseLength` bytes (even), so that
// the whole record stays within 255 bytes. `name` is the entry's own name (up to 255 bytes; none
// for "." and ".."); `linkTarget` what a symbolic link points to (none for other entries).
TSystemUse RecordSystemUse(const TRRAttr& attr, const std::string& name, TRRRecord kind,
                           std::size_t baseLength, const std::string& linkTarget = {});

// The bytes of the SL entries that carry `target`: its components ("/" at the start, ".", "..",
// names), a name longer than an entry holds continued in the next one.
std::vector<std::uint8_t> SymbolicLinkEntries(const std::string& target);
std::size_t SymbolicLinkBytes(const std::string& target);
// The longest link target stored (the system's PATH_MAX less its terminator): its SL entries go
// on over as many chained continuation areas as they need.
constexpr std::size_t MaxLinkTargetBytes = 4095;

// Whether a link's target is short enough to be stored.
bool LinkTargetFits(const std::string& target);

// Fills in the sector of the CL or PL entry of `su`.
void PlaceLink(TSystemUse& su, std::uint32_t sector);

// Fills in the continuation pointer of `su`: its area at `offset` bytes into sector `sector`.
void PlaceContinuation(TSystemUse& su, std::uint32_t sector, std::uint32_t offset);

class TContinuationAreas;
// Places the continuation areas of `su` (the first, then MoreAreas) with `areas`, whose sectors
// count from `firstSector`, and fills in the pointers to them; returns their places in that order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> PlaceAreas(TSystemUse& su, TContinuationAreas& areas,
                                                                std::uint32_t firstSector);

// Hands out the places of continuation areas, each inside one sector, in the order asked for.
class TContinuationAreas {
public:
    struct Place {
        std::uint32_t Sector; // counted from the first sector of the areas
        std::uint32_t Offset;
    };
    Place Take(std::size_t length);
    std::uint32_t Sectors() const { return used_ == 0 && sector_ == 0 ? 0 : sector_ + 1; }

private:
    std::uint32_t sector_ = 0;
    std::size_t used_ = 0;
};

} // namespace vemor
