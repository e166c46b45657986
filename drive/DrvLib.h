#pragma once
// TSCSIDevice: the device component both burners derive from. It owns the selected drive's
// address, turns every drive operation into an MMC command block inside an ASPI request block,
// sends it through the active transport, turns failures into LastError and reports on the debug
// stream. Information queries (DiscInfo.cpp) and erasing (Erase.cpp) are operations of it too.

#include "drive/AspiRecords.h"
#include "drive/Cdb.h"
#include "drive/DateTime.h"
#include "drive/Debug.h"
#include "drive/MmcReplies.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemor {

constexpr std::uint8_t NoAddress = 254;
constexpr std::uint8_t NoDeviceType = 127;

struct TDisc {
    bool Ready = false;
    std::uint32_t Capacity = 0;
    std::uint32_t Blocks = 0;
    std::uint32_t BlockLength = 0;
    std::uint8_t FirstSession = 0;
    std::uint8_t LastSession = 0;
    std::uint8_t DiscStatus = 0;
    std::uint16_t Profile = 0;
    std::string MediaName;
    bool Erasable = false;
    // The last session was started and never closed (an interrupted burn): appendable, its
    // session incomplete, on a disc that is written in sessions rather than in place.
    bool SessionOpen = false;
};

enum TWriteMethod : std::uint8_t { wmDAO, wmSAO, wmTAO };

using TDeviceChangedEvent = std::function<void(void* sender)>;
using TEraseDoneEvent = std::function<void(void* sender, bool withError)>;

// Capability bits (Capabilities).
enum : std::uint32_t {
    capReadCDR = 0x0001,
    capReadCDRW = 0x0002,
    capMethod2 = 0x0004,
    capReadDVDROM = 0x0008,
    capReadDVDR = 0x0030,
    capReadDVDRAM = 0x0040,
    capReadDVDPlusRW = 0x0180,
    capWriteCDR = 0x0200,
    capWriteCDRW = 0x0400,
    capTestWrite = 0x0800,
    capWriteDVDR = 0x3000,
    capWriteDVDRAM = 0x4000,
    capWriteDVDPlusRW = 0x18000,
    capUnderrunProtection = 0x40000,
};

// Offsets of the 32-bit fields of TrackInfo, converted to host order after each read.
enum TTrackInfoField {
    tiTrackStart = mmc::TrackInformation::Start,
    tiNextWritable = mmc::TrackInformation::NextWritable,
    tiFreeBlocks = mmc::TrackInformation::FreeBlocks,
    tiFixedPacketSize = mmc::TrackInformation::PacketSize,
    tiTrackSize = mmc::TrackInformation::Size,
    tiLastRecorded = mmc::TrackInformation::LastRecorded,
};

// The outcome of one command. Each thread keeps its own (TSCSIDevice::LastResult): a poll from
// another thread never changes what a writer reads about its own last command.
struct TCommandResult {
    bool completed = true;
    bool targetBusy = false;      // the target answered BUSY
    bool transportFailed = false; // the command never reached the drive, or its answer was lost
    std::string error;            // the LastError text
    std::uint8_t sense[SENSE_LEN] = {};

    std::uint8_t Key() const { return sense[2] & 0x0F; }
    std::uint8_t Asc() const { return sense[12]; }
    std::uint8_t Ascq() const { return sense[13]; }
    // The drive is busy with something that ends by itself: BUSY, or NOT READY because an
    // operation is in progress. The same command may be sent again.
    bool Busy() const;
    // NOT READY, LONG WRITE IN PROGRESS: the drive's buffer is full.
    bool BufferFull() const { return Key() == 0x02 && Asc() == 0x04 && Ascq() == 0x08; }
};

// The 22-character names of the operation codes, used in debug lines.
const std::string& CommandName(std::uint8_t opcode);

// A process-wide flag set by SelectDevice: false only for a drive that mishandles the immediate
// bit of CLOSE TRACK/SESSION.
extern std::atomic<bool> CloseImmediate;
// Set by the data writer for a disc-at-once write; SetWriteParameters reads it.
extern std::atomic<bool> DAOWrite;
// The slow-ready quirk is process-wide.
extern std::atomic<bool> SlowReadyQuirk;

class TSCSIDevice : public TDebugChannel {
public:
    TSCSIDevice();
    // A device object for a drive that another object has found already: it scans nothing, and
    // its owner sets the address (HostAdapter, Target, Lun) before the first command. A drive
    // watcher uses one so that its commands never share a device object with a burner's.
    struct TUnscanned {};
    explicit TSCSIDevice(TUnscanned);
    ~TSCSIDevice() override;
    TSCSIDevice(const TSCSIDevice&) = delete;
    TSCSIDevice& operator=(const TSCSIDevice&) = delete;

    // Selected drive.
    std::uint8_t HostAdapter = NoAddress;
    std::uint8_t Target = NoAddress;
    std::uint8_t Lun = NoAddress;
    std::int8_t AdapterCount = -1;
    std::uint8_t CapabilitiesPage[22] = {};
    std::uint8_t WriteParamsPage[54] = {};
    bool UnderrunProtection = false;
    bool TestWrite = false;
    std::string LastError;
    std::string DeviceID;
    std::uint8_t DeviceType = NoDeviceType;
    std::string DeviceDescription;
    std::uint8_t InquiryData[131] = {};
    bool DoDebug = false;
    std::uint32_t Capabilities = 0;
    std::vector<std::string> DeviceList;
    // The addresses ("0:0:0") of the devices that answered BUSY for as long as the scan asked them:
    // a drive another program keeps at work, not one that is missing.
    std::vector<std::string> BusyDevices;
    bool TargetBusy = false;
    TDeviceChangedEvent OnDeviceChange;
    SRB_HAInquiry HAInquiryBlock{};
    TEraseDoneEvent OnEraseDone;
    TDisc Disc;
    std::uint8_t TrackInfo[38] = {};
    std::uint8_t ATIPData[26] = {};
    std::uint8_t FormatCapacityData[248] = {};
    std::uint16_t DeviceMaxWriteSpeed = 0;
    std::uint16_t DeviceMaxReadSpeed = 0;
    std::uint32_t DeviceBufferSize = 0;
    std::uint32_t DeviceFreeBufferSize = 0;
    bool FinalizeDisc = false;
    // DVD-R and DVD-RW in sequential recording are written incrementally (variable packets, a
    // border per session, the disc left open unless finalised) instead of disc at once.
    bool IncrementalDVD = false;
    std::uint8_t LastSense[SENSE_LEN] = {};
    std::uint8_t WriteMethod = wmTAO;
    std::uint16_t ReadSpeed = 0;
    // Drive quirks, from the drive's identity at selection.
    bool UnderrunQuirk = false;
    bool LinkSizeQuirk = false;
    bool SessionQuirk = false;
    bool DVDQuirk = false;

    // Every wait of the layer's polling loops goes through here, so that tests can run them on
    // a clock of their own.
    std::function<void(int ms)> SleepMs;
    // True once the work these commands serve has been given up (a burn aborted). From then on
    // a drive that answers BUSY is not asked again: RetryWhileBusy and WaitWhileBusy end after
    // the command they just sent, where they would ask for minutes. A drive that reports an
    // operation in progress (a flush, a close) is still waited for, as it finishes by itself.
    // A burner sets it to its abort flag.
    std::function<bool()> StopWaiting;

    bool Erasing() const { return erasing_; }
    // Stops waiting for an erase the drive is carrying out: a blank or format cannot be stopped
    // once the drive has taken it, but nobody need wait for it. The erase's worker ends within
    // seconds, without the commands that follow an erase, and reports it unfinished.
    void AbandonEraseWait() { eraseAbandoned_ = true; }
    bool EraseWaitAbandoned() const { return eraseAbandoned_; }
    // Share of the estimated erase time used up, 0..100; 100 once the erase has ended.
    int EraseProgress() const { return eraseProgress_; }
    std::uint16_t WriteSpeed() const { return writeSpeed_; }
    // Sends SET CD SPEED with ReadSpeed and the new value, then keeps the value either way.
    void SetWriteSpeed(std::uint16_t speed);
    bool ASPIInitialized() const;

    // Life cycle and drive selection.
    bool InitializeASPI(bool useSPTIFirst);
    void QueryHostAdapter(std::uint8_t adapterId);
    void RescanDevices();
    void SelectDevice(const std::string& deviceId);
    bool SelectDeviceByLetter(char letter);
    char GetDriveLetter();
    void ReadDeviceInfo();
    bool WaitUntilReady(std::int32_t totalMs, std::int32_t stepMs);

    // Sending. Callers judge success by SRB_Status, never by the result.
    std::uint8_t ExecuteSRB(SRB_ExecSCSICmd& srb, std::int32_t timeoutMs);
    // The outcome of this thread's last command to this device.
    const TCommandResult& LastResult() const;

    // Sends with `send` until it completes. While the drive is busy (TCommandResult::Busy) it is
    // asked again after a pause that grows from 2 ms to 100 ms, at most `totalMs` in all, and
    // BusyWaitMs shows the wait. False on any other failure, when `abort` says so, when the
    // drive answers BUSY after StopWaiting, or when the wait ran out; LastResult then tells which.
    bool RetryWhileBusy(const std::function<bool()>& send, std::int32_t totalMs,
                        const std::function<bool()>& abort = {});
    // Waits until an operation started with Immed (a flush, a close) has ended: TEST UNIT READY
    // and READ DISC INFORMATION no longer answer that the drive is busy. False when it did not
    // end within `totalMs`, or once StopWaiting: the drive finishes such an operation by itself,
    // and a burn given up need not wait minutes for it.
    bool WaitWhileBusy(std::int32_t totalMs);
    // How long the current wait for a busy drive has lasted, in ms; 0 while nothing waits.
    std::int32_t BusyWaitMs() const { return busyWaitMs_; }

    // Command operations: true when the drive completed the command.
    bool TestUnitReady(std::int32_t timeoutMs = 5000);
    bool RezeroUnit();
    bool RequestSense(void* buf, std::uint8_t len);
    bool FormatUnit(std::uint8_t byte1, const std::uint8_t (&paramList)[16]);
    bool FormatBDRE(bool quick);
    bool Inquiry();
    bool StartStopUnit(bool eject);
    bool PreventAllowRemoval(bool allow);
    bool ReadFormatCapacities();
    bool ReadCapacity(std::uint32_t& lastLBA, std::uint32_t& blockLen);
    bool Read10(std::uint32_t lba, std::uint16_t blocks, void* buf, std::uint32_t len);
    bool Write10(std::uint32_t lba, std::uint16_t blocks, std::uint8_t flags, const void* buf,
                 std::uint32_t len);
    bool SynchronizeCache(std::int32_t timeoutMs, bool immed);
    bool ReadTOC(std::uint8_t format, void* buf, std::uint8_t control, bool msf, std::uint8_t number,
                 std::uint8_t len);
    bool GetConfiguration(std::uint8_t rt, std::uint8_t feature, std::uint8_t len, void* buf);
    // The write speeds the drive offers for the disc inside, in kB/s, fastest first, from GET
    // PERFORMANCE (how BD drives tell them); empty when the drive gives none.
    std::vector<std::uint32_t> WriteSpeedsKBs();
    bool ReadDiscInformation(void* buf, std::uint8_t len);
    bool ReadTrackInformation(std::uint8_t track);
    bool ReserveTrack(std::uint32_t blocks);
    bool SendOPCInformation();
    bool ModeSelect10(const void* data, std::uint8_t len);
    bool ModeSense10(std::uint8_t page, bool defaults, void* buf, std::uint16_t len);
    bool CloseTrackSession(bool closeTrack, bool immed, bool finalize, bool bdFinalize = false);
    // Closes the open last track of the disc: DVD-R and DVD-RW (which take no track FFh) by the
    // number of the last track in the last session, which also pads a reserved track that a burn
    // left half-written; every other disc with track FFh.
    bool CloseLastTrack(bool immed);
    bool ReadBufferCapacity();
    bool SendCueSheet(const void* buf, std::uint16_t len);
    bool Blank(std::uint8_t blankType);
    bool SetStreaming(const void* buf, std::uint16_t len);
    bool SetCDSpeed(std::uint16_t readX, std::uint16_t writeX);
    bool SendDVDStructure(std::uint8_t format, const void* buf, std::uint16_t len);
    bool SendDVDTimeStamp(TDateTime dateTime);

    // The 32-bit field of TrackInfo at `offset` (a TTrackInfoField).
    std::uint32_t TrackInfoField(int offset) const;

    // Drive and disc information.
    bool ReadCapabilities();
    std::uint16_t MaxWriteSpeedX();
    std::uint16_t MaxReadSpeedX();
    std::uint16_t CurrentWriteSpeedX();
    std::uint8_t GetMediaType();
    // The current profile from GET CONFIGURATION (0013h: DVD-RW in restricted overwrite); 0 when
    // the drive cannot tell.
    std::uint16_t CurrentProfile();
    bool IsErasable();
    void GetDiscInfo(TDisc& disc);
    std::uint8_t GetLastSession();
    std::uint32_t GetDiscCapacity();
    std::uint32_t GetFreeBlocks();
    void ProbeWriteModes();
    bool SetWriteParameters(bool testWrite, bool underrunProtection, std::uint16_t mediaType);

    // One burn per drive, across programs: the drive's node opened exclusively (pass-through)
    // and its medium locked with PREVENT MEDIUM REMOVAL. False, with the reason in LastError,
    // when another program burns on the drive. ReleaseDrive undoes it; so does the end of the
    // program.
    bool ClaimDrive();
    void ReleaseDrive();
    bool Claimed() const { return claimed_; }
    // The end of a write or an erase unlocks the tray, unless the drive is claimed: the claim
    // holds the lock (and with it the drive) until ReleaseDrive, through a verification or a
    // write that follows an erase.
    void AllowRemovalUnlessClaimed();

    // Erasing: BlankType 1 quick, 0 full.
    bool Erase(std::uint8_t blankType);
    // Waits until a started erase has ended (the worker has done its last command).
    void WaitForEraseEnd();

protected:
    // The last command met a BUSY drive after the work was given up (StopWaiting).
    bool WaitingStopped() const { return LastResult().targetBusy && StopWaiting && StopWaiting(); }
    // Fills a cleared request block from `cdb`, runs it and reports whether it completed.
    bool Run(const TCdb& cdb, void* buf = nullptr, bool pendingIsSuccess = false);
    void ClearSelection();
    // Makes `result` this thread's last result and the shared LastError, LastSense and TargetBusy.
    void Publish(const TCommandResult& result);
    void SetQuirks();
    void Sleep(int ms);

private:
    friend class TEraseThread;
    bool SetWriteType(std::uint8_t kind);
    void LogFailedCommand(const SRB_ExecSCSICmd& srb, const std::string& error);
    std::uint16_t writeSpeed_ = 0;
    int claimFd_ = -1;      // the exclusive descriptor of ClaimDrive
    bool claimed_ = false;  // the medium is locked by ClaimDrive
    std::mutex resultLock_; // guards LastError, LastSense and TargetBusy
    std::atomic<std::int32_t> busyWaitMs_{0};
    std::atomic<bool> erasing_{false};
    std::atomic<bool> eraseAbandoned_{false};
    std::atomic<int> eraseProgress_{0};
    std::thread eraseWorker_;
};

} // namespace vemor
