#pragma once
// Choosing the drive a command works on.

#include <string>

namespace vemor {
class TSCSIDevice;
}

namespace vemor::cli {

// Loads the transport and selects the drive named by `drive`: a letter ("V" or "V:"), a line of
// the drive list, or nothing for the first drive. Prints why when that fails.
bool OpenDrive(TSCSIDevice& device, const std::string& drive);
// Names on standard error every drive this user may not open, with what to do; false when none.
bool TellLockedDrives();

// Said when Ctrl-C comes during an erase: a drive blanking a disc cannot be stopped.
inline constexpr const char* EraseCannotStop =
    "an erase cannot be stopped once the drive has started it: waiting for it to finish";

} // namespace vemor::cli
