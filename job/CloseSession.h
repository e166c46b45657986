#pragma once
// Closing the session an interrupted burn left open on a sequential disc, so that the disc can be
// continued: the window's "Close Session" command and the command line share it.

#include <cstdint>
#include <string>

namespace vemor {

class TSCSIDevice;

struct TCloseSessionResult {
    bool Closed = false; // a session was open and the drive closed it
    std::string Problem; // why nothing was closed ("" when closed, or when nothing was open)
    // The open track's length before the close, and the zero blocks written after it so that the
    // drive takes the track: a CD track holds at least 300 blocks, a DVD or BD track whole
    // packets (ECC blocks of 16, clusters of 32). PaddedBlocks is 0 when the track was long enough.
    std::uint32_t TrackBlocks = 0;
    std::uint32_t PaddedBlocks = 0;
};

// What the close did to the open track, as a sentence for the user; "" when nothing was padded.
std::string PaddingText(const TCloseSessionResult& result);

// Claims the selected drive, reads its disc and closes an open last track and session (never the
// disc), then releases the drive. A track too short for the drive to close is padded first. Runs for as long
// as the drive takes to close: off the window's thread.
TCloseSessionResult CloseUnfinishedSession(TSCSIDevice& device);

} // namespace vemor
