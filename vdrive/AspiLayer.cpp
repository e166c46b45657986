// libwnaspi32.so: the ASPI entry points over the virtual recorders of the configured folder.
//
// Addressing: drive i is host adapter i / 8, target i % 8, LUN 0. Commands complete before
// SendASPI32Command returns; when SRB_EVENT_NOTIFY is set the completion event in SRB_PostProc
// is signalled as well, so a caller that waits on it finds it set.
//
// The folder is looked at again on every call: a changed $VEMOR_VDRIVE_DIR or a rewritten
// drives.json gives a fresh set of drives (discs are saved first), so tests can switch folders.

#include "drive/AspiEvent.h"
#include "drive/AspiRecords.h"
#include "vdrive/DriveSet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>

namespace vemor::vdrive {
namespace {

constexpr std::uint32_t MaxTransfer = 16 * 1024 * 1024;
constexpr std::size_t TargetsPerAdapter = 8;

struct Layer {
    std::shared_mutex mutex;
    std::unique_ptr<DriveSet> drives;
    std::string folder;
    std::int64_t configStamp = -1;
};

Layer& TheLayer() {
    static Layer layer;
    return layer;
}

std::int64_t ConfigStamp(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat((folder / "drives.json").c_str(), &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + st.st_size * 7 +
           static_cast<std::int64_t>(st.st_ino) * 13;
}

// The drives for this call, rebuilt when the configuration moved; returns with a shared lock.
std::shared_lock<std::shared_mutex> Drives(Layer& layer) {
    auto folder = ConfigFolder();
    auto stamp = ConfigStamp(folder);
    {
        std::shared_lock lock(layer.mutex);
        if (layer.drives && layer.folder == folder.string() && layer.configStamp == stamp)
            return lock;
    }
    {
        std::unique_lock lock(layer.mutex);
        if (!layer.drives || layer.folder != folder.string() || layer.configStamp != stamp) {
            layer.drives.reset(); // saves the discs of the old set
            layer.drives = std::make_unique<DriveSet>(LoadConfig(folder));
            layer.folder = folder.string();
            layer.configStamp = stamp;
            // The ASPI entry points carry no reason, and a layer without drives looks like a
            // machine without drives: the program that loaded the layer says why, once for each
            // version of the file.
            if (const std::string& error = layer.drives->Config().error; !error.empty())
                std::fprintf(stderr, "the virtual recorder has no drives: %s\n", error.c_str());
        }
    }
    return std::shared_lock(layer.mutex);
}

std::uint8_t AdapterCount(const DriveSet& set) {
    return static_cast<std::uint8_t>((set.Count() + TargetsPerAdapter - 1) / TargetsPerAdapter);
}

VirtualDrive* DriveAt(DriveSet& set, std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    std::size_t i = adapter * TargetsPerAdapter + target;
    if (target >= TargetsPerAdapter || lun != 0 || i >= set.Count())
        return nullptr;
    return &set.At(i);
}

void PutText(char* field, const char* text) {
    std::memset(field, ' ', 16);
    std::memcpy(field, text, std::min<std::size_t>(std::strlen(text), 16));
}

std::uint32_t HostAdapterInquiry(DriveSet& set, SRB_HAInquiry& srb) {
    srb.HA_Count = AdapterCount(set);
    if (srb.SRB_HaId >= srb.HA_Count)
        return srb.SRB_Status = SS_INVALID_HA;
    srb.HA_SCSI_ID = 7;
    PutText(srb.HA_ManagerId, "VEMOR VDRIVE");
    PutText(srb.HA_Identifier, "VIRTUAL");
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    srb.HA_Unique[3] = TargetsPerAdapter;
    std::memcpy(&srb.HA_Unique[4], &MaxTransfer, 4); // little-endian, as the record is
    return srb.SRB_Status = SS_COMP;
}

std::uint32_t GetDeviceType(DriveSet& set, SRB_GDEVBlock& srb) {
    if (srb.SRB_HaId >= AdapterCount(set))
        return srb.SRB_Status = SS_INVALID_HA;
    if (!DriveAt(set, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun)) {
        srb.SRB_DeviceType = 0x1F;
        return srb.SRB_Status = SS_NO_DEVICE;
    }
    srb.SRB_DeviceType = 0x05;
    return srb.SRB_Status = SS_COMP;
}

std::uint32_t GetDiskInfo(DriveSet& set, SRB_GetDiskInfo& srb) {
    if (srb.SRB_HaId >= AdapterCount(set))
        return srb.SRB_Status = SS_INVALID_HA;
    VirtualDrive* drive = DriveAt(set, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
    if (!drive)
        return srb.SRB_Status = SS_NO_DEVICE;
    char letter = DriveSet::LetterOf(set.IndexOf(*drive));
    if (!letter)
        return srb.SRB_Status = SS_ERR;
    srb.SRB_DriveFlags = 0;
    srb.SRB_Int13HDriveInfo = static_cast<std::uint8_t>(letter - 'A');
    srb.SRB_Heads = 0;
    srb.SRB_Sectors = 0;
    return srb.SRB_Status = SS_COMP;
}

std::uint32_t ExecScsiCommand(DriveSet& set, SRB_ExecSCSICmd& srb) {
    auto finish = [&srb](std::uint8_t status) -> std::uint32_t {
        srb.SRB_Status = status;
        if ((srb.SRB_Flags & SRB_EVENT_NOTIFY) && srb.SRB_PostProc)
            static_cast<AspiCompletionEvent*>(srb.SRB_PostProc)->Set();
        return status;
    };
    srb.SRB_HaStat = 0;
    srb.SRB_TargStat = 0;
    if (srb.SRB_HaId >= AdapterCount(set))
        return finish(SS_INVALID_HA);
    VirtualDrive* drive = DriveAt(set, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
    if (!drive)
        return finish(SS_NO_DEVICE);
    if (srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > sizeof srb.CDBByte ||
        (srb.SRB_BufLen > 0 && !srb.SRB_BufPointer) ||
        (srb.SRB_Flags & SRB_DIR_IN && srb.SRB_Flags & SRB_DIR_OUT))
        return finish(SS_INVALID_SRB);
    if (srb.SRB_BufLen > MaxTransfer)
        return finish(SS_BUFFER_TO_BIG);

    DataDirection dir = srb.SRB_Flags & SRB_DIR_IN    ? DataDirection::In
                        : srb.SRB_Flags & SRB_DIR_OUT ? DataDirection::Out
                                                      : DataDirection::None;
    std::span<std::uint8_t> buffer(static_cast<std::uint8_t*>(srb.SRB_BufPointer),
                                   srb.SRB_BufPointer ? srb.SRB_BufLen : 0);
    // The LUN bits of byte 1 belong to the request, not to the command.
    std::uint8_t cdb[16];
    std::memcpy(cdb, srb.CDBByte, sizeof cdb);
    if (srb.SRB_CDBLen > 1)
        cdb[1] &= 0x1F;
    CommandResult r = drive->Execute(std::span<const std::uint8_t>(cdb, srb.SRB_CDBLen), dir, buffer);

    std::memset(srb.SenseArea, 0, sizeof srb.SenseArea);
    if (r.Good())
        return finish(SS_COMP);
    srb.SRB_HaStat = r.hostStatus;
    srb.SRB_TargStat = r.status;
    if (r.status == ScsiCheckCondition)
        std::memcpy(
            srb.SenseArea, r.sense.data(),
            std::min<std::size_t>({r.sense.size(), std::size_t{srb.SRB_SenseLen}, sizeof srb.SenseArea}));
    return finish(SS_ERR);
}

} // namespace
} // namespace vemor::vdrive

using namespace vemor;
using namespace vemor::vdrive;

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
    try {
        Layer& layer = TheLayer();
        auto lock = Drives(layer);
        std::uint8_t count = AdapterCount(*layer.drives);
        return count ? (SS_COMP << 8 | count) : (SS_NO_ADAPTERS << 8);
    } catch (...) {
        return SS_NO_ADAPTERS << 8;
    }
}

extern "C" __attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* request) {
    if (!request)
        return SS_ERR;
    try {
        Layer& layer = TheLayer();
        auto lock = Drives(layer);
        DriveSet& set = *layer.drives;
        auto* header = static_cast<std::uint8_t*>(request);
        switch (header[0]) {
        case SC_HA_INQUIRY:
            return HostAdapterInquiry(set, *static_cast<SRB_HAInquiry*>(request));
        case SC_GET_DEV_TYPE:
            return GetDeviceType(set, *static_cast<SRB_GDEVBlock*>(request));
        case SC_EXEC_SCSI_CMD:
            return ExecScsiCommand(set, *static_cast<SRB_ExecSCSICmd*>(request));
        case SC_GET_DISK_INFO:
            return GetDiskInfo(set, *static_cast<SRB_GetDiskInfo*>(request));
        default:
            header[1] = SS_INVALID_CMD;
            return SS_INVALID_CMD;
        }
    } catch (...) {
        static_cast<std::uint8_t*>(request)[1] = SS_ERR;
        return SS_ERR;
    }
}
