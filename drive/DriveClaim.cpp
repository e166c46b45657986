// One burn per drive across programs. Two burns on one drive interleave their commands: the first
// reports success while the disc holds a mixture of both. A burn therefore claims its drive first:
// the pass-through emulation opens the drive's node exclusively (refused while another program
// holds it so, or has the disc mounted), and every layer locks the medium with PREVENT MEDIUM
// REMOVAL, which the virtual recorder grants to one program at a time.

#include "drive/ASPI.h"
#include "drive/DrvLib.h"
#include "drive/PassThrough.h"

#include <cerrno>

namespace vemor {

namespace {
constexpr std::uint8_t KeyNotReady = 0x02;
constexpr std::uint8_t AscNotReady = 0x04;
constexpr std::uint8_t AscqOperationInProgress = 0x07;

constexpr const char* DriveInUse = "THE DRIVE IS IN USE BY ANOTHER PROGRAM (ANOTHER BURN IS RUNNING ON IT)";
} // namespace

bool TSCSIDevice::ClaimDrive() {
    ReleaseDrive();
    if (ActiveLayerName() == SPTILayerName) {
        const char letter = GetDriveLetter();
        if (const auto path = letter ? DevicePathOfLetter(letter - 'A') : std::nullopt) {
            claimFd_ = PassThroughOs().OpenExclusive(*path);
            if (claimFd_ < 0 && errno == EBUSY) {
                LastError = DriveInUse;
                return false;
            }
        }
    }
    if (PreventAllowRemoval(false)) {
        claimed_ = true;
        return true;
    }
    const TCommandResult& result = LastResult();
    const bool inUse = result.Key() == KeyNotReady && result.Asc() == AscNotReady &&
                       result.Ascq() == AscqOperationInProgress;
    if (inUse) {
        ReleaseDrive();
        LastError = DriveInUse;
        return false;
    }
    // A drive without a removal lock still burns; the exclusive open stands alone then.
    return true;
}

void TSCSIDevice::ReleaseDrive() {
    if (claimed_)
        PreventAllowRemoval(true);
    claimed_ = false;
    if (claimFd_ >= 0)
        PassThroughOs().Close(claimFd_);
    claimFd_ = -1;
}

} // namespace vemor
