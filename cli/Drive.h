#pragma once
// Choosing the drive a command works on.

#include <CLI/CLI.hpp>
#include <string>

namespace vemor {
class TSCSIDevice;
}

namespace vemor::cli {

// --drive: a letter (V or V:) or a line of the drive list. A value that names no drive at all (an
// empty one, as an unset shell variable gives) is refused before anything is touched, not taken for
// the first drive, which is what leaving the option out means.
void AddDriveOption(CLI::App& sub, std::string& drive);

// Loads the transport and selects the drive named by `drive`: a letter ("V" or "V:"), a line of
// the drive list, or nothing for the first drive. Prints why when that fails.
bool OpenDrive(TSCSIDevice& device, const std::string& drive);
// Names on standard error every drive this user may not open, with what to do; false when none.
bool TellLockedDrives();

// Why `speed` is no write speed ("" when it is): a whole multiple of CD speed from 1 to 999, or
// "max". A speed the disc does not offer is taken as the drive takes it, and the burn says which.
std::string SpeedProblem(const std::string& speed);

// Said when Ctrl-C or SIGTERM comes during an erase: a drive blanking a disc cannot be stopped,
// the program only stops waiting for it.
inline constexpr const char* EraseCannotStop =
    "an erase cannot be stopped once the drive has started it: the drive goes on by itself, and "
    "this program stops waiting for it";

} // namespace vemor::cli
