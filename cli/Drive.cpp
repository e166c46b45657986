/*
 * Opens and selects the drive a command works on, and checks the --drive and --speed values.
 * OpenDrive loads the transport first, then picks the first listed drive, a drive by letter, or
 * the drive whose list line matches the value. Both of its failure paths call TellLockedDrives
 * first, so drives this user may not open are named before any general message. A selection that
 * found nothing is caught at the end through HostAdapter.
 */
#include "Drive.h"

#include "Command.h"
#include "drive/ASPI.h"
#include "drive/DrvLib.h"
#include "drive/PassThrough.h"

#include <algorithm>
#include <cstdio>

namespace vemor::cli {

namespace {

// Strips trailing blanks and tabs only, so a drive line pasted with extra spaces at its end still
// matches the listed line.
std::string TrimmedRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

} // namespace

void AddDriveOption(CLI::App& sub, std::string& drive) {
    sub.add_option("--drive", drive,
                   "drive letter (V or V:) or a line of 'vemor-cli drives'; default: the first")
        ->check([](const std::string& value) {
            // find_first_not_of gives npos for an empty value as well as for one of only blanks
            // and tabs, so both are refused; an empty string from the check means the value is
            // accepted.
            return value.find_first_not_of(" \t") == std::string::npos
                       ? std::string("names no drive (leave --drive out for the first drive)")
                       : std::string();
        });
}

bool TellLockedDrives() {
    const std::vector<TLockedDrive> locked = LockedDriveNodes();
    for (const TLockedDrive& drive : locked)
        std::fprintf(stderr, "%s cannot be opened: %s\n", drive.Path.c_str(), drive.Reason.c_str());
    return !locked.empty();
}

bool OpenDrive(TSCSIDevice& device, const std::string& drive) {
    device.DoDebug = DebugRequested();
    if (!device.InitializeASPI(true)) {
        if (!TellLockedDrives())
            std::fprintf(stderr, "no drive access: neither a CD/DVD drive nor %s was found\n",
                         ASPILibraryFile);
        return false;
    }
    // Each busy device is named. The plain "no CD/DVD drive" line appears only when neither locked
    // nor busy drives explain the empty list.
    if (device.DeviceList.empty()) {
        for (const std::string& address : device.BusyDevices)
            std::fprintf(stderr,
                         "the device at %s stayed busy while the drives were looked for (another program "
                         "may be using it): try again once it has finished\n",
                         address.c_str());
        if (!TellLockedDrives() && device.BusyDevices.empty())
            std::fprintf(stderr, "no CD/DVD drive found\n");
        return false;
    }
    if (drive.empty()) {
        device.SelectDevice(device.DeviceList.front());
    } else if (drive.size() == 1 || (drive.size() == 2 && drive[1] == ':')) {
        device.SelectDeviceByLetter(drive[0]);
    } else {
        // A line of the drive list names its drive only as a whole: the address alone, or the
        // line as listed. A line that goes on otherwise names no drive, even when it begins with
        // a drive's address.
        const auto listed =
            std::find_if(device.DeviceList.begin(), device.DeviceList.end(), [&](const std::string& line) {
                // A value matches a line equal to it, one equal once trailing blanks are trimmed,
                // or one that starts with the value followed by a comma. So "X" matches "X, more",
                // but "X, mor" does not.
                return line == drive || TrimmedRight(line) == TrimmedRight(drive) ||
                       line.rfind(drive + ",", 0) == 0;
            });
        if (listed == device.DeviceList.end()) {
            std::fprintf(stderr, "no such drive: %s ('vemor-cli drives' lists them)\n", drive.c_str());
            return false;
        }
        device.SelectDevice(*listed);
    }
    // The letter path has no check of its own; a letter that names no drive is caught only here.
    if (device.HostAdapter == NoAddress) {
        std::fprintf(stderr, "no such drive: %s\n", drive.c_str());
        return false;
    }
    return true;
}

std::string SpeedProblem(const std::string& speed) {
    if (speed == "max")
        return {};
    // Only "max" in lower case is accepted as a word. std::stoi sees at most three digits, so it
    // cannot overflow; "000" passes this test and is refused as 0 below.
    if (speed.empty() || speed.size() > 3 || speed.find_first_not_of("0123456789") != std::string::npos)
        return "a number of at most 3 digits, or max";
    if (std::stoi(speed) == 0)
        return "at least 1 (max for the fastest)";
    return {};
}

} // namespace vemor::cli
