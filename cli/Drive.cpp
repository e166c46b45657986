#include "Drive.h"

#include "drive/ASPI.h"
#include "drive/DrvLib.h"
#include "drive/PassThrough.h"

#include <cstdio>

namespace vemor::cli {

bool TellLockedDrives() {
    const std::vector<TLockedDrive> locked = LockedDriveNodes();
    for (const TLockedDrive& drive : locked)
        std::fprintf(stderr, "%s cannot be opened: %s\n", drive.Path.c_str(), drive.Reason.c_str());
    return !locked.empty();
}

bool OpenDrive(TSCSIDevice& device, const std::string& drive) {
    if (!device.InitializeASPI(true)) {
        if (!TellLockedDrives())
            std::fprintf(stderr, "no drive access: neither a CD/DVD drive nor %s was found\n",
                         ASPILibraryFile);
        return false;
    }
    if (device.DeviceList.empty()) {
        if (!TellLockedDrives())
            std::fprintf(stderr, "no CD/DVD drive found\n");
        return false;
    }
    if (drive.empty())
        device.SelectDevice(device.DeviceList.front());
    else if (drive.size() == 1 || (drive.size() == 2 && drive[1] == ':'))
        device.SelectDeviceByLetter(drive[0]);
    else
        device.SelectDevice(drive);
    if (device.HostAdapter == NoAddress) {
        std::fprintf(stderr, "no such drive: %s\n", drive.c_str());
        return false;
    }
    return true;
}

} // namespace vemor::cli
