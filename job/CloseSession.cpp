#include "job/CloseSession.h"

#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/MmcReplies.h"
#include "isowriter/DiscCheck.h"

#include <algorithm>
#include <vector>

namespace vemor {

namespace {

constexpr int CloseWaitMs = 240000;
constexpr int CloseWaitStepMs = 1000;
constexpr int WriteBusyMs = 60000;
constexpr std::uint32_t MinimumCdTrack = 300; // 4 seconds
constexpr std::uint32_t SectorSize = 2048;
constexpr std::uint16_t PadRun = 16; // blocks per WRITE

// The length the drive closes an open data track of `written` blocks at: a CD track holds 4
// seconds, a DVD or BD track whole packets of `packet` blocks.
std::uint32_t ClosableLength(bool cd, std::uint32_t written, std::uint32_t packet) {
    if (cd)
        return std::max(written, MinimumCdTrack);
    if (packet == 0)
        return written;
    return (written + packet - 1) / packet * packet;
}

// Writes zero blocks after the open last track until the drive can close it, the way the burner
// pads a short compilation: no directory record points at them. The write parameters are set.
// Returns "" or why the padding failed; a disc without such a track is left alone.
std::string PadOpenTrack(TSCSIDevice& device, int media, TCloseSessionResult& r) {
    namespace DI = mmc::DiscInformation;
    namespace TI = mmc::TrackInformation;
    std::uint8_t info[DI::Length] = {};
    if (!device.ReadDiscInformation(info, sizeof info) ||
        !device.ReadTrackInformation(info[DI::LastTrackInLastSession]))
        return {}; // the close that follows says what the drive makes of the disc
    const std::uint8_t dataMode = device.TrackInfo[TI::DataMode];
    // A reserved track is padded by the drive itself; a blank one has nothing to close; a track
    // without a next writable address is closed already.
    if ((dataMode & (TI::Reserved | TI::Blank)) != 0 ||
        (device.TrackInfo[TI::Flags] & TI::NextWritableValid) == 0)
        return {};
    const std::uint32_t start = device.TrackInfoField(tiTrackStart);
    const std::uint32_t next = device.TrackInfoField(tiNextWritable);
    if (next <= start)
        return {};
    const bool cd = media == mtCDR || media == mtCDRW;
    // An audio track is written at once from its cue sheet, never left open by a burn of ours;
    // the pad below is a data track's.
    if (cd && (device.TrackInfo[TI::TrackMode] & 0x04) == 0)
        return {};
    r.TrackBlocks = next - start;
    const std::uint32_t length = ClosableLength(cd, r.TrackBlocks, device.TrackInfoField(tiFixedPacketSize));
    const std::vector<std::uint8_t> zeros(PadRun * SectorSize, 0);
    for (std::uint32_t lba = next; lba < start + length;) {
        const auto blocks = static_cast<std::uint16_t>(std::min<std::uint32_t>(PadRun, start + length - lba));
        if (!device.RetryWhileBusy(
                [&] { return device.Write10(lba, blocks, FlagsOut, zeros.data(), blocks * SectorSize); },
                WriteBusyMs))
            return "the open track of " + std::to_string(r.TrackBlocks) + " blocks could not be padded to " +
                   std::to_string(length) +
                   (device.LastError.empty() ? std::string() : ": " + device.LastError);
        lba += blocks;
        r.PaddedBlocks += blocks;
    }
    if (r.PaddedBlocks > 0 &&
        !device.RetryWhileBusy([&] { return device.SynchronizeCache(120000, false); }, WriteBusyMs))
        return "the padding of the open track was not written" +
               (device.LastError.empty() ? std::string() : ": " + device.LastError);
    return {};
}

} // namespace

std::string PaddingText(const TCloseSessionResult& result) {
    if (result.PaddedBlocks == 0)
        return {};
    const std::uint32_t length = result.TrackBlocks + result.PaddedBlocks;
    return "The open track held " + std::to_string(result.TrackBlocks) + " blocks; it was padded with " +
           std::to_string(result.PaddedBlocks) + " blocks of zeros to " + std::to_string(length) +
           (length == MinimumCdTrack ? ", the least a CD track holds."
                                     : ", a whole number of the disc's packets.");
}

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
        r.Problem = PadOpenTrack(device, media, r);
    }
    if (r.Problem.empty() && HasUnfinishedSession(state)) {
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
