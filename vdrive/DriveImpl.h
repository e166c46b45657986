#pragma once
// Inside the virtual recorder: the drive's state and the helpers its command handlers share.
// Handlers throw CheckCondition (or DataOverrun) to end a command; Execute turns that into the
// result, so no handler has to thread a status through its own code.

#include "drive/BigEndian.h"
#include "drive/MmcReplies.h"
#include "vdrive/VirtualDrive.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vemor::vdrive {

struct CheckCondition {
    std::uint8_t key, asc, ascq;
};
struct DataOverrun {};

[[noreturn]] inline void Fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0) {
    throw CheckCondition{key, asc, ascq};
}

// The drive's write buffer.
constexpr std::uint32_t BufferBytes = 2 * 1024 * 1024;
// Blocks a stream of writes may run ahead of the saved disc: half the write buffer.
constexpr std::int64_t ProgressBlocks = 512;
// The shortest track a CD may hold: 4 seconds.
constexpr std::int32_t MinimumCdTrack = 300;

// Sense keys.
constexpr std::uint8_t NotReady = 0x2, MediumError = 0x3, HardwareError = 0x4, IllegalRequest = 0x5,
                       UnitAttention = 0x6;

// The common refusals.
[[noreturn]] inline void InvalidFieldInCdb() {
    Fail(IllegalRequest, 0x24, 0x00);
}
[[noreturn]] inline void InvalidFieldInParameters() {
    Fail(IllegalRequest, 0x26, 0x00);
}
[[noreturn]] inline void ParameterListLength() {
    Fail(IllegalRequest, 0x1A, 0x00);
}
[[noreturn]] inline void InvalidAddressForWrite() {
    Fail(IllegalRequest, 0x21, 0x02);
}
[[noreturn]] inline void LbaOutOfRange() {
    Fail(IllegalRequest, 0x21, 0x00);
}
[[noreturn]] inline void CommandSequenceError() {
    Fail(IllegalRequest, 0x2C, 0x00);
}
[[noreturn]] inline void IncompatibleFormat() {
    Fail(IllegalRequest, 0x30, 0x05);
}
[[noreturn]] inline void IllegalModeForTrack() {
    Fail(IllegalRequest, 0x64, 0x00);
}

using vemor::Get16;
using vemor::Get24;
using vemor::Get32;
using vemor::Put16;
using vemor::Put32;
// An address as READ TOC and READ DISC INFORMATION give it: LBA, or 0 M S F (LBA + 150 frames).
void PutAddress(std::uint8_t* p, std::int32_t lba, bool msf);

// One command in flight: its block and its data.
struct Cmd {
    std::span<const std::uint8_t> cdb;
    DataDirection dir;
    std::span<std::uint8_t> buffer;
    std::uint32_t transferred = 0;
    bool overrun = false;

    std::uint8_t operator[](std::size_t i) const { return i < cdb.size() ? cdb[i] : 0; }
    // Data in: sends `data`, at most `allocation` bytes of it.
    void Reply(const std::vector<std::uint8_t>& data, std::size_t allocation);
    // Data out: the first `n` bytes the host sends; throws DataOverrun when it sends fewer.
    std::span<const std::uint8_t> Take(std::size_t n) const;
};

// The track that the next write opens: its number, session and where it starts.
struct NextTrack {
    int number = 0;
    int session = 0;
    std::int32_t start = 0;
    std::int32_t pregap = 0;
    std::int32_t free = 0;
};

// A session at once write set up by SEND CUE SHEET.
struct CuePlan {
    struct Track {
        int number;
        std::uint8_t control;
        bool audio;
        std::int32_t index0, index1; // LBAs
    };
    std::vector<Track> tracks;
    std::int32_t firstLba = 0; // where writing starts (index 0 of the first track, or earlier)
    std::int32_t leadOut = 0;
    std::int32_t next = 0; // next LBA the host must write
    // CD-TEXT (the lead-in entry's data form with 40h): the host writes the lead-in from its
    // start in the ATIP to -151, 96-byte blocks of packs in six-bit form repeated over and over.
    bool cdText = false;
    std::vector<std::uint8_t> leadInPacks; // every pack received, in order
    std::vector<std::uint8_t> packs;       // one cycle of them, once the lead-in is complete
};

// The start of the lead-in of a CD-R/RW as its ATIP tells it.
std::int32_t AtipLeadInStart(const Medium& m);

struct VirtualDrive::Impl {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
    std::optional<Medium> medium;
    std::string loadError;
    bool trayOpen = false;
    bool preventRemoval = false;
    int claimFd = -1; // the lock on the drive that PREVENT MEDIUM REMOVAL takes, across programs
    std::string LockFile() const;
    // Another program holds the drive's lock (this one does not).
    bool LockedElsewhere() const;
    bool unitAttention = false;
    bool dirty = false;
    // Blocks written since the disc was last saved, and whether a write opened a track since:
    // a stream of writes is saved now and then (ProgressBlocks), so that a burn killed half-way
    // leaves its open track as a drive would, not a blank disc.
    std::int64_t unsavedBlocks = 0;
    bool trackOpened = false;

    // A blank or a format running in the background.
    std::optional<std::chrono::steady_clock::time_point> busyUntil;
    std::chrono::steady_clock::time_point busyStart;
    std::uint8_t busyAscq = 0x07;

    std::array<std::uint8_t, mmc::WriteParameters::Length> page05{};
    std::uint16_t readSpeed = 0, writeSpeed = 0; // kB/s; the write speed as asked for

    std::optional<std::int32_t> simulatedNext;    // next address of a test write
    std::optional<std::int32_t> simulatedReserve; // a track reserved during a test write

    // The write buffer: bytes waiting to reach the disc, as of `bufferStamp`.
    double bufferLevel = 0;
    std::chrono::steady_clock::time_point bufferStamp{};
    bool bufferFullAnswered = false; // the buffer_full_writes switch answered the current WRITE once

    // A WRITE (or a READ) held at a block until released (taken before `mutex`, never while
    // holding it).
    std::mutex holdMutex;
    std::condition_variable holdCv;
    std::optional<std::int32_t> holdLba, holdReadLba;
    std::string holdReleaseFile;
    bool held = false, released = false;
    void HoldIfAsked(std::optional<std::int32_t>& at, std::int32_t lba, std::uint32_t blocks);
    std::optional<CuePlan> cue;
    bool failRemoveArmed = false;

    // medium.json and the tray as this process last saw them, to notice another process
    // changing the disc or moving the tray.
    struct Stamp {
        bool trayOpen = false;
        bool exists = false;
        std::int64_t mtime = 0, size = 0, inode = 0;
        bool operator==(const Stamp&) const = default;
    } stamp;

    // Everything below runs with `mutex` held.
    DriveConfig* config = nullptr;
    const DiscStore* store = nullptr;

    void ResetPages();
    // The write parameters page belongs to the drive, not to one program: a MODE SELECT from any
    // program is what the next WRITE of every other finds, as on a real drive. It is kept in the
    // drive's folder; SyncPages takes another program's page before each command.
    void SyncPages();
    void SharePages() const;
    std::filesystem::path PagesFile() const;
    std::int64_t pagesStamp = 0;
    void LoadFromStore(bool createBlankCd);
    void CheckOutsideChange();
    // Saves the disc; when it cannot be kept (a full file system, a folder that cannot be
    // written), the drive goes back to the state its folder still holds and says so in `error`.
    bool Save(std::string& error);
    // A stream of writes is due to be saved.
    bool ProgressDue() const { return trackOpened || unsavedBlocks >= ProgressBlocks; }
    Stamp StampNow() const;
    Medium& Disc(); // the medium or NOT READY

    bool PageTestWrite() const {
        return (page05[mmc::WriteParameters::WriteType] & mmc::WriteParameters::TestWrite) != 0;
    }
    int PageWriteType() const {
        return page05[mmc::WriteParameters::WriteType] & mmc::WriteParameters::WriteTypeMask;
    }
    bool PageAudioMode() const {
        return (page05[mmc::WriteParameters::TrackMode] & mmc::WriteParameters::DataTrack) == 0;
    }
    int PageMultiSession() const {
        return page05[mmc::WriteParameters::TrackMode] >> mmc::WriteParameters::MultiSessionShift;
    }
    bool PageCopy() const {
        return (page05[mmc::WriteParameters::TrackMode] & mmc::WriteParameters::Copy) != 0;
    }
    int PageBlockType() const {
        return page05[mmc::WriteParameters::DataBlockType] & mmc::WriteParameters::DataBlockTypeMask;
    }
    std::uint8_t PageSessionFormat() const { return page05[mmc::WriteParameters::SessionFormat]; }
    std::uint16_t PagePause() const { return Get16(&page05[mmc::WriteParameters::AudioPauseLength]); }
    std::uint16_t MaxReadSpeed() const;
    std::uint16_t MaxWriteSpeed() const;
    std::span<const std::uint16_t> WriteSpeeds() const;
    // The offered write speed in use: the fastest not above the one asked for.
    std::uint16_t CurrentWriteSpeed() const;

    std::optional<NextTrack> Invisible(const Medium& m) const;
    void StartLongOperation(std::uint32_t ms, std::uint8_t ascq, bool immediate);
    // Moves the buffer level to now; the time the rest needs to reach the disc.
    std::chrono::microseconds DrainBuffer();
    // Makes room for `bytes` in the buffer: waits on media that take it so, else 2/04/08.
    void MakeRoomInBuffer(const Medium& m, std::size_t bytes);
    // The end of a flush or close: Immed leaves the drive busy while it finishes.
    void FinishFlush(bool immediate);

    // Command handlers, one a command.
    void TestUnitReady(Cmd&);
    void Rezero(Cmd&);
    void RequestSense(Cmd&);
    void FormatUnit(Cmd&);
    void Inquiry(Cmd&);
    void StartStopUnit(Cmd&);
    void PreventAllow(Cmd&);
    void ReadFormatCapacities(Cmd&);
    void ReadCapacity(Cmd&);
    void Read10(Cmd&);
    void Write10(Cmd&);
    void SynchronizeCache(Cmd&);
    void ReadToc(Cmd&);
    void GetConfiguration(Cmd&);
    void ReadDiscInformation(Cmd&);
    void ReadTrackInformation(Cmd&);
    void ReserveTrack(Cmd&);
    void SendOpcInformation(Cmd&);
    void ModeSelect10(Cmd&);
    void ModeSense10(Cmd&);
    void CloseTrackSession(Cmd&);
    void ReadBufferCapacity(Cmd&);
    void SendCueSheet(Cmd&);
    void Blank(Cmd&);
    void SetStreaming(Cmd&);
    void SetCdSpeed(Cmd&);
    void SendDvdStructure(Cmd&);
    void SendLayerBoundary(Cmd&, Medium&);
    void ReadDiscStructure(Cmd&);
    void GetPerformance(Cmd&);

    // Shared by the write path.
    void CloseOpenTrack(Medium& m);
    void CloseWith(Cmd& c, Medium& m, int function, std::uint16_t track);
    void CloseSession(Medium& m, bool finalize);
    void WriteTrackAtOnce(Cmd& c, Medium& m, std::int32_t lba, std::uint32_t blocks);
    void WriteSessionAtOnce(Cmd& c, Medium& m, std::int32_t lba, std::uint32_t blocks);
    void WriteRandom(Cmd& c, Medium& m, std::int32_t lba, std::uint32_t blocks);
    void FinishSessionAtOnce(Medium& m);
    void TakeLeadIn(std::span<const std::uint8_t> data);
    void FinishLeadIn();
    std::vector<std::uint8_t> ModePage(std::uint8_t code, int control) const;
};

} // namespace vemor::vdrive
