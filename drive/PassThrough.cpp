/*
 * Supplies the kernel's TPassThroughOs and the drive helpers built on it; every helper goes
 * through PassThroughOs(), so a layer installed with SetPassThroughOs reaches all of them.
 * LockedDriveNodes tries a read-write open on each CD-ROM node from /dev/sr0 to /dev/sr22 and
 * keeps those refused for lack of permission. OpenDriveNode falls back to read-only, and
 * QueryScsiAddress tries two ioctls in turn.
 */
#include "drive/PassThrough.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vemor {

namespace {

// The Linux block major number of SCSI CD-ROM (sr) devices.
constexpr unsigned SCSI_CDROM_MAJOR = 11;

bool OpticalDrivesHidden() {
    const char* value = std::getenv(HideOpticalDrivesVariable);
    // Unset, empty or "0" leaves the drives visible; anything else hides them.
    return value && *value && std::string(value) != "0";
}

class TKernelPassThrough final : public TPassThroughOs {
public:
    bool IsCdromDevice(const std::string& path) override {
        if (OpticalDrivesHidden())
            return false;
        struct stat st {};
        // A failed stat, a node that is not a block device or another major gives false.
        return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == SCSI_CDROM_MAJOR;
    }
    int Open(const std::string& path, bool readWrite) override {
        // Without O_NONBLOCK an empty drive refuses to open, and commands must still reach it.
        return ::open(path.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    }
    int OpenExclusive(const std::string& path) override {
        return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void Close(int fd) override { ::close(fd); }
};

TKernelPassThrough kernel;
TPassThroughOs* active = &kernel;

} // namespace

TPassThroughOs& PassThroughOs() {
    return *active;
}

void SetPassThroughOs(TPassThroughOs* os) {
    active = os ? os : &kernel;
}

std::string TPassThroughOs::OwnerGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    const group* owner = ::getgrgid(st.st_gid);
    // Falls back to the numeric gid when the group database has no name for it.
    return owner && owner->gr_name ? owner->gr_name : std::to_string(st.st_gid);
}

std::vector<TLockedDrive> LockedDriveNodes() {
    TPassThroughOs& os = PassThroughOs();
    std::vector<TLockedDrive> locked;
    for (int node = 0; node < DriveLetterNodes; ++node) {
        const std::string path = "/dev/sr" + std::to_string(node);
        if (!os.IsCdromDevice(path))
            continue;
        // Cleared first so that a failed Open which sets no errno is not read as a stale
        // permission error.
        errno = 0;
        const int fd = os.Open(path, true);
        const int error = errno;
        if (fd >= 0) {
            os.Close(fd);
            continue;
        }
        // Only permission refusals count; any other failure is skipped.
        if (error != EACCES && error != EPERM)
            continue;
        const std::string group = os.OwnerGroup(path);
        std::string reason = "permission denied";
        // A root-owned node or an unknown owner gets the administrator hint instead of the group
        // hint.
        if (!group.empty() && group != "root")
            reason += "; the drive belongs to the group \"" + group +
                      "\": add yourself to it (sudo usermod -aG " + group + " $USER) and log in again";
        else
            reason += "; ask the administrator to give you access to " + path;
        locked.push_back({path, reason});
    }
    return locked;
}

std::optional<std::string> DevicePathOfLetter(int letterNumber) {
    // Example: letter 3 (D:) gives node 0, /dev/sr0; letter 25 (Z:) gives 22; letter 2 (C:) gives
    // -1 and nothing.
    const int node = letterNumber - FirstDriveLetterNumber;
    if (node < 0 || node >= DriveLetterNodes)
        return std::nullopt;
    return "/dev/sr" + std::to_string(node);
}

int OpenDriveNode(const std::string& path) {
    TPassThroughOs& os = PassThroughOs();
    int fd = os.Open(path, true);
    if (fd < 0)
        fd = os.Open(path, false);
    return fd;
}

std::optional<TScsiAddress> QueryScsiAddress(int fd) {
    TPassThroughOs& os = PassThroughOs();
    struct {
        int devId;
        int hostUniqueId;
    } idlun{};
    if (os.Ioctl(fd, SCSI_IOCTL_GET_IDLUN, &idlun) >= 0) {
        // The kernel packs the host number in bits 24-31, the LUN in 8-15 and the target in 0-7,
        // and the channel in bits 16-23 is dropped; e.g. 0x0A000100 gives host 10, target 0, LUN
        // 1.
        const auto id = static_cast<unsigned>(idlun.devId);
        return TScsiAddress{static_cast<int>(id >> 24), static_cast<int>(id & 0xFF),
                            static_cast<int>((id >> 8) & 0xFF)};
    }
    sg_scsi_id sgId{};
    if (os.Ioctl(fd, SG_GET_SCSI_ID, &sgId) >= 0)
        return TScsiAddress{sgId.host_no, sgId.scsi_id, sgId.lun};
    return std::nullopt;
}

} // namespace vemor
