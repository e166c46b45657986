#pragma once
// Closing the session an interrupted burn left open on a sequential disc, so that the disc can be
// continued: the window's "Close Session" command and the command line share it.

#include <string>

namespace vemor {

class TSCSIDevice;

struct TCloseSessionResult {
    bool Closed = false; // a session was open and the drive closed it
    std::string Problem; // why nothing was closed ("" when closed, or when nothing was open)
};

// Claims the selected drive, reads its disc and closes an open last track and session (never the
// disc), then releases the drive. Runs for as long as the drive takes to close: off the window's
// thread.
TCloseSessionResult CloseUnfinishedSession(TSCSIDevice& device);

} // namespace vemor
