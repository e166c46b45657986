#pragma once
// The thin operating-system layer under the pass-through emulation: the few calls it makes to
// reach /dev/srN. The system's own implementation talks to the kernel; tests install a stand-in
// with SetPassThroughOs to play drives that are not there.

#include <optional>
#include <string>
#include <vector>

namespace vemor {

// Set to anything but "" or "0", this variable hides the machine's own drives from the kernel's
// layer, so that the virtual recorder (the program folder's libwnaspi32.so) is the only drive even
// where real recorders are attached. It is meant for test runs and demonstrations on such a
// machine; without it the real drives win, as they always have.
constexpr const char* HideOpticalDrivesVariable = "VEMOR_HIDE_OPTICAL_DRIVES";

class TPassThroughOs {
public:
    virtual ~TPassThroughOs() = default;
    // True when the node exists and is a SCSI CD-ROM block device (for the kernel's layer: and
    // the drives are not hidden by VEMOR_HIDE_OPTICAL_DRIVES).
    virtual bool IsCdromDevice(const std::string& path) = 0;
    // A descriptor, or -1 when the node cannot be opened this way.
    virtual int Open(const std::string& path, bool readWrite) = 0;
    // The ioctl's own result: 0 or above on success, -1 on failure.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void Close(int fd) = 0;
    // A descriptor held while a burn owns the drive: an exclusive open, refused (-1, errno EBUSY)
    // while another program holds the node that way or has the disc mounted.
    virtual int OpenExclusive(const std::string& path) { return Open(path, false); }
    // The name of the group that owns the node; empty when it cannot be told.
    virtual std::string OwnerGroup(const std::string& path);
};

// A CD/DVD drive that exists but that this user may not open, so that it is missing from the
// drive list: its node, and why, with what to do about it.
struct TLockedDrive {
    std::string Path;
    std::string Reason;
};
// The drive nodes (/dev/sr0, /dev/sr1, ...) that refuse this user.
std::vector<TLockedDrive> LockedDriveNodes();

// The layer in use; the kernel's unless a stand-in was installed.
TPassThroughOs& PassThroughOs();
// Installs a stand-in (not owned); nullptr returns to the kernel.
void SetPassThroughOs(TPassThroughOs* os);

// Drive letter number (0 = A:) to device node and back: 'D' + N stands for /dev/srN.
constexpr int FirstDriveLetterNumber = 3; // D:
constexpr int DriveLetterNodes = 23;      // /dev/sr0 ... /dev/sr22
std::optional<std::string> DevicePathOfLetter(int letterNumber);

struct TScsiAddress {
    int adapter = 0; // host number
    int target = 0;
    int lun = 0;
};

// Opens read-write, then read-only; -1 when neither works.
int OpenDriveNode(const std::string& path);
// The SCSI address of an open node, from SCSI_IOCTL_GET_IDLUN or SG_GET_SCSI_ID.
std::optional<TScsiAddress> QueryScsiAddress(int fd);

} // namespace vemor
