#pragma once
// One emulated MMC recorder: it executes command blocks against its tray, its disc and its mode
// pages and answers as an MMC-5 drive does, sense codes included. The disc is kept in a folder
// (Medium.h) and saved whenever its state changes, so a session burned by one program run can
// be continued by the next.
//
// Transfers: for a data-in command the drive sends what the command asks for, at most the
// allocation length; when that does not fit the buffer, only the buffer is filled and the
// result carries host status 12h (data overrun). A data-out command takes the bytes it needs
// from the buffer; a buffer that is too short or a request without the data-out direction gets
// host status 12h as well and the command is not executed. Extra buffer bytes are left alone.

#include "vdrive/Config.h"
#include "vdrive/Medium.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemor::vdrive {

enum class DataDirection { None, In, Out };

// SCSI status bytes and host statuses the drive produces.
constexpr std::uint8_t ScsiGood = 0x00;
constexpr std::uint8_t ScsiCheckCondition = 0x02;
constexpr std::uint8_t ScsiBusy = 0x08;
constexpr std::uint8_t HostDataOverrun = 0x12;

struct CommandResult {
    std::uint8_t status = ScsiGood;
    std::uint8_t hostStatus = 0;
    std::array<std::uint8_t, 18> sense{}; // fixed format, filled on CHECK CONDITION
    std::uint32_t transferred = 0;

    bool Good() const { return status == ScsiGood && hostStatus == 0; }
    std::uint8_t Key() const { return sense[2] & 0x0F; }
    std::uint8_t Asc() const { return sense[12]; }
    std::uint8_t Ascq() const { return sense[13]; }
};

// Time as the drive sees it; tests replace it to run long operations at once.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(std::chrono::microseconds d) = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::microseconds d) override;
};

// A clock that moves only when told to (or when the drive sleeps on it).
class ManualClock final : public Clock {
public:
    std::chrono::steady_clock::time_point Now() override;
    void Sleep(std::chrono::microseconds d) override { Advance(d); }
    void Advance(std::chrono::microseconds d);

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
};

class VirtualDrive {
public:
    // `folder` holds the disc. `createBlankCd`: a folder that does not exist yet gets a blank
    // 80-minute CD-R (the drive offered when nothing is configured).
    VirtualDrive(DriveConfig config, std::filesystem::path folder, bool createBlankCd = false,
                 std::shared_ptr<Clock> clock = nullptr);
    ~VirtualDrive();
    VirtualDrive(const VirtualDrive&) = delete;
    VirtualDrive& operator=(const VirtualDrive&) = delete;

    // Executes one command block. Thread-safe; commands to one drive run one at a time.
    CommandResult Execute(std::span<const std::uint8_t> cdb, DataDirection dir,
                          std::span<std::uint8_t> buffer);

    const DriveConfig& Config() const { return config_; }
    const std::filesystem::path& Folder() const { return store_.Folder(); }
    // Why the disc folder could not be read; empty when it could.
    std::string LoadError() const;
    bool TrayOpen() const;
    // Another program holds the drive's claim (PREVENT MEDIUM REMOVAL): its disc is that
    // program's until it lets go.
    bool ClaimedElsewhere() const;
    // A copy of the disc, on the open tray or inside; nothing when the drive holds none.
    std::optional<Medium> CurrentMedium() const;
    // Where the next write goes (open or next track); nothing on a closed or full disc.
    std::optional<std::int32_t> NextWritableAddress() const;

    // Changing discs from outside, as vemor-vdisc does.
    bool InsertBlank(MediumKind kind, std::int32_t capacity, std::string& error);
    bool InsertImage(MediumKind kind, const std::filesystem::path& iso, std::string& error);
    void Eject();

    // Fault switches (also read from the drive's configuration).
    FaultConfig& Faults() { return config_.faults; }
    // The disc disappears at once, as if taken out of an open tray.
    void RemoveMedium();
    // The next WRITE that covers `lba` waits, before it changes anything, until ReleaseHold.
    void HoldWriteAt(std::int32_t lba);
    // Waits until a WRITE is held; false when none arrived within `timeout`.
    bool WaitUntilHeld(std::chrono::milliseconds timeout);
    void ReleaseHold();

    // Reading recorded sectors for export: user data of data tracks, raw frames of audio ones.
    bool ReadUserData(std::int32_t lba, std::int32_t count, std::vector<std::uint8_t>& out) const;
    bool ReadRaw(std::int32_t lba, std::int32_t count, std::vector<std::uint8_t>& out) const;

    // The drive's write parameters page (page 05h, 52 bytes from the page code on).
    std::array<std::uint8_t, 52> WriteParameters() const;

    struct Impl;

private:
    DriveConfig config_;
    DiscStore store_;
    std::unique_ptr<Impl> impl_;
};

} // namespace vemor::vdrive
