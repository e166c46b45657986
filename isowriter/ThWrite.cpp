// The writer thread of an image burn and the steps it shares with the writer of image files.
// Drive mode: set the drive up, check that the disc's next writable address is the one the image
// was laid out for, write block after block with WRITE (10), flush, close the session for the
// media at hand, put the drive back into its everyday state. File mode: append every block to
// ISOFileName.

#include "isowriter/ThWrite.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <vector>

#include "drive/ASPI.h"
#include "drive/Cdb.h"
#include "drive/Const.h"
#include "drive/Media.h"
#include "drive/SPTI.h"
#include "isowriter/Cache.h"
#include "isowriter/StreamEx.h"

namespace vemor {

namespace {

constexpr int WriteAttempts = 10000;
constexpr int CloseAttempts = 1000;
constexpr std::uint8_t AscNotReady = 0x04;
constexpr std::int32_t SectorSize = 2048;
constexpr std::int32_t LongFlushMs = 30 * 60 * 1000;

// Best effort: a real-time class where the system allows it, else the thread stays normal.
void RaiseToTimeCritical() {
    sched_param param{};
    param.sched_priority = 1;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

// One performance descriptor for SET STREAMING: the whole disc, read at 43965 and written at
// 1418 kB/s.
void StreamingDescriptor(std::uint8_t (&d)[28]) {
    auto put = [&d](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    std::memset(d, 0, sizeof d);
    put(4, 0);        // start LBA
    put(8, 2298495);  // end LBA
    put(12, 43965);   // read size
    put(16, 1000);    // read time
    put(20, 1418);    // write size
    put(24, 1000);    // write time
}

} // namespace

TDataWriter::TDataWriter(TZelBurner& burner, std::int32_t trackSectors)
    : b_(burner), source_(*burner.cache_), trackSectors_(trackSectors) {}

bool TDataWriter::DVDMinusClass() const {
    return media_ == mtDVDR || media_ == mtDVDRW || media_ == mtDVDRWSequential;
}

void TDataWriter::Stop(const std::string& status) { source_.StopWithStatus(status); }

bool TDataWriter::Failed() const { return !source_.Status().empty(); }

void TDataWriter::Execute() {
    if (UsesDrive())
        RaiseToTimeCritical();
    Write();
    End();
}

void TDataWriter::End() {
    std::lock_guard<std::mutex> g(section_);
    if (UsesDrive()) {
        CloseHandleAfterCommand = true;
        if (ActiveLayerName() == SPTILayerName)
            ReloadASPILayer();
    }
    b_.EndBurn(UsesDrive());
}

void TDataWriter::ReserveDVDMinusTrack(std::int32_t waitMs, std::int32_t stepMs) {
    std::uint8_t descriptor[28];
    StreamingDescriptor(descriptor);
    b_.SetStreaming(descriptor, sizeof descriptor);
    b_.SendDVDTimeStamp(NowDateTime());
    b_.ReserveTrack(static_cast<std::uint32_t>(trackSectors_) + 1);
    b_.WaitUntilReady(waitMs, stepMs);
}

void TDataWriter::PerformOPCIfWanted() {
    if (media_ != mtDVDRAM && !b_.TestWrite && b_.PerformOPC)
        b_.SendOPCInformation();
}

void TDataWriter::AnnounceWrite(std::uint16_t speedX) {
    const bool dvdUnits = media_ == mtDVDR || media_ == mtDVDRW || media_ == mtDVDRWSequential ||
                          media_ == mtDVDPlusRW || media_ == mtDVDPlusR;
    const std::string speed = std::to_string(dvdUnits ? speedX / 7 : speedX) + "X";
    b_.DebugMessage(">>> " + FormatStr(StrId::StartingWriteProcess, MediaName(media_), speed.c_str()), 1);
    if (b_.TestWrite)
        b_.DebugMessage(std::string(">>> ") + LoadStr(StrId::TestDummyWrite), 1);
}

void TDataWriter::WriteBlocks(int busyRetryMs, bool reportFiles) {
    std::unique_ptr<TCacheBlock> block;
    std::int64_t written = 0; // sectors
    for (std::int64_t blockNo = 1;; ++blockNo) {
        int length;
        while ((length = source_.TakeBlock(block, std::chrono::milliseconds(100))) < 0) {
            if (Failed())
                return;
            if (TZelBurner::AbortRequested()) {
                Stop(LoadStr(StrId::OperationAborted));
                return;
            }
        }
        if (length == 0)
            return;
        if (reportFiles)
            b_.SetCurrentFile(source_.CurrentFile());
        b_.bytesWritten_.fetch_add(length);
        if (blockNo % 5 == 0 && media_ != mtDVDRAM)
            b_.ReadBufferCapacity();
        if (TZelBurner::AbortRequested()) {
            Stop(LoadStr(StrId::OperationAborted));
            return;
        }
        const auto sectors = static_cast<std::uint16_t>(length / SectorSize);
        const auto lba = static_cast<std::uint32_t>(b_.StartAddress + written);
        for (int attempt = 1;; ++attempt) {
            if (b_.Write10(lba, sectors, FlagsOut, block->Data, static_cast<std::uint32_t>(length)))
                break;
            const bool busy = b_.TargetBusy || b_.LastSense[12] == AscNotReady || b_.LastSense[12] == 0;
            if (!busy) {
                Stop(std::string(LoadStr(StrId::WriterError)) + " [" + b_.LastError + "]");
                return;
            }
            if (attempt >= WriteAttempts) {
                Stop(LoadStr(StrId::WriterBusyBufferFull));
                return;
            }
            b_.Sleep(busyRetryMs);
            if (TZelBurner::AbortRequested()) {
                Stop(LoadStr(StrId::OperationAborted));
                return;
            }
        }
        written += sectors;
        source_.ReturnBlock(std::move(block));
    }
}

void TDataWriter::FlushDrive(bool longFlush) {
    if (media_ != mtDVDRAM)
        b_.ReadBufferCapacity();
    if (longFlush) {
        {
            std::lock_guard<std::mutex> g(section_);
            if (b_.OnFinalizingTrack)
                b_.OnFinalizingTrack(&b_);
            if (b_.DVDQuirk)
                b_.DebugMessage(std::string(">>> ") + LoadStr(StrId::WritingLeadOut), 1);
        }
        b_.SynchronizeCache(LongFlushMs, true);
        // The drive writes its lead-out now and answers nothing meanwhile; the free buffer
        // counts down so that a progress display sees it working.
        b_.DeviceFreeBufferSize = b_.DeviceBufferSize;
        std::uint8_t info[56];
        for (std::int32_t waited = 0; !b_.ReadDiscInformation(info, sizeof info) && waited < LongFlushMs;
             waited += 1000) {
            b_.Sleep(1000);
            const std::uint32_t step = b_.DeviceBufferSize / 960;
            b_.DeviceFreeBufferSize = b_.DeviceFreeBufferSize > step ? b_.DeviceFreeBufferSize - step : 0;
        }
    } else {
        std::lock_guard<std::mutex> g(section_);
        if (b_.OnFinalizingTrack)
            b_.OnFinalizingTrack(&b_);
        if (!b_.SynchronizeCache(120000, false))
            b_.SynchronizeCache(120000, true);
    }
    b_.DeviceBufferSize = 0;
    b_.DeviceFreeBufferSize = 0;
}

void TDataWriter::CloseSession(bool plusRCloseTrack, bool retryOthers) {
    const bool immed = CloseImmediate.load() || b_.DVDQuirk;
    for (int attempt = 0; attempt < CloseAttempts; ++attempt) {
        if (plusRCloseTrack) {
            b_.CloseTrackSession(true, false, false);
            // Close function 5 finalizes a DVD+R; a disc meant to stay open gets its session
            // closed only.
            b_.CloseTrackSession(false, true, b_.FinalizeDisc);
            return;
        }
        if (b_.CloseTrackSession(false, immed, false))
            return;
        if (b_.TargetBusy || b_.LastSense[12] == AscNotReady) {
            b_.Sleep(1000);
            continue;
        }
        if (retryOthers)
            b_.CloseTrackSession(false, immed, false);
        return;
    }
}

// ---- TThWrite ----

TThWrite::TThWrite(TZelBurner& burner, TWriteTarget target, std::int32_t trackSectors, std::int32_t laidOut)
    : TDataWriter(burner, trackSectors), target_(target), laidOut_(laidOut) {}

void TThWrite::Write() {
    if (target_ == TWriteTarget::File)
        WriteFile();
    else
        WriteDrive();
}

void TThWrite::WriteFile() {
    std::unique_ptr<TFileStreamEx> out;
    try {
        out = std::make_unique<TFileStreamEx>(b_.ISOFileName, fmCreate);
    } catch (const EFCreateError& e) {
        Stop(e.what());
    }
    auto writeError = [this](int err) {
        Stop(std::string(LoadStr(StrId::WriterError)) + " [" + std::strerror(err) + "]");
    };
    std::unique_ptr<TCacheBlock> block;
    while (out) {
        const int n = source_.TakeBlock(block, std::chrono::milliseconds(100));
        if (n < 0) {
            if (TZelBurner::AbortRequested())
                Stop(LoadStr(StrId::OperationAborted));
            if (Failed())
                break;
            continue;
        }
        if (n == 0)
            break;
        b_.SetCurrentFile(source_.CurrentFile());
        if (TZelBurner::AbortRequested()) {
            Stop(LoadStr(StrId::OperationAborted));
            break;
        }
        // A short write (a full disk) must not end as a good image.
        if (out->Write(block->Data, n) != n) {
            writeError(out->LastErrno());
            break;
        }
        b_.bytesWritten_.fetch_add(n);
        source_.ReturnBlock(std::move(block));
    }
    if (out && !out->Close())
        writeError(out->LastErrno());
    std::lock_guard<std::mutex> g(section_);
    if (b_.OnFinalizingTrack)
        b_.OnFinalizingTrack(&b_);
}

void TThWrite::WriteDrive() {
    TZelBurner& b = b_;
    media_ = b.GetMediaType();
    CurrentMediaType = media_;
    if (media_ != mtDVDRAM)
        b.StartStopUnit(false);
    if (media_ != mtDVDPlusRW)
        b.RezeroUnit();
    if (media_ != mtDVDRAM)
        b.SetCDSpeed(b.ReadSpeed, b.WriteSpeed());
    b.WaitUntilReady(10000, 1000);
    const std::uint16_t speed = b.CurrentWriteSpeedX();
    b.SetWriteParametersFinalizing(true, b.UnderrunProtection);

    // The image's addresses are absolute: written anywhere but where it was laid out, every
    // directory record would point at the wrong sectors.
    b.ReadSessionStart(media_);
    if (b.StartAddress != laidOut_) {
        Stop(std::string(LoadStr(StrId::WriterError)) + " [" +
             FormatStr(StrId::NextWritableAddressMoved, b.StartAddress, laidOut_) + "]");
        return;
    }
    if (DVDMinusClass())
        ReserveDVDMinusTrack(10000, 1000);
    PerformOPCIfWanted();
    AnnounceWrite(speed);
    CloseHandleAfterCommand = false;

    WriteBlocks(600, true);
    FlushDrive(DVDMinusClass());
    if (Failed())
        return;
    if (b.GrowsVolume() && !WriteGrownDescriptors())
        return;

    if (!b.TestWrite && b.FinalizeTrack && media_ != mtDVDRAM && !DVDMinusClass()) {
        b.SetWriteParameters(b.TestWrite, b.UnderrunProtection, static_cast<std::uint16_t>(media_));
        CloseSession(media_ == mtDVDPlusR, true);
    }
    b.WaitUntilReady(240000, 5000);
    if (media_ != mtDVDRAM)
        b.ReadBufferCapacity();
    CloseHandleAfterCommand = true;
    RestoreDrive();
}

// A grown volume becomes the disc's volume once its descriptors stand at sector 16, where every
// reader looks; until then the disc still reads as the old volume. Sectors 16 to 31 are read,
// overlaid and written back as one aligned block: a restricted-overwrite DVD-RW takes whole 32 KiB
// blocks only, and the old volume may keep data behind its descriptors.
bool TThWrite::WriteGrownDescriptors() {
    const std::vector<std::uint8_t>& descriptors = b_.grownDescriptors_;
    constexpr std::uint16_t Sectors = 16;
    std::vector<std::uint8_t> block(std::size_t{Sectors} * SectorSize);
    if (descriptors.empty() || descriptors.size() > block.size() ||
        !b_.Read10(16, Sectors, block.data(), static_cast<std::uint32_t>(block.size()))) {
        Stop(std::string(LoadStr(StrId::WriterError)) + " [" + b_.LastError + "]");
        return false;
    }
    std::memcpy(block.data(), descriptors.data(), descriptors.size());
    for (int attempt = 1;; ++attempt) {
        if (b_.Write10(16, Sectors, FlagsOut, block.data(), static_cast<std::uint32_t>(block.size())))
            break;
        const bool busy = b_.TargetBusy || b_.LastSense[12] == AscNotReady;
        if (!busy || attempt >= CloseAttempts) {
            Stop(std::string(LoadStr(StrId::WriterError)) + " [" + b_.LastError + "]");
            return false;
        }
        b_.Sleep(100);
    }
    if (!b_.SynchronizeCache(120000, false)) {
        Stop(std::string(LoadStr(StrId::WriterError)) + " [" + b_.LastError + "]");
        return false;
    }
    return true;
}

// Back to the drive's everyday state: CD settings, the slowest write speed, the tray unlocked.
void TThWrite::RestoreDrive() {
    TZelBurner& b = b_;
    b.SetWriteParameters(false, false, mtCDROM);
    b.SetCDSpeed(b.MaxReadSpeedX(), 2);
    b.RezeroUnit();
    b.PreventAllowRemoval(true);
    b.StartStopUnit(false);
    b.RezeroUnit();
    b.TestUnitReady(5000);
    if (media_ != mtDVDRAM && !DVDMinusClass() && media_ != mtDVDPlusRW)
        b.RezeroUnit();
}

} // namespace vemor
