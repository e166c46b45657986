#pragma once
// Whether a drive is in use by a burn, an erase or a verification started from the windows, so that
// the main window's polling leaves the drive alone while it is.

#include <atomic>

namespace vemor {

class TdmData;

// True while a write window or an erase dialog is open, and while either burner of `dm` still
// burns, erases or verifies (an erase goes on after its dialog was cancelled).
bool BurnInProgress(TdmData& dm);

// Marks a window that uses the drive for as long as the object lives.
class TDriveInUse {
public:
    TDriveInUse();
    ~TDriveInUse();
    TDriveInUse(const TDriveInUse&) = delete;
    TDriveInUse& operator=(const TDriveInUse&) = delete;
};

} // namespace vemor
