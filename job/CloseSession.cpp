#include "job/CloseSession.h"

#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/MmcReplies.h"
#include "isowriter/DiscCheck.h"

namespace vemor {

namespace {

constexpr int CloseWaitMs = 240000;
constexpr int CloseWaitStepMs = 1000;

} // namespace

TCloseSessionResult CloseUnfinishedSession(TSCSIDevice& device) {
    TCloseSessionResult r;
    if (!device.ClaimDrive()) {
        r.Problem = device.LastError;
        return r;
    }
    TDiscState state;
    r.Problem = ReadDiscState(device, state);
    if (r.Problem.empty() && HasUnfinishedSession(state)) {
        // A session that stays open for the next one: the write parameters say so before the
        // close, or the drive would finalize the disc.
        device.FinalizeDisc = false;
        // A DVD-R or DVD-RW track written incrementally (not into a reservation) gets the
        // incremental page, whose multi-session field keeps the disc open after the border; a
        // track written at once ends the disc whatever the page says.
        const int media = device.GetMediaType();
        device.IncrementalDVD = false;
        if (media == mtDVDR || media == mtDVDRW || media == mtDVDRWSequential) {
            namespace DI = mmc::DiscInformation;
            std::uint8_t info[DI::Length] = {};
            if (device.ReadDiscInformation(info, sizeof info) &&
                device.ReadTrackInformation(info[DI::LastTrackInLastSession]))
                device.IncrementalDVD = (device.TrackInfo[mmc::TrackInformation::DataMode] &
                                         mmc::TrackInformation::Reserved) == 0;
        }
        device.SetWriteParameters(false, device.UnderrunProtection, static_cast<std::uint16_t>(media));
        // The open track first (a drive may already have closed it), then its session. DVD-R
        // and DVD-RW take the track by its number, not as track FFh.
        device.CloseLastTrack(false);
        device.WaitUntilReady(CloseWaitMs, CloseWaitStepMs);
        if (!device.CloseTrackSession(false, false, false))
            r.Problem = "the drive did not close the session" +
                        (device.LastError.empty() ? std::string() : ": " + device.LastError);
        else {
            device.WaitUntilReady(CloseWaitMs, CloseWaitStepMs);
            if (ReadDiscState(device, state).empty() && HasUnfinishedSession(state))
                r.Problem = "the session is still open";
            else
                r.Closed = true;
        }
    }
    device.IncrementalDVD = false;
    device.ReleaseDrive();
    return r;
}

} // namespace vemor
