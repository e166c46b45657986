#pragma once
// Reading the POSIX attributes an earlier session's primary tree carries in its System Use
// fields: whether the session uses them at all (the indicator and identification on the root's
// "." record), and what each record's entries say (name, mode, owner, times, link target). The
// entries come from the disc, that is from outside: every length is checked, every continuation
// area is bounded by its sector, the disc and a count, and a chain of areas that loops ends.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace vemor {

// Reads one 2048-byte sector of the disc; false when it cannot be read.
using TSectorRead = std::function<bool(std::uint32_t lba, std::uint8_t* buf)>;

// Where the entries' continuation areas may lie: before `End` (when the disc says where it
// ends), and in no more than `MaxAreas` areas per record.
struct TContinuationBounds {
    std::optional<std::uint32_t> End;
    static constexpr int MaxAreas = 32;
};

// How a session's primary tree uses the System Use fields.
struct TSuspUse {
    bool RockRidge = false; // the entries of the extension are there to be read
    std::uint8_t Skip = 0;  // bytes every record's System Use field starts with before its entries
    std::string Damage;     // why the root's entries could not be read ("" when they could)
};

// From the System Use field of the root directory's "." record.
TSuspUse DetectRockRidge(const std::uint8_t* su, std::size_t len, const TSectorRead& read,
                         const TContinuationBounds& bounds);

// What one record's entries say; a field is set only when an entry gave it.
struct TRREntry {
    std::optional<std::string> Name; // the full name, bytes as recorded
    std::optional<std::uint32_t> Mode, Links, Uid, Gid;
    std::optional<std::time_t> Modified, Accessed, Changed;
    std::optional<std::string> LinkTarget;  // a symbolic link's target, components joined by "/"
    bool Relocated = false;                 // a folder that stands elsewhere in the tree as well
    std::optional<std::uint32_t> ChildLink; // a placeholder for the folder at this sector
    std::string Damage;                     // why the entries cannot be trusted ("" when they can)
};

// The longest name and link target the entries may give, in bytes (as the system's NAME_MAX and
// PATH_MAX less its terminator).
constexpr std::size_t MaxRRName = 255;
constexpr std::size_t MaxRRLinkTarget = 4095;

// Reads the entries of one record's System Use field, `skip` bytes in.
TRREntry ReadRockRidge(const std::uint8_t* su, std::size_t len, std::uint8_t skip, const TSectorRead& read,
                       const TContinuationBounds& bounds);

} // namespace vemor
