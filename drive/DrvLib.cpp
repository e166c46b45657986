/*
 * Carries out SCSI/MMC commands on a TSCSIDevice through the loaded ASPI layer. Each command
 * method builds a CDB with a Cdb helper and passes it to Run, which fills an SRB and hands it to
 * ExecuteSRB. ExecuteSRB sets the device's address, sends the request, waits on a per-thread
 * completion event until a deadline, and turns any failure into a TCommandResult. Publish stores
 * that result per thread and device, and copies it under a lock into the shared LastError,
 * TargetBusy and LastSense fields. RetryWhileBusy and WaitWhileBusy then decide whether to poll
 * again from LastResult().Busy(). A few answers (track information, capacities, buffer sizes) are
 * decoded from big-endian into members.
 */
#include "drive/DrvLib.h"

#include "drive/ASPI.h"
#include "drive/AspiEvent.h"
#include "drive/BigEndian.h"
#include "drive/Const.h"
#include "drive/PassThrough.h"
#include "drive/Sense.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fmt/format.h>

namespace vemor {

std::atomic<bool> CloseImmediate{true};
std::atomic<bool> DAOWrite{false};
std::atomic<bool> SlowReadyQuirk{false};

namespace {

// Every request waits at least 10 s, even when the caller's timeout is shorter.
constexpr std::int32_t MinimumWaitMs = 10000;
constexpr std::size_t LoggedDataBytes = 257;

// Every opcode first gets its two hex digits, for example 0x99 gives "99". Known opcodes are then
// replaced by their names, padded to 22 characters so the columns of the log line up.
std::array<std::string, 256> BuildCommandNames() {
    std::array<std::string, 256> names;
    for (int code = 0; code < 256; ++code)
        names[code] = fmt::format("{:02X}", code);
    const std::pair<std::uint8_t, const char*> known[] = {
        {0x00, "TEST UNIT READY"},
        {0x01, "REWIND UNIT"},
        {0x03, "REQUEST SENSE"},
        {0x04, "FORMAT UNIT"},
        {0x12, "INQUIRY"},
        {0x1B, "START STOP UNIT"},
        {0x1E, "PREVENT/ALLOW REMOVAL"},
        {0x23, "READ FORMAT CAPACITIES"},
        {0x25, "READ CAPACITY"},
        {0x28, "READ (10)"},
        {0x2A, "WRITE (10)"},
        {0x2B, "SEEK (10)"},
        {0x2E, "WRITE AND VERIFY (10)"},
        {0x2F, "VERIFY (10)"},
        {0x35, "SYNCHRONIZE CACHE"},
        {0x42, "READ SUB-CHANNEL"},
        {0x43, "READ TOC/PMA/ATIP"},
        {0x45, "PLAY AUDIO (10)"},
        {0x46, "GET CONFIGURATION"},
        {0x47, "PLAY AUDIO MSF"},
        {0x4A, "GET EVENT/STATUS NOTIF"},
        {0x4B, "PAUSE/RESUME"},
        {0x4E, "STOP PLAY/SCAN"},
        {0x51, "READ DISC INFORMATION"},
        {0x52, "READ TRACK INFORMATION"},
        {0x53, "RESERVE TRACK"},
        {0x54, "SEND OPC INFORMATION"},
        {0x55, "MODE SELECT (10)"},
        {0x58, "REPAIR TRACK"},
        {0x5A, "MODE SENSE (10)"},
        {0x5B, "CLOSE TRACK/SESSION"},
        {0x5C, "READ BUFFER CAPACITY"},
        {0x5D, "SEND CUE SHEET"},
        {0xA1, "BLANK"},
        {0xA2, "SEND EVENT"},
        {0xA3, "SEND KEY"},
        {0xA4, "REPORT KEY"},
        {0xA5, "PLAY AUDIO (12)"},
        {0xA6, "LOAD/UNLOAD CD/DVD"},
        {0xA7, "SET READ AHEAD"},
        {0xA8, "READ (12)"},
        {0xAA, "WRITE (12)"},
        {0xAC, "GET PERFORMANCE"},
        {0xAD, "READ DVD STRUCTURE"},
        {0xB6, "SET STREAMING"},
        {0xB9, "READ CD MSF"},
        {0xBA, "SCAN"},
        {0xBB, "SET CD SPEED"},
        {0xBD, "MECHANISM STATUS"},
        {0xBE, "READ CD"},
        {0xBF, "SEND DVD STRUCTURE"},
    };
    for (const auto& [code, name] : known)
        names[code] = fmt::format("{:<22}", name);
    return names;
}

// Commands whose failure is routine (polls, probes, optional settings) and not worth a line.
bool IsQuietCommand(std::uint8_t opcode) {
    // A failure of any opcode in this list is not logged.
    static constexpr std::uint8_t quiet[] = {0x00, 0x01, 0x12, 0x1B, 0x1E, 0x23, 0x35, 0x43, 0x46,
                                             0x51, 0x52, 0x55, 0x5A, 0x5C, 0xAC, 0xB6, 0xBB};
    return std::find(std::begin(quiet), std::end(quiet), opcode) != std::end(quiet);
}

// The const_cast is needed because atomic_ref takes a non-const reference; the load sees a status
// written by another thread.
std::uint8_t Status(const SRB_ExecSCSICmd& srb) {
    // An ASPI layer may complete the request on a thread of its own.
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(srb.SRB_Status)).load();
}

} // namespace

// The table is built once, on the first call.
const std::string& CommandName(std::uint8_t opcode) {
    static const std::array<std::string, 256> names = BuildCommandNames();
    return names[opcode];
}

// The adapter query and device scan run only when a layer is already loaded; otherwise the device
// stays unscanned.
TSCSIDevice::TSCSIDevice() : TSCSIDevice(TUnscanned{}) {
    if (GetASPIInitialized()) {
        QueryHostAdapter(0);
        RescanDevices();
    }
}

// Sleep goes through SleepMs, so the waits of the retry loops can be replaced by assigning another
// function.
TSCSIDevice::TSCSIDevice(TUnscanned) {
    SleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

// Waits for a running erase to end, then closes the exclusive node if one is still open.
TSCSIDevice::~TSCSIDevice() {
    WaitForEraseEnd();
    if (claimFd_ >= 0)
        PassThroughOs().Close(claimFd_);
}

void TSCSIDevice::Sleep(int ms) {
    if (ms > 0)
        SleepMs(ms);
}

bool TSCSIDevice::ASPIInitialized() const {
    return GetASPIInitialized();
}

// An exception while loading counts as a failed load; the adapter query and device rescan run only
// after a successful one.
bool TSCSIDevice::InitializeASPI(bool useSPTIFirst) {
    bool ok = false;
    try {
        ok = LoadASPILayer(useSPTIFirst);
    } catch (...) {
        ok = false;
    }
    if (ok) {
        QueryHostAdapter(0);
        RescanDevices();
    }
    return ok;
}

// A failed inquiry sets AdapterCount to -1; a reported count of 0 is taken as 7.
void TSCSIDevice::QueryHostAdapter(std::uint8_t adapterId) {
    HAInquiryBlock = SRB_HAInquiry{};
    HAInquiryBlock.SRB_Cmd = SC_HA_INQUIRY;
    HAInquiryBlock.SRB_HaId = adapterId;
    SendASPI32Command(&HAInquiryBlock);
    if (HAInquiryBlock.SRB_Status != SS_COMP)
        AdapterCount = -1;
    else
        AdapterCount = static_cast<std::int8_t>(HAInquiryBlock.HA_Count == 0 ? 7 : HAInquiryBlock.HA_Count);
}

namespace {

// Each thread's last result, one a device.
TCommandResult& ThreadResult(const TSCSIDevice* device) {
    // The results live in a thread_local list keyed by device pointer and searched linearly, so
    // one thread never sees another's result; entries are never removed.
    thread_local std::vector<std::pair<const TSCSIDevice*, TCommandResult>> results;
    for (auto& [owner, result] : results)
        if (owner == device)
            return result;
    results.emplace_back(device, TCommandResult{});
    return results.back().second;
}

// Statuses that say the request never reached the drive or its answer was lost on the way:
// the device is gone (unplugged, refused by the system), not busy.
bool IsTransportFailure(const SRB_ExecSCSICmd& srb, std::uint8_t status) {
    // Such failures are reported with a lost-connection prefix, and Busy is false for them.
    if (status == SS_NO_DEVICE || status == SS_INVALID_HA || status == SS_ILLEGAL_MODE)
        return true;
    return status == SS_ERR && (srb.SRB_HaStat == HASTAT_SEL_TO || srb.SRB_HaStat == HASTAT_BUS_FREE ||
                                srb.SRB_HaStat == 0x0E /* bus reset */);
}

} // namespace

// Busy is true for a target-busy status, or for sense key 2 with ASC 04 and one of the listed
// ASCQs. A transport failure is never busy, so retry loops stop at once when the drive is gone.
bool TCommandResult::Busy() const {
    if (transportFailed)
        return false;
    if (targetBusy)
        return true;
    // In progress: cause not reportable, becoming ready, format, operation, long write.
    const std::uint8_t q = Ascq();
    return Key() == 0x02 && Asc() == 0x04 && (q == 0x00 || q == 0x01 || q == 0x04 || q == 0x07 || q == 0x08);
}

const TCommandResult& TSCSIDevice::LastResult() const {
    return ThreadResult(this);
}

// The thread's own copy is written without the lock; the shared fields hold whichever thread
// published last.
void TSCSIDevice::Publish(const TCommandResult& result) {
    ThreadResult(this) = result;
    std::lock_guard<std::mutex> g(resultLock_);
    LastError = result.error;
    TargetBusy = result.targetBusy;
    std::memcpy(LastSense, result.sense, sizeof LastSense);
}

std::uint8_t TSCSIDevice::ExecuteSRB(SRB_ExecSCSICmd& srb, std::int32_t timeoutMs) {
    TCommandResult result;
    // Fails without sending anything when no layer is loaded or the device has no address. This is
    // the only return other than SS_COMP, and Run treats it as failure.
    if (!GetASPIInitialized() || HostAdapter == NoAddress) {
        result.completed = false;
        result.transportFailed = true;
        Publish(result);
        return SS_ILLEGAL_MODE;
    }

    // One completion event per issuing thread, reused: a layer that signals late must never
    // find its event freed.
    AspiCompletionEvent* event = nullptr;
    // The event is used only when the request asks for notification; the thread_local instance
    // stays alive for the whole thread.
    if (srb.SRB_Flags & SRB_EVENT_NOTIFY) {
        thread_local AspiCompletionEvent completion;
        event = &completion;
        event->Reset();
    }
    srb.SRB_PostProc = event;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = HostAdapter;
    srb.SRB_Target = Target;
    srb.SRB_Lun = Lun;
    // Puts the LUN in the top three bits of CDB byte 1: LUN 1 with a byte of 0x02 gives 0x22.
    srb.SRB_SenseLen = 14;
    srb.CDBByte[1] = static_cast<std::uint8_t>((srb.CDBByte[1] & 0x1F) | (Lun << 5));
    // With a timeout of 100 ms the wait is still 10000 ms.
    const std::int32_t waitMs = std::max(timeoutMs, MinimumWaitMs);

    // A CDB whose first byte is 0xFF is marked complete without being sent.
    if (srb.CDBByte[0] == 0xFF)
        srb.SRB_Status = SS_COMP;
    else
        SendASPI32Command(&srb);

    if (event) {
        // The status is written before the event is set, so it decides; a wake-up left over
        // from an earlier request only costs another round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // Wakes at most every remaining span plus 1 ms and rechecks the status; a wake-up while
        // the status is still pending only resets the event.
        while (Status(srb) == SS_PENDING) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            if (event->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                            std::chrono::milliseconds(1)))
                event->Reset();
        }
    }

    const std::uint8_t status = Status(srb);
    // A request still pending at the deadline gets no error text or sense here; only a finished
    // failure does.
    if (status != SS_COMP && status != SS_PENDING) {
        result.completed = false;
        result.error = BuildErrorText(srb, result.targetBusy);
        result.transportFailed = IsTransportFailure(srb, status);
        if (result.transportFailed)
            result.error = std::string(LoadStr(StrId::DriveConnectionLost)) + ": " + result.error;
        std::memcpy(result.sense, srb.SenseArea, sizeof result.sense);
    }
    Publish(result);
    if (!result.completed) {
        // Bytes 12 and 13 of fixed-format sense data are ASC and ASCQ; 04/08 (long write in
        // progress) is not logged.
        const bool longWrite = srb.SenseArea[12] == 0x04 && srb.SenseArea[13] == 0x08;
        if (!IsQuietCommand(srb.CDBByte[0]) && !longWrite)
            LogFailedCommand(srb, result.error);
    }
    // Past this point a still pending request looks to the caller like a host-adapter timeout.
    if (status == SS_PENDING) {
        srb.SRB_Status = SS_ERR;
        srb.SRB_HaStat = HASTAT_TIMEOUT;
    }
    // Once sent, the request always returns SS_COMP; the caller reads the outcome from the SRB's
    // status.
    return SS_COMP;
}

bool TSCSIDevice::RetryWhileBusy(const std::function<bool()>& send, std::int32_t totalMs,
                                 const std::function<bool()>& abort) {
    // Pauses double from 2 ms up to a cap of 100 ms (2, 4, 8 … 64, then 100). `waited` counts only
    // the pauses, not the command time, and busyWaitMs_ shows that count to other code until the
    // loop ends and sets it back to 0.
    std::int32_t waited = 0, pause = 2;
    for (;;) {
        if (send()) {
            busyWaitMs_ = 0;
            return true;
        }
        if (!LastResult().Busy() || waited >= totalMs || (abort && abort()) || WaitingStopped()) {
            busyWaitMs_ = 0;
            return false;
        }
        Sleep(pause);
        waited += pause;
        busyWaitMs_ = waited;
        pause = std::min(pause * 2, 100);
    }
}

// Counts as busy when TEST UNIT READY or READ DISC INFORMATION fails with a busy result. The
// second command is tried whenever the first is not busy, including when it fails for another
// reason. Pauses double from 10 ms up to a cap of 500 ms, and the return is true once the drive is
// not busy.
bool TSCSIDevice::WaitWhileBusy(std::int32_t totalMs) {
    std::int32_t waited = 0, pause = 10;
    for (;;) {
        bool busy = !TestUnitReady(5000) && LastResult().Busy();
        if (!busy) {
            std::uint8_t info[34];
            busy = !ReadDiscInformation(info, sizeof info) && LastResult().Busy();
        }
        if (!busy || waited >= totalMs || (StopWaiting && StopWaiting())) {
            busyWaitMs_ = 0;
            return !busy;
        }
        Sleep(pause);
        waited += pause;
        busyWaitMs_ = waited;
        pause = std::min(pause * 2, 500);
    }
}

// The log line holds: name, opcode, flags, CDB length, adapter:target:LUN, SRB status, buffer
// length, CDB bytes 1 to 15, optional data, then host and target status, sense bytes 0 and 2, ASC,
// ASCQ and the error text.
void TSCSIDevice::LogFailedCommand(const SRB_ExecSCSICmd& srb, const std::string& error) {
    std::string line = "<<< " + CommandName(srb.CDBByte[0]) + " ";
    line += fmt::format("({:02X}) {{{:02X}|{:02X}}} - ", srb.CDBByte[0], srb.SRB_Flags, srb.SRB_CDBLen);
    line += fmt::format("{}:{:X}:{} <{:02X}> [{:04X}] ", srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun,
                        srb.SRB_Status, static_cast<std::uint32_t>(srb.SRB_BufLen));
    for (int i = 1; i < 16; ++i)
        line += fmt::format("{:02X} ", srb.CDBByte[i]);
    line += " | ";
    // The data (a write's 64 KiB, of which the first bytes) only when asked for: it would fill a
    // line per retry.
    if (srb.SRB_BufPointer && DoDebug) {
        const auto* data = static_cast<const std::uint8_t*>(srb.SRB_BufPointer);
        // At most 257 bytes of data are written to the log.
        const std::size_t count = std::min<std::size_t>(LoggedDataBytes, srb.SRB_BufLen);
        for (std::size_t i = 0; i < count; ++i)
            line += fmt::format("{:02X} ", data[i]);
    }
    line += fmt::format("= {:02X} {:02X} {:02X} {:02X} ASC:{:02X},ASQ:{:02X} {}", srb.SRB_HaStat,
                        srb.SRB_TargStat, srb.SenseArea[0], srb.SenseArea[2], srb.SenseArea[12],
                        srb.SenseArea[13], error);
    DebugMessage(line, 0);
}

// The SRB starts zeroed, and all CDB bytes are copied whatever cdb.length says.
bool TSCSIDevice::Run(const TCdb& cdb, void* buf, bool pendingIsSuccess) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Flags = cdb.flags;
    srb.SRB_BufLen = cdb.dataLength;
    srb.SRB_BufPointer = buf;
    srb.SRB_CDBLen = cdb.length;
    std::memcpy(srb.CDBByte, cdb.bytes, sizeof srb.CDBByte);
    // A request that was never sent (no transport, no drive) is a failure even for the
    // commands that take a still pending request as accepted.
    if (ExecuteSRB(srb, cdb.timeoutMs) != SS_COMP)
        return false;
    const std::uint8_t status = Status(srb);
    return status == SS_COMP || (pendingIsSuccess && status == SS_PENDING);
}

// Command operations.

bool TSCSIDevice::TestUnitReady(std::int32_t timeoutMs) {
    return Run(CdbTestUnitReady(timeoutMs));
}

bool TSCSIDevice::RezeroUnit() {
    return Run(CdbRezeroUnit());
}

bool TSCSIDevice::RequestSense(void* buf, std::uint8_t len) {
    return Run(CdbRequestSense(len), buf);
}

bool TSCSIDevice::FormatUnit(std::uint8_t byte1, const std::uint8_t (&paramList)[16]) {
    std::uint8_t data[16];
    std::memcpy(data, paramList, sizeof data);
    return Run(CdbFormatUnit(byte1), data);
}

bool TSCSIDevice::Inquiry() {
    return Run(CdbInquiry(), InquiryData);
}

bool TSCSIDevice::StartStopUnit(bool eject) {
    return Run(CdbStartStopUnit(eject));
}

bool TSCSIDevice::PreventAllowRemoval(bool allow) {
    return Run(CdbPreventAllowRemoval(allow));
}

bool TSCSIDevice::ReadFormatCapacities() {
    std::memset(FormatCapacityData, 0, sizeof FormatCapacityData);
    return Run(CdbReadFormatCapacities(), FormatCapacityData);
}

bool TSCSIDevice::ReadCapacity(std::uint32_t& lastLBA, std::uint32_t& blockLen) {
    std::uint8_t answer[8] = {};
    if (!Run(CdbReadCapacity(), answer))
        return false;
    lastLBA = Get32(answer);
    blockLen = Get32(answer + 4);
    return true;
}

bool TSCSIDevice::Read10(std::uint32_t lba, std::uint16_t blocks, void* buf, std::uint32_t len) {
    return Run(CdbRead10(lba, blocks, len), buf);
}

bool TSCSIDevice::Write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags, const void* buf,
                          std::uint32_t len) {
    return Run(CdbWrite10(lba, blocks, flags, len), const_cast<void*>(buf), true);
}

bool TSCSIDevice::SynchronizeCache(std::int32_t timeoutMs, bool immed) {
    return Run(CdbSynchronizeCache(timeoutMs, immed));
}

bool TSCSIDevice::ReadTOC(std::uint8_t format, void* buf, std::uint8_t control, bool msf, std::uint8_t number,
                          std::uint8_t len) {
    return Run(CdbReadTOC(format, control, msf, number, len), buf);
}

// Reads up to 16 descriptors of 16 bytes after an 8-byte header. The header's length plus 4,
// capped at the buffer, bounds the loop: a length of 36 gives 40 bytes, so descriptors at 8 and
// 24. The write speed sits at offset 12 of each descriptor; zero speeds are dropped, and the rest
// are sorted from fastest and have duplicates removed.
std::vector<std::uint32_t> TSCSIDevice::WriteSpeedsKBs() {
    constexpr std::uint16_t Most = 16;
    std::uint8_t answer[8 + 16 * Most] = {};
    std::vector<std::uint32_t> speeds;
    if (!Run(CdbGetWriteSpeeds(Most), answer))
        return speeds;
    const std::uint32_t length = std::min<std::uint32_t>(Get32(answer) + 4, sizeof answer);
    for (std::uint32_t at = 8; at + 16 <= length; at += 16)
        if (const std::uint32_t kbs = Get32(answer + at + 12); kbs > 0)
            speeds.push_back(kbs);
    std::sort(speeds.begin(), speeds.end(), std::greater<>());
    speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());
    return speeds;
}

bool TSCSIDevice::GetConfiguration(std::uint8_t rt, std::uint8_t feature, std::uint8_t len, void* buf) {
    return Run(CdbGetConfiguration(rt, feature, len), buf);
}

bool TSCSIDevice::ReadDiscInformation(void* buf, std::uint8_t len) {
    return Run(CdbReadDiscInformation(len), buf);
}

// Turns the big-endian answer into host order in place: the 16-bit length at offset 0 and the
// 32-bit fields at the listed offsets. TrackInfoField reads them back afterwards. On failure the
// buffer stays all zero.
bool TSCSIDevice::ReadTrackInformation(std::uint8_t track) {
    std::memset(TrackInfo, 0, sizeof TrackInfo);
    if (!Run(CdbReadTrackInformation(track), TrackInfo))
        return false;
    const std::uint16_t length = static_cast<std::uint16_t>((TrackInfo[0] << 8) | TrackInfo[1]);
    std::memcpy(TrackInfo, &length, sizeof length);
    for (int offset :
         {tiTrackStart, tiNextWritable, tiFreeBlocks, tiFixedPacketSize, tiTrackSize, tiLastRecorded}) {
        const std::uint32_t value = Get32(TrackInfo + offset);
        std::memcpy(TrackInfo + offset, &value, sizeof value);
    }
    return true;
}

// An offset whose four bytes would not fit inside TrackInfo gives 0.
std::uint32_t TSCSIDevice::TrackInfoField(int offset) const {
    std::uint32_t value = 0;
    if (offset >= 0 && offset + 4 <= static_cast<int>(sizeof TrackInfo))
        std::memcpy(&value, TrackInfo + offset, sizeof value);
    return value;
}

bool TSCSIDevice::ReserveTrack(std::uint32_t blocks) {
    std::uint8_t unused[8] = {};
    return Run(CdbReserveTrack(blocks), unused);
}

bool TSCSIDevice::SendOPCInformation() {
    return Run(CdbSendOPCInformation());
}

// The data is copied into a 512-byte zeroed buffer; len is 8-bit, so at most 255 bytes are copied.
bool TSCSIDevice::ModeSelect10(const void* data, std::uint8_t len) {
    std::uint8_t buffer[512] = {};
    std::memcpy(buffer, data, len);
    return Run(CdbModeSelect10(len), buffer);
}

bool TSCSIDevice::ModeSense10(std::uint8_t page, bool defaults, void* buf, std::uint16_t len) {
    // The transfer goes through a buffer of the mode pages' largest size; the caller gets at
    // most that much.
    std::uint8_t buffer[512] = {};
    len = std::min<std::uint16_t>(len, sizeof buffer);
    // `buf` is zeroed first, so a failed command leaves the caller zeros.
    std::memset(buf, 0, len);
    if (!Run(CdbModeSense10(page, defaults, len), buffer))
        return false;
    std::memcpy(buf, buffer, len);
    return true;
}

bool TSCSIDevice::CloseTrackSession(bool closeTrack, bool immed, bool finalize, bool bdFinalize) {
    return Run(CdbCloseTrackSession(closeTrack, immed, finalize, bdFinalize));
}

// For the listed DVD profiles, the track to close is the last one in the last session, from its
// low and high bytes (low 3, high 0 gives track 3). Every other profile goes to CloseTrackSession.
bool TSCSIDevice::CloseLastTrack(bool immed) {
    const std::uint16_t profile = CurrentProfile();
    // DVD-R, DVD-RW sequential, DVD-R DL sequential and layer jump.
    if (profile != 0x0011 && profile != 0x0014 && profile != 0x0015 && profile != 0x0016)
        return CloseTrackSession(true, immed, false);
    namespace DI = mmc::DiscInformation;
    std::uint8_t info[DI::Length] = {};
    if (!ReadDiscInformation(info, sizeof info))
        return false;
    const auto track = static_cast<std::uint16_t>(info[DI::LastTrackInLastSession] |
                                                  info[DI::LastTrackInLastSessionHigh] << 8);
    return Run(CdbCloseTrack(track, immed));
}

// A failed read sets the free size to 0. A free size of 0xFFFFFFFF is taken as the whole buffer.
bool TSCSIDevice::ReadBufferCapacity() {
    std::uint8_t answer[32] = {};
    if (!Run(CdbReadBufferCapacity(), answer)) {
        DeviceFreeBufferSize = 0;
        return false;
    }
    DeviceBufferSize = Get32(answer + 4);
    DeviceFreeBufferSize = Get32(answer + 8);
    if (DeviceFreeBufferSize == 0xFFFFFFFF)
        DeviceFreeBufferSize = DeviceBufferSize;
    return true;
}

bool TSCSIDevice::SendCueSheet(const void* buf, std::uint16_t len) {
    return Run(CdbSendCueSheet(len), const_cast<void*>(buf));
}

bool TSCSIDevice::Blank(std::uint8_t blankType) {
    return Run(CdbBlank(blankType), nullptr, true);
}

bool TSCSIDevice::SetStreaming(const void* buf, std::uint16_t len) {
    return Run(CdbSetStreaming(len), const_cast<void*>(buf));
}

bool TSCSIDevice::SetCDSpeed(std::uint16_t readX, std::uint16_t writeX) {
    return Run(CdbSetCDSpeed(readX, writeX));
}

bool TSCSIDevice::SendDVDStructure(std::uint8_t format, const void* buf, std::uint16_t len) {
    return Run(CdbSendDVDStructure(format, len), const_cast<void*>(buf));
}

bool TSCSIDevice::SendDVDTimeStamp(TDateTime dateTime) {
    // The first two bytes give the list length 0x14 = 20, which is the 22 bytes minus those two.
    // The 14 digits YYYYMMDDhhmmss go at offset 8.
    std::uint8_t list[22] = {0x00, 0x14};
    const CalendarTime t = DecodeDateTime(dateTime);
    const std::string stamp =
        fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
    std::memcpy(list + 8, stamp.data(), std::min<std::size_t>(stamp.size(), 14));
    return SendDVDStructure(0x0F, list, sizeof list);
}

// Sends the current ReadSpeed with the new write speed, and records writeSpeed_ whether or not the
// drive took the command.
void TSCSIDevice::SetWriteSpeed(std::uint16_t speed) {
    SetCDSpeed(ReadSpeed, speed);
    writeSpeed_ = speed;
}

} // namespace vemor
