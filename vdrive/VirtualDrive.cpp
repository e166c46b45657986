/*
 * Runs MMC commands against the disc in its folder. Execute finds the opcode in a table and checks
 * CDB length, reserved bits, fault switches, unit attention and busy state, all under the drive
 * mutex, before calling the Impl handler; afterwards it saves the disc when it is dirty. Other
 * processes share the folder: medium.json is compared with a stamp before each command and
 * reloaded when it changed, and page 05h travels through a file. The write and read holds act
 * before the mutex is taken, so other callers keep running while a command waits.
 */
#include "vdrive/DriveImpl.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vemor::vdrive {

void SystemClock::Sleep(std::chrono::microseconds d) {
    std::this_thread::sleep_for(d);
}

std::chrono::steady_clock::time_point ManualClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::Advance(std::chrono::microseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

void PutAddress(std::uint8_t* p, std::int32_t lba, bool msf) {
    if (!msf) {
        Put32(p, static_cast<std::uint32_t>(lba));
        return;
    }
    // Example: LBA 0 gives 150 frames, 00:02:00. LBA -151 gives -1 frames, wrapped to 449999,
    // which is 99:59:74.
    std::int32_t frames = lba + 150;
    if (frames < 0) // addresses before 00:00:00 wrap as the lead-in does, from 100:00:00 down
        frames += 100 * 4500;
    p[0] = 0;
    p[1] = static_cast<std::uint8_t>(frames / 4500);
    p[2] = static_cast<std::uint8_t>(frames / 75 % 60);
    p[3] = static_cast<std::uint8_t>(frames % 75);
}

// Sends at most `allocation` bytes. Example: 40 bytes of data, allocation 8 and a 4-byte buffer
// copy 4 bytes and flag an overrun. A command with no incoming data phase only flags the overrun.
void Cmd::Reply(const std::vector<std::uint8_t>& data, std::size_t allocation) {
    std::size_t n = std::min(data.size(), allocation);
    if (n == 0)
        return;
    if (dir != DataDirection::In) {
        overrun = true;
        return;
    }
    std::size_t fits = std::min(n, buffer.size());
    std::copy_n(data.begin(), fits, buffer.begin());
    transferred = static_cast<std::uint32_t>(fits);
    overrun = fits < n;
}

// Throws DataOverrun when the command carries no outgoing data or the host sent fewer than `n`
// bytes; Execute turns that into a host data overrun.
std::span<const std::uint8_t> Cmd::Take(std::size_t n) const {
    if (n == 0)
        return {};
    if (dir != DataDirection::Out || buffer.size() < n)
        throw DataOverrun{};
    return buffer.first(n);
}

namespace {

using Handler = void (VirtualDrive::Impl::*)(Cmd&);

struct CommandSpec {
    std::uint8_t opcode;
    std::uint8_t length;
    bool needsMedium;
    bool runsWhileBusy; // answers while a blank or format runs, and does not report unit attention
    Handler handler;
    // Execute checks bytes 1 to length-1 against this mask. Example: Read10's byte 1 mask 0x18
    // allows only bits 3 and 4, so any other bit set there ends the command as an invalid field in
    // the CDB.
    std::array<std::uint8_t, 12> allowed; // bits a host may set, byte by byte (byte 0 is the opcode)
};

using I = VirtualDrive::Impl;
constexpr std::uint8_t F = 0xFF;

const CommandSpec Commands[] = {
    {0x00, 6, true, false, &I::TestUnitReady, {F, 0, 0, 0, 0, 0}},
    {0x01, 6, true, false, &I::Rezero, {F, 0, 0, 0, 0, 0}},
    {0x03, 6, false, true, &I::RequestSense, {F, 0x01, 0, 0, F, 0}},
    {0x04, 6, true, false, &I::FormatUnit, {F, 0x1F, F, F, F, 0}},
    {0x12, 6, false, true, &I::Inquiry, {F, 0x01, F, F, F, 0}},
    {0x1B, 6, false, false, &I::StartStopUnit, {F, 0x01, 0, 0, 0xF3, 0}},
    {0x1E, 6, false, false, &I::PreventAllow, {F, 0, 0, 0, 0x03, 0}},
    {0x23, 10, true, false, &I::ReadFormatCapacities, {F, 0, 0, 0, 0, 0, 0, F, F, 0}},
    {0x25, 10, true, false, &I::ReadCapacity, {F, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0x28, 10, true, false, &I::Read10, {F, 0x18, F, F, F, F, 0x1F, F, F, 0}},
    {0x2A, 10, true, false, &I::Write10, {F, 0x18, F, F, F, F, 0x1F, F, F, 0}},
    {0x35, 10, true, false, &I::SynchronizeCache, {F, 0x02, F, F, F, F, 0, F, F, 0}},
    {0x43, 10, true, false, &I::ReadToc, {F, 0x02, 0x0F, 0, 0, 0, F, F, F, 0xC0}},
    {0x46, 10, false, true, &I::GetConfiguration, {F, 0x03, F, F, 0, 0, 0, F, F, 0}},
    {0x51, 10, true, false, &I::ReadDiscInformation, {F, 0x07, 0, 0, 0, 0, 0, F, F, 0}},
    {0x52, 10, true, false, &I::ReadTrackInformation, {F, 0x07, F, F, F, F, 0, F, F, 0}},
    {0x53, 10, true, false, &I::ReserveTrack, {F, 0x01, F, F, F, F, F, F, F, 0}},
    {0x54, 10, true, false, &I::SendOpcInformation, {F, 0x03, 0, 0, 0, 0, 0, F, F, 0}},
    {0x55, 10, false, false, &I::ModeSelect10, {F, 0x11, 0, 0, 0, 0, 0, F, F, 0}},
    {0x5A, 10, false, false, &I::ModeSense10, {F, 0x18, F, F, 0, 0, 0, F, F, 0}},
    {0x5B, 10, true, false, &I::CloseTrackSession, {F, 0x01, 0x07, 0, F, F, 0, 0, 0, 0}},
    {0x5C, 10, false, false, &I::ReadBufferCapacity, {F, 0x01, 0, 0, 0, 0, 0, F, F, 0}},
    {0x5D, 10, true, false, &I::SendCueSheet, {F, 0, 0, 0, 0, 0, F, F, F, 0}},
    {0xA1, 12, true, false, &I::Blank, {F, 0x17, F, F, F, F, 0, 0, 0, 0, 0, 0}},
    {0xAC, 12, false, false, &I::GetPerformance, {F, 0x1F, F, F, F, F, 0, 0, F, F, F, 0}},
    {0xAD, 12, true, false, &I::ReadDiscStructure, {F, 0x0F, F, F, F, F, F, F, F, F, 0xC0, 0}},
    {0xB6, 12, false, false, &I::SetStreaming, {F, 0, 0, 0, 0, 0, 0, 0, F, F, F, 0}},
    {0xBB, 12, false, false, &I::SetCdSpeed, {F, 0x03, F, F, F, F, 0, 0, 0, 0, 0, 0}},
    {0xBF, 12, true, false, &I::SendDvdStructure, {F, 0, 0, 0, 0, 0, 0, F, F, F, 0xC0, 0}},
};

const CommandSpec* Find(std::uint8_t opcode) {
    for (const auto& c : Commands)
        if (c.opcode == opcode)
            return &c;
    return nullptr;
}

// Fixed-format sense, current error (70h), with an additional length of 10, so 18 bytes are
// meaningful.
void FillSense(CommandResult& r, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    r.status = ScsiCheckCondition;
    r.sense.fill(0);
    r.sense[0] = 0x70;
    r.sense[2] = key;
    r.sense[7] = 10;
    r.sense[12] = asc;
    r.sense[13] = ascq;
}

} // namespace

// Construction, loading and saving.

VirtualDrive::VirtualDrive(DriveConfig config, std::filesystem::path folder, bool createBlankCd,
                           std::shared_ptr<Clock> clock)
    : config_(std::move(config)), store_(std::move(folder)), impl_(std::make_unique<Impl>()) {
    // Without an injected clock the drive sleeps and reads real time.
    impl_->clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    impl_->config = &config_;
    impl_->store = &store_;
    impl_->ResetPages();
    // The remove-medium fault is armed only when a positive command count is configured.
    impl_->failRemoveArmed = config_.faults.removeMediumAfter > 0;
    impl_->holdLba = config_.faults.holdWriteLba;
    impl_->holdReadLba = config_.faults.holdReadLba;
    impl_->holdReleaseFile = config_.faults.holdReleaseFile;
    // The buffer starts drained at construction time, so the first DrainBuffer counts only time
    // since then.
    impl_->bufferStamp = impl_->clock->Now();
    std::lock_guard lock(impl_->mutex);
    impl_->LoadFromStore(createBlankCd);
}

// Unsaved state is written on the way out; a failure has nobody to report to.
VirtualDrive::~VirtualDrive() {
    std::lock_guard lock(impl_->mutex);
    std::string error; // nobody is left to tell
    if (impl_->dirty)
        impl_->Save(error);
    // The program lets go of the drive with the layer, as with the end of the program.
    if (impl_->claimFd >= 0)
        ::close(impl_->claimFd);
}

// Defaults: track-at-once, a data track, mode 1 blocks and a 150-block audio pause; both speeds
// start at their maximum.
void VirtualDrive::Impl::ResetPages() {
    namespace WP = mmc::WriteParameters;
    page05.fill(0);
    page05[mmc::ModePage::Code] = WP::Code;
    page05[mmc::ModePage::PageLength] = WP::PageLengthValue;
    page05[WP::WriteType] = WP::TrackAtOnce;
    page05[WP::TrackMode] = WP::DataTrackMode; // no next session
    page05[WP::DataBlockType] = WP::Mode1Block;
    Put16(&page05[WP::AudioPauseLength], 150);
    readSpeed = MaxReadSpeed();
    writeSpeed = MaxWriteSpeed();
}

std::filesystem::path VirtualDrive::Impl::PagesFile() const {
    return store->Folder() / "write-parameters";
}

namespace {
// Mixes modification time in nanoseconds with the inode, so a file renamed into place changes the
// stamp even with the same mtime. 0 means stat failed, which SyncPages reads as no file.
std::int64_t FileStamp(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec +
           static_cast<std::int64_t>(st.st_ino) * 13;
}
} // namespace

// Reads the shared page only when the file's stamp changed. It is taken only when a full page was
// read and its code byte is page 05h. The stamp is recorded even for a rejected file, so it is not
// read again on every command.
void VirtualDrive::Impl::SyncPages() {
    if (!store)
        return;
    const std::filesystem::path file = PagesFile();
    const std::int64_t now = FileStamp(file);
    if (now == 0 || now == pagesStamp)
        return;
    std::ifstream in(file, std::ios::binary);
    std::array<std::uint8_t, mmc::WriteParameters::Length> page{};
    if (in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size())) &&
        page[mmc::ModePage::Code] == mmc::WriteParameters::Code)
        page05 = page;
    pagesStamp = now;
}

// Skipped when the disc folder is missing, so sharing never creates the folder. The own stamp is
// recorded afterwards so that SyncPages does not reload the page this drive just wrote.
void VirtualDrive::Impl::SharePages() const {
    if (!store)
        return;
    std::error_code ec;
    if (!std::filesystem::is_directory(store->Folder(), ec))
        return;
    // Written whole under another name, then renamed: a reader never sees half a page.
    const std::filesystem::path file = PagesFile(), part = file.string() + ".new";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(page05.data()), static_cast<std::streamsize>(page05.size()));
        if (!out)
            return;
    }
    std::filesystem::rename(part, file, ec);
    const_cast<Impl*>(this)->pagesStamp = FileStamp(file);
}

// Tray state plus mtime, size and inode of medium.json. DiscStore::Save replaces the file by
// rename, so each save usually changes the inode as well.
VirtualDrive::Impl::Stamp VirtualDrive::Impl::StampNow() const {
    Stamp s;
    s.trayOpen = store->TrayOpen();
    struct stat st {};
    if (::stat(store->MediumFile().c_str(), &st) == 0) {
        s.exists = true;
        s.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.size = st.st_size;
        s.inode = static_cast<std::int64_t>(st.st_ino);
    }
    return s;
}

// A blank CD-R is created only when the folder does not exist yet; Save creates the folder. An
// existing folder without medium.json loads as no disc with an empty error.
void VirtualDrive::Impl::LoadFromStore(bool createBlankCd) {
    std::error_code ec;
    trayOpen = store->TrayOpen();
    if (createBlankCd && !std::filesystem::exists(store->Folder(), ec)) {
        medium = Medium::Blank(MediumKind::CDR, 0);
        std::string error;
        if (!Save(error))
            loadError = error;
        return;
    }
    if (!std::filesystem::is_directory(store->Folder(), ec)) {
        medium.reset();
        loadError = store->Folder().string() + ": the disc folder is missing";
        stamp = StampNow();
        return;
    }
    medium = store->Load(loadError);
    stamp = StampNow();
    dirty = false;
}

// No medium means nothing to write and success. With blocks written since the last save, the
// sectors are flushed before the description that counts them.
bool VirtualDrive::Impl::Save(std::string& error) {
    // A disc that vanished through a fault switch stays in its folder; only Eject removes it.
    // Sectors counted by the new description reach the disk before it does.
    bool ok = !medium || ((unsavedBlocks == 0 || store->SyncSectors(error)) && store->Save(*medium, error));
    // The counters are reset whether or not the save worked; on failure the reload below sets the
    // state anew.
    unsavedBlocks = 0;
    trackOpened = false;
    dirty = false;
    if (!ok) {
        // What could not be recorded did not happen: the disc is what its folder still holds.
        LoadFromStore(false);
        cue.reset();
        simulatedNext.reset();
        simulatedReserve.reset();
        return false;
    }
    stamp = StampNow();
    return true;
}

// Another process (vemor-vdisc) may have put in or taken out a disc: the drive reloads it and
// reports the medium change once, as a drive does after its tray cycled.
void VirtualDrive::Impl::CheckOutsideChange() {
    // Any change of tray, file presence, mtime, size or inode counts as an outside change. The
    // reload drops pending cue and simulated state, ends any busy period, empties the buffer and
    // raises a unit attention that the next ordinary command reports as 28h/00h.
    if (StampNow() == stamp)
        return;
    LoadFromStore(false);
    cue.reset();
    simulatedNext.reset();
    simulatedReserve.reset();
    busyUntil.reset();
    bufferLevel = 0;
    unitAttention = true;
}

// The open tray is checked first, so a tray open with a disc inside reports 3Ah/02h and an empty
// closed drive reports 3Ah/01h.
Medium& VirtualDrive::Impl::Disc() {
    if (trayOpen)
        Fail(NotReady, 0x3A, 0x02);
    if (!medium)
        Fail(NotReady, 0x3A, 0x01);
    return *medium;
}

// A zero duration does nothing. Without immediate the caller sleeps through the whole time while
// still holding the mutex. With immediate, busyUntil is set and ordinary commands get Not Ready
// 04h with `ascq` until it passes.
void VirtualDrive::Impl::StartLongOperation(std::uint32_t ms, std::uint8_t ascq, bool immediate) {
    if (ms == 0)
        return;
    if (!immediate) {
        clock->Sleep(std::chrono::milliseconds(ms));
        return;
    }
    busyStart = clock->Now();
    busyUntil = busyStart + std::chrono::milliseconds(ms);
    busyAscq = ascq;
}

// Empties the buffer at the configured rate, or the current write speed, in kB of 1000 bytes.
// Example: 1,000,000 bytes, 0.5 s at 1385 kB/s drain 692,500, leaving 307,500 bytes, and the
// function returns about 222,021 µs left.
std::chrono::microseconds VirtualDrive::Impl::DrainBuffer() {
    const auto now = clock->Now();
    const double kbs = config->bufferKBs ? config->bufferKBs : CurrentWriteSpeed();
    const double seconds = std::chrono::duration<double>(now - bufferStamp).count();
    bufferStamp = now;
    bufferLevel = std::max(0.0, bufferLevel - seconds * kbs * 1000.0);
    return std::chrono::microseconds(static_cast<std::int64_t>(bufferLevel / (kbs * 1000.0) * 1e6));
}

// Example: 100,000 bytes of room, 200,000 needed at 1000 kB/s. Random-access media sleep 100,001
// µs and drain again; sequential media fail with 04h/08h at once.
void VirtualDrive::Impl::MakeRoomInBuffer(const Medium& m, std::size_t bytes) {
    DrainBuffer();
    const double room = static_cast<double>(BufferBytes) - bufferLevel;
    // A transfer larger than the whole buffer goes in once the buffer is empty.
    const double needed = std::min<double>(static_cast<double>(bytes), BufferBytes);
    if (needed > room) {
        // Formatted rewritable media hold the command until there is room; the others answer
        // that a long write is in progress and the host sends the command again.
        if (!m.IsRandomAccess())
            Fail(NotReady, 0x04, 0x08);
        const double kbs = config->bufferKBs ? config->bufferKBs : CurrentWriteSpeed();
        clock->Sleep(
            std::chrono::microseconds(static_cast<std::int64_t>((needed - room) / (kbs * 1000.0) * 1e6) + 1));
        DrainBuffer();
    }
}

// The buffer counts as empty at once; the time it would still take becomes a wait, or, with
// immediate, a busy period that also includes immedBusyMs and reports 04h/07h.
void VirtualDrive::Impl::FinishFlush(bool immediate) {
    const auto left = DrainBuffer();
    bufferLevel = 0;
    const auto ms =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    if (immediate)
        StartLongOperation(ms + config->immedBusyMs, 0x07, true);
    else
        StartLongOperation(ms, 0x07, false);
}

// Fires once, when `at` lies in [lba, lba + blocks); the sum is taken in 64 bits. Example: at 100,
// lba 96, 8 blocks holds; lba 104 does not. Clearing `at` first means the command sent again after
// release passes. It wakes WaitUntilHeld, leaves a ".held" marker next to the release file, then
// polls every 10 ms until ReleaseHold runs or the release file appears.
void VirtualDrive::Impl::HoldIfAsked(std::optional<std::int32_t>& at, std::int32_t lba,
                                     std::uint32_t blocks) {
    std::unique_lock lock(holdMutex);
    if (!at || *at < lba || *at >= static_cast<std::int64_t>(lba) + blocks)
        return;
    at.reset();
    held = true;
    released = false;
    holdCv.notify_all();
    if (!holdReleaseFile.empty())
        std::ofstream(holdReleaseFile + ".held").put('\n');
    while (!released) {
        std::error_code ec;
        if (!holdReleaseFile.empty() && std::filesystem::exists(holdReleaseFile, ec))
            break;
        holdCv.wait_for(lock, std::chrono::milliseconds(10));
    }
    held = false;
}

// Arms a new hold; clearing `released` keeps an earlier release from letting it pass.
void VirtualDrive::HoldWriteAt(std::int32_t lba) {
    std::lock_guard lock(impl_->holdMutex);
    impl_->holdLba = lba;
    impl_->released = false;
}

// True when a command is being held before the timeout runs out.
bool VirtualDrive::WaitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->holdMutex);
    return impl_->holdCv.wait_for(lock, timeout, [this] { return impl_->held; });
}

void VirtualDrive::ReleaseHold() {
    std::lock_guard lock(impl_->holdMutex);
    impl_->holdLba.reset();
    impl_->released = true;
    impl_->holdCv.notify_all();
}

// Execution.

CommandResult VirtualDrive::Execute(std::span<const std::uint8_t> cdb, DataDirection dir,
                                    std::span<std::uint8_t> buffer) {
    CommandResult r;
    Impl& d = *impl_;
    // The CDB is read raw here, LBA from bytes 2-5 and length from bytes 7-8, because the drive
    // mutex is not yet held and the command has not been validated.
    if (cdb.size() >= 10 && cdb[0] == 0x2A)
        d.HoldIfAsked(d.holdLba, static_cast<std::int32_t>(Get32(&cdb[2])), Get16(&cdb[7]));
    if (cdb.size() >= 10 && cdb[0] == 0x28)
        d.HoldIfAsked(d.holdReadLba, static_cast<std::int32_t>(Get32(&cdb[2])), Get16(&cdb[7]));
    std::lock_guard lock(d.mutex);
    // A disc changed from outside is reloaded before any check, so this very command can report
    // the unit attention.
    d.CheckOutsideChange();
    try {
        if (cdb.empty())
            InvalidFieldInCdb();
        const CommandSpec* spec = Find(cdb[0]);
        if (!spec)
            Fail(IllegalRequest, 0x20, 0x00);
        if (cdb.size() < spec->length)
            InvalidFieldInCdb();

        auto& faults = config_.faults;
        // The countdown runs once per command that gets this far; at zero the disc vanishes in
        // memory only, and its folder stays.
        if (d.failRemoveArmed && --faults.removeMediumAfter <= 0) {
            d.failRemoveArmed = false;
            d.medium.reset();
            d.cue.reset();
        }
        // A write covering busyWriteLba starts busyWriteCount BUSY answers, this command first;
        // BUSY carries no sense data.
        if (faults.busyWriteLba && cdb[0] == 0x2A &&
            *faults.busyWriteLba >= static_cast<std::int32_t>(Get32(&cdb[2])) &&
            *faults.busyWriteLba < static_cast<std::int64_t>(Get32(&cdb[2])) + Get16(&cdb[7])) {
            faults.busy = faults.busyWriteCount;
            faults.busyWriteLba.reset();
        }
        if (faults.busy > 0) {
            --faults.busy;
            r.status = ScsiBusy;
            return r;
        }
        // Commands that run while busy, such as Inquiry and Request Sense, are spared the injected
        // not-ready answers.
        if (faults.notReady > 0 && !spec->runsWhileBusy) {
            --faults.notReady;
            Fail(NotReady, 0x04, 0x01);
        }
        for (std::size_t i = 1; i < spec->length; ++i)
            if (cdb[i] & ~spec->allowed[i])
                InvalidFieldInCdb();
        // An expired busy period is cleared before ordinary commands are checked against it.
        if (d.busyUntil && d.clock->Now() >= *d.busyUntil)
            d.busyUntil.reset();
        if (!spec->runsWhileBusy) {
            // The unit attention is consumed by the first ordinary command, which fails with
            // 28h/00h and is not run.
            if (d.unitAttention) {
                d.unitAttention = false;
                Fail(UnitAttention, 0x28, 0x00);
            }
            if (d.busyUntil)
                Fail(NotReady, 0x04, d.busyAscq);
        }
        if (spec->needsMedium)
            d.Disc();

        // Page changes made by another process apply before the handler reads page 05h.
        d.SyncPages();
        Cmd c{cdb, dir, buffer};
        (d.*(spec->handler))(c);
        r.transferred = c.transferred;
        if (c.overrun)
            r.hostStatus = HostDataOverrun;
    } catch (const CheckCondition& cc) {
        FillSense(r, cc.key, cc.asc, cc.ascq);
    } catch (const DataOverrun&) {
        r.hostStatus = HostDataOverrun;
    }
    // Writes leave saving to the next command that is not part of the stream of writes (a
    // writer asks for the buffer level between its writes, which changes nothing on the disc),
    // or to the write that opens a track or has run ProgressBlocks ahead of the saved disc.
    const bool inStream = cdb.size() > 0 && (cdb[0] == 0x2A || cdb[0] == 0x5C);
    // Saving also runs after a failed command, since a handler may have changed the disc before
    // failing.
    if (d.dirty && (!inStream || d.ProgressDue())) {
        std::string error;
        // A failed save turns an otherwise good command into Medium Error 0Ch/00h; an existing
        // error is kept as it is.
        if (!d.Save(error) && r.status == ScsiGood && r.hostStatus == 0)
            FillSense(r, MediumError, 0x0C, 0x00); // the drive could not record the command
    }
    return r;
}

std::string VirtualDrive::LoadError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->loadError;
}

bool VirtualDrive::ClaimedElsewhere() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->LockedElsewhere();
}

bool VirtualDrive::TrayOpen() const {
    std::lock_guard lock(impl_->mutex);
    impl_->CheckOutsideChange();
    return impl_->trayOpen;
}

std::optional<Medium> VirtualDrive::CurrentMedium() const {
    std::lock_guard lock(impl_->mutex);
    impl_->CheckOutsideChange();
    return impl_->medium;
}

// An open track on sequential media continues at start plus recorded blocks; otherwise the start
// given by Invisible is used. No outside change is checked here.
std::optional<std::int32_t> VirtualDrive::NextWritableAddress() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->medium || impl_->trayOpen)
        return std::nullopt;
    const Medium& m = *impl_->medium;
    if (!m.tracks.empty() && !m.tracks.back().closed && !m.IsRandomAccess())
        return m.tracks.back().start + m.tracks.back().recorded;
    if (auto next = impl_->Invisible(m))
        return next->start;
    return std::nullopt;
}

// The limits match those Load accepts: 449850 blocks for a CD and 0x7FFF0000 for the others; 0
// takes the kind's default capacity.
bool VirtualDrive::InsertBlank(MediumKind kind, std::int32_t capacity, std::string& error) {
    if (InfoOf(kind).rom) {
        error = "a pressed disc needs an image";
        return false;
    }
    if (capacity < 0 || capacity > (InfoOf(kind).dvd ? 0x7FFF0000 : 100 * 4500 - 150)) {
        error = "capacity out of range";
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    impl_->medium = Medium::Blank(kind, capacity);
    impl_->loadError.clear();
    impl_->cue.reset();
    // The old disc stays, sectors and all, when the new one cannot be recorded.
    if (!impl_->Save(error))
        return false;
    // The old sectors are removed only after the new description is on disk.
    store_.Wipe();
    store_.SetTrayOpen(false); // a disc goes in as the tray closes
    impl_->trayOpen = false;
    impl_->stamp = impl_->StampNow();
    // The host learns of the new disc through the next ordinary command.
    impl_->unitAttention = true;
    return true;
}

bool VirtualDrive::InsertImage(MediumKind kind, const std::filesystem::path& iso, std::string& error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(iso, ec);
    if (ec || size == 0) {
        error = "cannot read " + iso.string();
        return false;
    }
    // Rounded up to whole blocks: a 3000-byte image gives 2 blocks, the tail reading as zeros.
    auto blocks = (size + 2047) / 2048;
    if (!InfoOf(kind).rom || blocks > (InfoOf(kind).dvd ? 0x0FFFFFFFu : 100u * 4500 - 150)) {
        error = InfoOf(kind).rom ? "the image is too large for the disc"
                                 : "only cd-rom and dvd-rom are pressed from images";
        return false;
    }
    std::lock_guard lock(impl_->mutex);
    if (!store_.ImportImage(iso, error))
        return false;
    store_.SetTrayOpen(false);
    impl_->trayOpen = false;
    impl_->medium = Medium::Blank(kind, static_cast<std::int32_t>(blocks));
    impl_->loadError.clear();
    if (!impl_->Save(error))
        return false;
    impl_->unitAttention = true;
    return true;
}

// The stamp is refreshed so the drive does not take its own removal for an outside change.
void VirtualDrive::Eject() {
    std::lock_guard lock(impl_->mutex);
    impl_->medium.reset();
    impl_->loadError.clear();
    impl_->cue.reset();
    store_.Remove();
    impl_->stamp = impl_->StampNow();
    impl_->dirty = false;
}

// Drops the disc in memory only; the folder still holds it and a later reload brings it back.
void VirtualDrive::RemoveMedium() {
    std::lock_guard lock(impl_->mutex);
    impl_->medium.reset();
    impl_->cue.reset();
}

std::array<std::uint8_t, 52> VirtualDrive::WriteParameters() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->page05;
}

bool VirtualDrive::ReadUserData(std::int32_t lba, std::int32_t count, std::vector<std::uint8_t>& out) const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->medium || count < 0)
        return false;
    out.resize(static_cast<std::size_t>(count) * 2048);
    const Medium& m = *impl_->medium;
    // Mode 2 form 1 tracks (2332-byte blocks) keep an 8-byte sub-header before the user data; if
    // tracks overlapped, the last match would win.
    const auto offsetAt = [&m](std::int32_t b) {
        std::size_t offset = 0;
        for (const auto& t : m.tracks)
            if (b >= t.start && b < t.End() && t.blockSize == 2332)
                offset = 8; // mode 2 form 1: the sub-header comes first
        return offset;
    };
    // Runs of blocks with their data at one place in the slot are read together.
    for (std::int32_t i = 0; i < count;) {
        // Example: blocks 10-12 in a 2048-byte track and 13 in a 2332-byte track are read as two
        // runs, offsets 0 and 8.
        std::size_t offset = offsetAt(lba + i);
        std::int32_t run = 1;
        while (i + run < count && offsetAt(lba + i + run) == offset)
            ++run;
        if (!store_.ReadSlots(m, lba + i, run, offset, 2048, out.data() + static_cast<std::size_t>(i) * 2048))
            return false;
        i += run;
    }
    return true;
}

bool VirtualDrive::ReadRaw(std::int32_t lba, std::int32_t count, std::vector<std::uint8_t>& out) const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->medium || count < 0)
        return false;
    // Whole slots: 2352 bytes on CD-R/RW, 2048 otherwise.
    std::size_t size = static_cast<std::size_t>(impl_->medium->Stride());
    out.resize(static_cast<std::size_t>(count) * size);
    return store_.ReadSlots(*impl_->medium, lba, count, 0, size, out.data());
}

} // namespace vemor::vdrive
