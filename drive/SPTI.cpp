/*
 * Answers ASPI requests on the kernel's SG_IO pass-through, using one process-wide table of drives
 * indexed by drive-letter number. SPTIScanDrives must run first: it sends INQUIRY to each CD-ROM
 * node, stores the reply and the drive's address, then numbers adapters; before that every address
 * lookup fails with SS_NO_DEVICE. SPTISendASPI32Command dispatches on the request's command code;
 * a SCSI command finds its drive by adapter, target and LUN, opens the node when needed, runs
 * PassThrough and turns the outcome into ASPI status, target status and sense.
 */
#include "drive/SPTI.h"

#include "drive/AspiRecords.h"
#include "drive/PassThrough.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <scsi/sg.h>
#include <string>
#include <thread>
#include <vector>

namespace vemor {

// Starts true, so by default each command opens the node and closes it again afterwards.
std::atomic<bool> CloseHandleAfterCommand{true};

namespace {

constexpr unsigned PassThroughTimeoutMs = 120000;
constexpr std::size_t PassThroughSenseMax = 32;
// Sixteen characters plus the terminator; only the 16 characters are copied out.
constexpr char ManagerId[17] = "VEMOR SG_IO ASPI";
constexpr std::uint8_t ScsiStatusBusy = 0x08;
constexpr int ScanBusyAttempts = 60;
constexpr int ScanBusyPauseMs = 50;

TSPTIDriveTable table;
bool scanned = false;
std::uint8_t noAddressCount = 0;
// The kernel's SCSI host number of each drive found (-1: none), before the adapters are numbered.
int hostOf[DriveLetterCount];

struct TPassThroughResult {
    bool callOk = false;
    std::uint8_t scsiStatus = 0;
    std::uint8_t senseLen = 0;
    std::uint8_t sense[PassThroughSenseMax] = {};
};

// callOk stays false when the descriptor is invalid, the ioctl fails or the transport reports
// failure; callers read status and sense only when it is true.
TPassThroughResult PassThrough(int fd, const std::uint8_t* cdb, std::uint8_t cdbLen, int direction,
                               void* buffer, std::uint32_t length, std::uint8_t senseLen) {
    TPassThroughResult result;
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = direction;
    io.cmd_len = cdbLen;
    // Capping the sense length at 32 keeps the kernel from writing past result.sense, whatever
    // length the caller asked for.
    io.mx_sb_len = std::min<std::uint8_t>(senseLen, PassThroughSenseMax);
    io.dxfer_len = direction == SG_DXFER_NONE ? 0 : length;
    io.dxferp = direction == SG_DXFER_NONE ? nullptr : buffer;
    io.cmdp = const_cast<unsigned char*>(cdb);
    io.sbp = result.sense;
    io.timeout = PassThroughTimeoutMs;
    if (fd < 0 || PassThroughOs().Ioctl(fd, SG_IO, &io) < 0)
        return result;
    result.callOk = true;
    result.scsiStatus = io.status;
    result.senseLen = std::min<std::uint8_t>(io.sb_len_wr, PassThroughSenseMax);
    // A transport failure below the target (lost device, reset) leaves status 0 but no answer.
    if (io.host_status != 0 || (io.driver_status & ~0x08) != 0)
        result.callOk = false;
    return result;
}

void ProbeDrive(int letterNumber, const std::string& path, std::uint8_t* inquiryBuffer) {
    const int fd = OpenDriveNode(path);
    if (fd < 0)
        return;
    // The buffer is the scan's 1025-byte static one; INQUIRY asks for 96 bytes of it.
    std::memset(inquiryBuffer, 0, 1025);
    const std::uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
    TPassThroughResult r = PassThrough(fd, inquiry, 6, SG_DXFER_FROM_DEV, inquiryBuffer, 96, 24);
    // A drive that answers BUSY for a moment is asked again, up to about 3 s.
    for (int attempt = 0; attempt < ScanBusyAttempts && r.callOk && r.scsiStatus == ScsiStatusBusy;
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ScanBusyPauseMs));
        r = PassThrough(fd, inquiry, 6, SG_DXFER_FROM_DEV, inquiryBuffer, 96, 24);
    }
    // A drive that fails, stays busy or reports an error stays out of the table.
    if (!r.callOk || r.scsiStatus != 0) {
        PassThroughOs().Close(fd);
        return;
    }
    TSPTIDrive& drive = table.drives[letterNumber];
    std::memcpy(drive.inquiry, inquiryBuffer, sizeof drive.inquiry);
    if (const auto address = QueryScsiAddress(fd)) {
        // The host number is kept aside; NumberAdapters turns it into an adapter number after the
        // scan.
        hostOf[letterNumber] = address->adapter;
        drive.target = static_cast<std::uint8_t>(address->target);
        drive.lun = static_cast<std::uint8_t>(address->lun);
    } else {
        hostOf[letterNumber] = -1;
        // Such drives take successive targets and the marker LUN, which SPTIScanDrives later swaps
        // for LUN 0 on an extra adapter.
        drive.target = noAddressCount++;
        drive.lun = NoAddressLunMarker;
    }
    drive.present = true;
    drive.handle = -1;
    drive.letter = static_cast<std::uint8_t>(letterNumber);
    PassThroughOs().Close(fd);
}

// Host numbers grow with every re-plugged USB burner (10, 130, ...), while an adapter number is
// one digit of a device identifier: the hosts that hold drives are numbered 0, 1, 2, ... in
// the order of their host numbers.
void NumberAdapters() {
    std::vector<int> hosts;
    for (int letter = 0; letter < DriveLetterCount; ++letter)
        if (table.drives[letter].present && hostOf[letter] >= 0)
            hosts.push_back(hostOf[letter]);
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    // Example: hosts 130, 10 and 10 sort and dedupe to {10, 130}, so drives on host 10 get adapter
    // 0 and the one on 130 adapter 1.
    for (int letter = 0; letter < DriveLetterCount; ++letter) {
        TSPTIDrive& d = table.drives[letter];
        if (d.present && hostOf[letter] >= 0)
            d.adapter = static_cast<std::uint8_t>(
                std::lower_bound(hosts.begin(), hosts.end(), hostOf[letter]) - hosts.begin());
    }
}

std::uint8_t CountAdapters() {
    // Starts at -1 so an empty table gives 0; adapters 0 and 1 give 2. Drives not yet numbered
    // count as adapter 0.
    int highest = -1;
    for (const TSPTIDrive& d : table.drives)
        if (d.present)
            highest = std::max<int>(highest, d.adapter);
    return static_cast<std::uint8_t>(highest + 1);
}

TSPTIDrive* FindRecord(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    const std::uint8_t letter = SPTIFindDrive(adapter, target, lun);
    return letter ? &table.drives[letter] : nullptr;
}

void HostAdapterInquiry(SRB_HAInquiry& srb) {
    srb.HA_Count = table.adapterCount;
    if (srb.SRB_HaId >= table.adapterCount) {
        srb.SRB_Status = SS_INVALID_HA;
        return;
    }
    srb.HA_SCSI_ID = 7;
    std::memcpy(srb.HA_ManagerId, ManagerId, 16);
    std::memset(srb.HA_Identifier, 0, sizeof srb.HA_Identifier);
    const std::string identifier = "SPTI " + std::to_string(srb.SRB_HaId);
    std::memcpy(srb.HA_Identifier, identifier.data(), std::min<std::size_t>(identifier.size(), 16));
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    srb.HA_Unique[0] = 0x07; // buffer alignment mask 0x0007
    srb.HA_Unique[3] = 8;    // targets
    srb.HA_Unique[6] = 0xFF; // maximum transfer length 0x00FF0000
    srb.SRB_Status = SS_COMP;
}

void ExecuteScsiCommand(SRB_ExecSCSICmd& srb) {
    TSPTIDrive* drive = FindRecord(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
    if (!drive) {
        srb.SRB_Status = SS_NO_DEVICE;
        return;
    }
    if (srb.CDBByte[0] == 0x12) {
        // Answered from the table: the drive may be busy with another program meanwhile.
        if (srb.SRB_HaId >= table.adapterCount) {
            srb.SRB_Status = SS_INVALID_HA;
            return;
        }
        if (srb.SRB_BufPointer)
            std::memcpy(srb.SRB_BufPointer, drive->inquiry, std::min<std::uint32_t>(36, srb.SRB_BufLen));
        srb.SRB_Status = SS_COMP;
        return;
    }
    // Opened on demand; when the open fails the handle stays -1, PassThrough reports a failed call
    // and the branch below reports a selection timeout.
    if (drive->handle < 0)
        if (const auto path = DevicePathOfLetter(drive->letter))
            drive->handle = OpenDriveNode(*path);
    // When both direction flags are set, the read direction wins.
    const int direction = (srb.SRB_Flags & SRB_DIR_IN)    ? SG_DXFER_FROM_DEV
                          : (srb.SRB_Flags & SRB_DIR_OUT) ? SG_DXFER_TO_DEV
                                                          : SG_DXFER_NONE;
    const TPassThroughResult r =
        PassThrough(drive->handle, srb.CDBByte, std::min<std::uint8_t>(srb.SRB_CDBLen, 16), direction,
                    srb.SRB_BufPointer, srb.SRB_BufLen, srb.SRB_SenseLen);
    // Good status counts as success only with no sense or a full 32 bytes of it; sense of 1 to 31
    // bytes falls to the last branch.
    if (r.callOk && r.scsiStatus == 0 && (r.senseLen == 0 || r.senseLen == PassThroughSenseMax)) {
        srb.SRB_Status = SS_COMP;
    } else if (!r.callOk) {
        // The command never reached the drive (the node could not be opened, the system refused
        // the call, the device went away) or its answer was lost: a transport failure, which
        // must never look like a busy drive.
        srb.SRB_Status = SS_ERR;
        // A node that was never opened gives a selection timeout; an opened node whose call failed
        // gives bus free.
        srb.SRB_HaStat = drive->handle < 0 ? HASTAT_SEL_TO : HASTAT_BUS_FREE;
        srb.SRB_TargStat = 0;
        std::memset(srb.SenseArea, 0, SENSE_LEN);
    } else {
        srb.SRB_Status = SS_ERR;
        // Sense is cut to SENSE_LEN, and the target status (such as 02h, check condition) goes
        // back as it came.
        std::memcpy(srb.SenseArea, r.sense, std::min<std::size_t>(r.senseLen, SENSE_LEN));
        srb.SRB_TargStat = r.scsiStatus;
    }
    // With the flag false the node stays open, and the next command reuses the handle without
    // reopening.
    if (CloseHandleAfterCommand && drive->handle >= 0) {
        PassThroughOs().Close(drive->handle);
        drive->handle = -1;
    }
}

} // namespace

const TSPTIDriveTable& SPTIDrives() {
    return table;
}

std::uint8_t SPTIScanDrives() {
    // A second call returns 0 and keeps the table; only SPTICloseDrives clears the flag.
    if (scanned)
        return 0;
    noAddressCount = 0;
    // All per-scan state is reset before probing, so a rescan starts from scratch.
    table = TSPTIDriveTable{};
    std::fill(std::begin(hostOf), std::end(hostOf), -1);
    static std::uint8_t inquiryBuffer[1025];
    // DevicePathOfLetter has no node for C:, so probing in effect covers D: to Z:, /dev/sr0 to
    // /dev/sr22.
    for (int letter = 2; letter < 26; ++letter) { // C: to Z:
        const auto path = DevicePathOfLetter(letter);
        if (path && PassThroughOs().IsCdromDevice(*path))
            ProbeDrive(letter, *path, inquiryBuffer);
    }
    NumberAdapters();
    table.adapterCount = CountAdapters();
    // Example: drives on adapters 0 and 1 plus two without an address give a count of 2; those two
    // move to adapter 2 as targets 0 and 1 with LUN 0, and the count becomes 3.
    if (noAddressCount > 0) {
        // Drives without an address form one extra adapter after the real ones.
        for (TSPTIDrive& d : table.drives)
            if (d.present && d.lun == NoAddressLunMarker) {
                d.lun = 0;
                d.adapter = table.adapterCount;
            }
        table.adapterCount = CountAdapters();
    }
    scanned = true;
    return static_cast<std::uint8_t>(std::count_if(std::begin(table.drives), std::end(table.drives),
                                                   [](const TSPTIDrive& d) { return d.present; }));
}

void SPTICloseDrives() {
    // Handles are left open only by commands that ran while CloseHandleAfterCommand was false.
    for (TSPTIDrive& d : table.drives)
        if (d.handle >= 0)
            PassThroughOs().Close(d.handle);
    table = TSPTIDriveTable{};
    scanned = false;
}

std::optional<TScsiAddress> SPTIAddressOfLetter(int letterNumber) {
    if (letterNumber < 0 || letterNumber >= DriveLetterCount || !table.drives[letterNumber].present)
        return std::nullopt;
    const TSPTIDrive& d = table.drives[letterNumber];
    return TScsiAddress{d.adapter, d.target, d.lun};
}

std::uint8_t SPTIFindDrive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    for (int letter = 2; letter < 26; ++letter) {
        const TSPTIDrive& d = table.drives[letter];
        if (d.present && d.adapter == adapter && d.target == target && d.lun == lun)
            return static_cast<std::uint8_t>(letter);
    }
    return 0;
}

extern "C" std::uint32_t SPTISendASPI32Command(void* request) {
    if (!request)
        return SS_ERR;
    auto* header = static_cast<std::uint8_t*>(request);
    // Every request starts with its command code, and its status byte follows it.
    switch (header[0]) {
    case SC_HA_INQUIRY: {
        auto& srb = *static_cast<SRB_HAInquiry*>(request);
        HostAdapterInquiry(srb);
        return srb.SRB_Status;
    }
    case SC_GET_DEV_TYPE: {
        auto& srb = *static_cast<SRB_GDEVBlock*>(request);
        const bool found = SPTIFindDrive(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun) != 0;
        srb.SRB_Status = found ? SS_COMP : SS_NO_DEVICE;
        // 5 is the SCSI peripheral type of a CD/DVD device; 1Fh means no device type.
        srb.SRB_DeviceType = found ? 5 : 0x1F;
        return srb.SRB_Status;
    }
    case SC_EXEC_SCSI_CMD: {
        auto& srb = *static_cast<SRB_ExecSCSICmd*>(request);
        ExecuteScsiCommand(srb);
        return srb.SRB_Status;
    }
    case SC_GET_DISK_INFO:
        // Disk information gets SS_ERR back while the request's own status byte reads pending.
        header[1] = SS_PENDING;
        return SS_ERR;
    default:
        header[1] = SS_ERR;
        return SS_ERR;
    }
}

extern "C" std::uint32_t SPTIGetASPI32SupportInfo() {
    // The status goes in bits 8-15 and the adapter count in the low byte; e.g. two adapters give
    // SS_COMP shifted left by 8, ORed with 2.
    if (table.adapterCount == 0)
        return static_cast<std::uint32_t>(SS_NO_ADAPTERS) << 8;
    return (static_cast<std::uint32_t>(SS_COMP) << 8) | table.adapterCount;
}

} // namespace vemor
