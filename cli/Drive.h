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

} // namespace vemor::cli
