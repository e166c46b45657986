/*
 * Reads the state of the disc through SCSI commands and turns states that block a burn into
 * sentences a user can read. ReadDiscState first checks that the drive is ready, explaining a
 * failure from the sense data of its last command. It then fills TDiscState from READ DISC
 * INFORMATION and, for a written sequential disc, scans the table of contents for a data track.
 * DataBurnProblem judges that state in a fixed order: unwritable media, test-write support, erase
 * or overwrite, then closed or unfinished sessions.
 */
#include "isowriter/DiscCheck.h"

#include "drive/BigEndian.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/MmcReplies.h"

#include <algorithm>
#include <cstring>

namespace vemor {

namespace {

constexpr std::uint8_t KeyNotReady = 0x02;
constexpr std::uint8_t AscNotReady = 0x04;
constexpr std::uint8_t AscNoMedium = 0x3A;
constexpr std::uint8_t AscqTrayOpen = 0x02; // 01h: the tray is closed

std::string NotReadyText(const TSCSIDevice& drive) {
    const TCommandResult& result = drive.LastResult();
    const std::uint8_t key = result.Key();
    const std::uint8_t asc = result.Asc();
    const std::uint8_t ascq = result.Ascq();
    if (key == KeyNotReady && asc == AscNoMedium)
        return ascq == AscqTrayOpen ? "the drive's tray is open: insert a disc and close the tray"
                                    : "there is no disc in the drive";
    if (key == KeyNotReady && asc == AscNotReady)
        return "the drive is not ready: it is still busy with the disc (an erase, a format or a close may "
               "still be running); try again when it has finished";
    if (result.targetBusy)
        return "the drive is busy";
    return "the drive is not ready" + (result.error.empty() ? std::string() : ": " + result.error);
}

} // namespace

std::string ReadDiscState(TSCSIDevice& drive, TDiscState& state) {
    // Resetting first means a failed read leaves every field at its default rather than values
    // from an earlier disc.
    state = TDiscState{};
    if (!drive.TestUnitReady(5000))
        return NotReadyText(drive);
    std::uint8_t info[34] = {};
    if (!drive.ReadDiscInformation(info, sizeof info))
        return "the drive cannot describe the disc (READ DISC INFORMATION failed" +
               (drive.LastResult().error.empty() ? std::string() : ": " + drive.LastResult().error) +
               "); the disc may be damaged";
    state.Media = drive.GetMediaType();
    state.Profile = drive.CurrentProfile();
    state.Overwritable = IsOverwritableMedia(state.Media, state.Profile);
    namespace di = mmc::DiscInformation;
    state.Status = info[di::Status] & di::DiscStatusMask;
    state.LastSessionState = (info[di::Status] >> di::LastSessionStateShift) & 0x03;
    state.Erasable = (info[di::Status] & di::Erasable) != 0;
    state.Sessions = static_cast<std::uint16_t>(info[di::SessionsHigh] << 8 | info[di::SessionsLow]);
    // The tracks' control bits: 4 marks a data track. The first 31 tracks are enough to tell a
    // disc of data sessions from one of audio.
    if (!state.Overwritable && (state.Status == 1 || state.Status == 2)) {
        std::uint8_t toc[255] = {};
        if (drive.ReadTOC(0, toc, 0, false, 1, sizeof toc)) {
            // The first two bytes give the length of the data that follows them, hence the +2. The
            // clamp keeps the scan inside the 255-byte buffer; a length of 26 gives an end of 28
            // and descriptors at offsets 4, 12 and 20.
            const std::size_t end = std::min<std::size_t>(std::size_t{Get16(toc)} + 2, sizeof toc);
            // Descriptors are 8 bytes after a 4-byte header; track 0xAA is the lead-out and does
            // not count as a data track.
            for (std::size_t at = 4; at + 8 <= end; at += 8)
                state.DataTrack = state.DataTrack || (toc[at + 2] != 0xAA && (toc[at + 1] & 0x04) != 0);
        }
    }
    return {};
}

bool HasUnfinishedSession(const TDiscState& state) {
    // Overwritable media are excluded because only a sequential disc marked appendable can hold an
    // open last session.
    return !state.Overwritable && state.Status == 1 && state.LastSessionState == 1;
}

std::string NoTestWriteText(int media) {
    return std::string("a ") + MediaName(media) +
           " disc cannot be written in test mode: drives have no simulation for it, so the test would "
           "write for real";
}

std::string DataBurnProblem(const TDiscState& state, bool eraseFirst, bool testWrite) {
    if (state.Media == mtCDROM || state.Media == mtDVDROM || state.Media == mtDDCDROM)
        return std::string("the disc is a ") + MediaName(state.Media) + ": it cannot be written";
    if (state.Media == mtUnknown)
        return "the drive does not know the disc: it cannot be written";
    // This comes before the erase case, so a disc whose medium has no simulation is refused even
    // when it would be erased first.
    if (testWrite && !HasTestWrite(state.Media, state.Profile))
        return NoTestWriteText(state.Media);
    // An erasable disc that will be erased passes here, before any closed or unfinished session
    // could refuse it.
    if (eraseFirst && state.Erasable)
        return {};
    if (state.Overwritable)
        return {};
    if (state.Status == 2)
        return std::string("the disc is closed (finalized): nothing more can be written on it") +
               (state.Erasable ? "; erase it first" : "");
    if (state.Status == 3)
        return "the disc is in a state the drive cannot write to";
    if (HasUnfinishedSession(state))
        return "the disc's last session was never closed (an interrupted burn): nothing written now "
               "would be found by a reader. Close it first (vemor-cli close-session)" +
               std::string(state.Erasable ? ", or erase the disc" : "");
    // What reaches here is a blank disc, or an appendable one whose last session is closed.
    return {};
}

} // namespace vemor
