// One burn per drive across programs. Two burns on one drive interleave their commands: the first
// reports success while the disc holds a mixture of both. A burn therefore claims its drive first:
// the pass-through emulation opens the drive's node exclusively (refused while another program
// holds it so, or has the disc mounted), and every layer locks the medium with PREVENT MEDIUM
// REMOVAL, which the virtual recorder grants to one program at a time.
//
// A claim that cannot be made for certain is no claim: a node that cannot be opened, or a lock the
// drive refuses for any reason but not knowing the command, fails the claim, since going on
// without it would let a second program write into the burn.

#include "drive/ASPI.h"
#include "drive/DrvLib.h"
#include "drive/PassThrough.h"

#include <cerrno>
#include <cstring>

namespace vemor {

namespace {
constexpr std::uint8_t KeyNotReady = 0x02;
constexpr std::uint8_t KeyIllegalRequest = 0x05;
constexpr std::uint8_t AscNotReady = 0x04;
constexpr std::uint8_t AscqOperationInProgress = 0x07;
constexpr std::uint8_t AscInvalidCommand = 0x20;
constexpr std::uint8_t AscInvalidField = 0x24;

constexpr const char* DriveInUse = "THE DRIVE IS IN USE BY ANOTHER PROGRAM (ANOTHER BURN IS RUNNING ON IT)";
constexpr const char* NotClaimed = "THE DRIVE COULD NOT BE CLAIMED FOR THIS PROGRAM ALONE";
} // namespace

bool TSCSIDevice::ClaimDrive() {
    ReleaseDrive();
    if (ActiveLayerName() == SPTILayerName) {
        const char letter = GetDriveLetter();
        const auto path = letter ? DevicePathOfLetter(letter - 'A') : std::nullopt;
        if (!path) {
            LastError = std::string(NotClaimed) + ": its device node is unknown";
            return false;
        }
        claimFd_ = PassThroughOs().OpenExclusive(*path);
        if (claimFd_ < 0) {
            const int error = errno;
            LastError = error == EBUSY ? std::string(DriveInUse)
                                       : std::string(NotClaimed) + ": " + *path + ": " + std::strerror(error);
            return false;
        }
    }
    if (PreventAllowRemoval(false)) {
        claimed_ = true;
        return true;
    }
    const TCommandResult& result = LastResult();
    const bool inUse = result.Key() == KeyNotReady && result.Asc() == AscNotReady &&
                       result.Ascq() == AscqOperationInProgress;
    // A drive without a removal lock names the command or its field as unknown; the exclusive
    // open stands alone then. Any other refusal leaves the drive unclaimed.
    const bool noLock = result.Key() == KeyIllegalRequest &&
                        (result.Asc() == AscInvalidCommand || result.Asc() == AscInvalidField);
    if (noLock && claimFd_ >= 0)
        return true;
    const std::string why = LastError;
    ReleaseDrive();
    LastError = inUse ? std::string(DriveInUse) : std::string(NotClaimed) + (why.empty() ? "" : ": " + why);
    return false;
}

void TSCSIDevice::ReleaseDrive() {
    if (claimed_)
        PreventAllowRemoval(true);
    claimed_ = false;
    if (claimFd_ >= 0)
        PassThroughOs().Close(claimFd_);
    claimFd_ = -1;
}

void TSCSIDevice::AllowRemovalUnlessClaimed() {
    if (!claimed_)
        PreventAllowRemoval(true);
}

} // namespace vemor
