// The writer thread of an image burn and the steps it shares with the writer of image files.
// Drive mode: set the drive up, check that the disc's next writable address is the one the image
// was laid out for, write block after block with WRITE (10), flush, close the session for the
// media at hand, put the drive back into its everyday state. File mode: append every block to
// ISOFileName.

#include "isowriter/ThWrite.h"

#include "drive/ASPI.h"
#include "drive/Cdb.h"
#include "drive/Const.h"
#include "drive/Media.h"
#include "drive/SPTI.h"
#include "isowriter/Cache.h"
#include "isowriter/StreamEx.h"
#include "isowriter/Verify.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <vector>

namespace vemor {

namespace {

constexpr std::int32_t SectorSize = 2048;
constexpr std::int32_t LongFlushMs = 30 * 60 * 1000;
// How long a write may wait for a busy drive (a full buffer drains in well under a second).
constexpr std::int32_t WriteBusyMs = 2 * 60 * 1000;
// A close or flush may take minutes on a real drive (a CD's lead-out, a DVD's padding).
constexpr std::int32_t CloseBusyMs = 8 * 60 * 1000;
constexpr std::int32_t MinimumCdTrack = 300;
constexpr std::int32_t PadRun = 32; // blocks of zeros a padding WRITE sends
constexpr std::int32_t EccBlock = 16;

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
    put(4, 0);       // start LBA
    put(8, 2298495); // end LBA
    put(12, 43965);  // read size
    put(16, 1000);   // read time
    put(20, 1418);   // write size
    put(24, 1000);   // write time
}

} // namespace

TDataWriter::TDataWriter(TZelBurner& burner, std::int32_t trackSectors)
    : b_(burner), source_(*burner.cache_), trackSectors_(trackSectors) {}

bool TDataWriter::DVDMinusClass() const {
    return (media_ == mtDVDR || media_ == mtDVDRW || media_ == mtDVDRWSequential || media_ == mtDVDRDL) &&
           !restrictedOverwrite_;
}

bool TDataWriter::ChooseIncremental() {
    incremental_ = false;
    if (DVDMinusClass() && media_ != mtDVDRDL && !b_.DiscAtOnce) {
        std::uint8_t feature[16] = {};
        incremental_ = b_.GetConfiguration(2, 0x21, sizeof feature, feature) && feature[8] == 0x00 &&
                       feature[9] == 0x21 && (feature[10] & 0x01) != 0;
    }
    b_.IncrementalDVD = incremental_;
    return incremental_;
}

bool TDataWriter::FormatBDREIfNeeded() {
    if (media_ != mtBDRE)
        return true;
    // The current descriptor says whether the disc is formatted (type 2); a blank BD-RE gets the
    // drive's default format, with spare areas, before its first write.
    if (!b_.ReadFormatCapacities()) {
        StopWithDriveError(StrId::WriterError);
        return false;
    }
    const std::uint8_t* d = b_.FormatCapacityData;
    if ((d[8] & 0x03) == 0x02)
        return true;
    const std::size_t listed = d[3];
    for (std::size_t at = 12; at + 8 <= 4 + listed && at + 8 <= sizeof b_.FormatCapacityData; at += 8) {
        if ((d[at + 4] >> 2) != 0x00)
            continue;
        std::uint8_t format[16] = {0x00, 0x82, 0x00, 0x08};
        std::memcpy(format + 4, d + at, 4); // the default format's blocks, type 00h
        b_.DebugMessage(">>> FORMATTING THE BD-RE (DEFAULT SPARE AREAS)", 1);
        if (!b_.FormatUnit(0x11, format) || !b_.WaitWhileBusy(LongFlushMs)) {
            StopWithDriveError(StrId::WriterError);
            return false;
        }
        return true;
    }
    Stop(std::string(LoadStr(StrId::WriterError)) + " [THE DRIVE OFFERS NO FORMAT FOR THE BD-RE]");
    return false;
}

void TDataWriter::ReadMedia() {
    media_ = b_.GetMediaType();
    restrictedOverwrite_ = media_ == mtDVDRW && b_.CurrentProfile() == ProfileDVDRWRestrictedOverwrite;
}

void TDataWriter::Stop(const std::string& status) {
    source_.StopWithStatus(status);
}

bool TDataWriter::Failed() const {
    return !source_.Status().empty();
}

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

bool TDataWriter::ReserveDVDMinusTrack(std::int32_t waitMs, std::int32_t stepMs) {
    std::uint8_t descriptor[28];
    StreamingDescriptor(descriptor);
    b_.SetStreaming(descriptor, sizeof descriptor);
    b_.SendDVDTimeStamp(NowDateTime());
    // Disc at once writes exactly the reserved track: a block more stays unwritten and the
    // drive refuses to close a partly written reservation.
    if (!b_.RetryWhileBusy([this] { return b_.ReserveTrack(static_cast<std::uint32_t>(trackSectors_)); },
                           CloseBusyMs)) {
        StopWithDriveError(StrId::WriterError);
        return false;
    }
    b_.WaitUntilReady(waitMs, stepMs);
    return true;
}

bool TDataWriter::WriteWholeEccBlocks(std::uint32_t lba, const std::uint8_t* data, std::int32_t length,
                                      bool last) {
    if (carry_.empty())
        carryLba_ = lba;
    carry_.insert(carry_.end(), data, data + length);
    constexpr std::size_t blockBytes = static_cast<std::size_t>(EccBlock) * SectorSize;
    if (last && carry_.size() % blockBytes != 0)
        carry_.resize((carry_.size() / blockBytes + 1) * blockBytes, 0); // zeros up to the block's end
    const std::size_t whole = carry_.size() / blockBytes * blockBytes;
    for (std::size_t done = 0; done < whole;) {
        const std::size_t piece = std::min<std::size_t>(whole - done, 64 * blockBytes);
        const auto sectors = static_cast<std::uint16_t>(piece / SectorSize);
        if (!WriteWhileBusy(carryLba_, sectors, carry_.data() + done, static_cast<std::int32_t>(piece)))
            return false;
        done += piece;
        carryLba_ += sectors;
    }
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
    return true;
}

void TDataWriter::StopWithDriveError(StrId what) {
    Stop(std::string(LoadStr(what)) + " [" + b_.LastResult().error + "]");
}

bool TDataWriter::WriteWhileBusy(std::uint32_t lba, std::uint16_t sectors, const std::uint8_t* data,
                                 std::int32_t length) {
    const bool ok = b_.RetryWhileBusy(
        [&] { return b_.Write10(lba, sectors, FlagsOut, data, static_cast<std::uint32_t>(length)); },
        WriteBusyMs, [] { return TZelBurner::AbortRequested(); });
    if (ok)
        return true;
    if (TZelBurner::AbortRequested())
        Stop(LoadStr(StrId::OperationAborted));
    else if (b_.LastResult().Busy())
        Stop(LoadStr(StrId::WriterBusyBufferFull));
    else
        StopWithDriveError(StrId::WriterError);
    return false;
}

void TDataWriter::PerformOPCIfWanted() {
    if (media_ != mtDVDRAM && !b_.TestWrite && b_.PerformOPC)
        b_.SendOPCInformation();
}

void TDataWriter::AnnounceWrite(std::uint16_t speedX) {
    const bool dvdUnits = media_ == mtDVDR || media_ == mtDVDRW || media_ == mtDVDRWSequential ||
                          media_ == mtDVDPlusRW || media_ == mtDVDPlusR || media_ == mtDVDPlusRDL ||
                          media_ == mtDVDRDL;
    // BD speeds are counted in BD's 1x (4495 kB/s, 25.5 times CD's 176.4 kB/s).
    const bool bdUnits = IsBDMedia(media_);
    const std::string speed = std::to_string(bdUnits    ? speedX * 2 / 51
                                             : dvdUnits ? speedX / 7
                                                        : speedX) +
                              "X";
    b_.DebugMessage(">>> " + FormatStr(StrId::StartingWriteProcess, MediaName(media_), speed.c_str()), 1);
    if (b_.TestWrite)
        b_.DebugMessage(std::string(">>> ") + LoadStr(StrId::TestDummyWrite), 1);
}

void TDataWriter::WriteBlocks(bool reportFiles) {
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
            break;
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
        if (restrictedOverwrite_) {
            if (!WriteWholeEccBlocks(lba, block->Data, length, false))
                return;
        } else if (!WriteWhileBusy(lba, sectors, block->Data, length)) {
            return;
        }
        written += sectors;
        source_.ReturnBlock(std::move(block));
    }
    if (restrictedOverwrite_ &&
        !WriteWholeEccBlocks(static_cast<std::uint32_t>(b_.StartAddress + written), nullptr, 0, true))
        return;
    // A CD track holds at least 4 seconds (300 blocks): a shorter one is padded with zero
    // blocks after the image, which no directory record points at.
    if ((media_ == mtCDR || media_ == mtCDRW) && written < MinimumCdTrack) {
        static const std::uint8_t zeros[PadRun * SectorSize] = {};
        while (written < MinimumCdTrack) {
            const auto sectors =
                static_cast<std::uint16_t>(std::min<std::int64_t>(PadRun, MinimumCdTrack - written));
            if (!WriteWhileBusy(static_cast<std::uint32_t>(b_.StartAddress + written), sectors, zeros,
                                sectors * SectorSize))
                return;
            written += sectors;
        }
        // The padding is part of what was written: verification reads it back as zeros.
        if (b_.written_ && b_.written_->Sectors < written)
            b_.written_->Sectors = static_cast<std::int32_t>(written);
    }
}

void TDataWriter::FlushDrive(bool longFlush) {
    if (media_ != mtDVDRAM)
        b_.ReadBufferCapacity();
    {
        std::lock_guard<std::mutex> g(section_);
        if (b_.OnFinalizingTrack)
            b_.OnFinalizingTrack(&b_);
        if (longFlush && b_.DVDQuirk)
            b_.DebugMessage(std::string(">>> ") + LoadStr(StrId::WritingLeadOut), 1);
    }
    // A burn that already failed still flushes, but its first failure is the one reported.
    const bool failedBefore = Failed();
    bool flushed;
    if (longFlush) {
        // The drive writes its lead-out now and answers that it is busy meanwhile.
        b_.DeviceFreeBufferSize = b_.DeviceBufferSize;
        flushed = b_.RetryWhileBusy([this] { return b_.SynchronizeCache(LongFlushMs, true); }, CloseBusyMs);
    } else {
        flushed = b_.RetryWhileBusy([this] { return b_.SynchronizeCache(120000, false); }, CloseBusyMs);
        if (!flushed && !b_.LastResult().Busy())
            flushed = b_.SynchronizeCache(120000, true);
    }
    if (!flushed && !failedBefore)
        StopWithDriveError(StrId::WriterError);
    if (flushed && !b_.WaitWhileBusy(longFlush ? LongFlushMs : CloseBusyMs) && !failedBefore)
        Stop(LoadStr(StrId::DriveStillBusy));
    b_.DeviceBufferSize = 0;
    b_.DeviceFreeBufferSize = 0;
}

void TDataWriter::CloseSession(bool plusRCloseTrack, bool retryOthers) {
    const bool immed = CloseImmediate.load() || b_.DVDQuirk;
    const auto close = [this](bool track, bool immediate, bool finalize) {
        return b_.RetryWhileBusy(
                   [&] { return b_.CloseTrackSession(track, immediate, finalize, media_ == mtBDR); },
                   CloseBusyMs) &&
               b_.WaitWhileBusy(CloseBusyMs);
    };
    bool closed;
    if (plusRCloseTrack) {
        // Close function 5 finalizes a DVD+R; a disc meant to stay open gets its session
        // closed only.
        closed = close(true, false, false) && close(false, true, b_.FinalizeDisc);
    } else {
        closed = close(false, immed, false);
        if (!closed && retryOthers && !b_.LastResult().Busy())
            closed = close(false, immed, false);
    }
    if (!closed)
        StopWithDriveError(StrId::WriterError);
}

// The RZone just written is closed by its number, then the border: page 05h's multi-session
// field decides whether the disc stays open.
void TDataWriter::CloseBorder() {
    const bool closed =
        b_.RetryWhileBusy([this] { return b_.CloseLastTrack(false); }, CloseBusyMs) &&
        b_.WaitWhileBusy(CloseBusyMs) &&
        b_.RetryWhileBusy([this] { return b_.CloseTrackSession(false, false, false); }, CloseBusyMs) &&
        b_.WaitWhileBusy(CloseBusyMs);
    if (!closed)
        StopWithDriveError(StrId::WriterError);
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
        // EFBIG comes where a full disk would give ENOSPC: the file reached the largest size this
        // program may write (its signal is ignored, so the write fails instead of ending the program).
        const std::string why = err == EFBIG
                                    ? std::string(std::strerror(err)) +
                                          ": the largest file this program may write (ulimit -f) is reached"
                                    : std::strerror(err);
        Stop(std::string(LoadStr(StrId::WriterError)) + " [" + why + "]");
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
    ReadMedia();
    CurrentMediaType = media_;
    if (media_ != mtDVDRAM)
        b.StartStopUnit(false);
    if (media_ != mtDVDPlusRW)
        b.RezeroUnit();
    if (media_ != mtDVDRAM)
        b.SetCDSpeed(b.ReadSpeed, b.WriteSpeed());
    b.WaitUntilReady(10000, 1000);
    const std::uint16_t speed = b.CurrentWriteSpeedX();
    ChooseIncremental();
    // Incremental: the page says whether the disc stays open; disc at once closes it anyway.
    if (!b.SetWriteParametersFinalizing(!incremental_, b.UnderrunProtection)) {
        StopWithDriveError(StrId::WriteParametersRefused);
        return;
    }

    // The image's addresses are absolute: written anywhere but where it was laid out, every
    // directory record would point at the wrong sectors.
    b.ReadSessionStart(media_);
    if (b.StartAddress != laidOut_) {
        Stop(std::string(LoadStr(StrId::WriterError)) + " [" +
             FormatStr(StrId::NextWritableAddressMoved, b.StartAddress, laidOut_) + "]");
        return;
    }
    if (incremental_) {
        std::uint8_t descriptor[28];
        StreamingDescriptor(descriptor);
        b.SetStreaming(descriptor, sizeof descriptor);
    } else if (DVDMinusClass() && !ReserveDVDMinusTrack(10000, 1000)) {
        return;
    }
    if (!FormatBDREIfNeeded())
        return;
    PerformOPCIfWanted();
    AnnounceWrite(speed);
    CloseHandleAfterCommand = false;

    WriteBlocks(true);
    FlushDrive(DVDMinusClass());
    if (Failed()) {
        CloseHandleAfterCommand = true;
        RestoreDrive();
        return;
    }
    if (b.GrowsVolume() && !WriteGrownDescriptors()) {
        CloseHandleAfterCommand = true;
        RestoreDrive();
        return;
    }

    // A BD-RE, like a DVD-RAM, has nothing to close; disc at once closed with the flush.
    if (!b.TestWrite && b.FinalizeTrack && media_ != mtDVDRAM && media_ != mtBDRE &&
        (!DVDMinusClass() || incremental_)) {
        if (!b.SetWriteParameters(b.TestWrite, b.UnderrunProtection, static_cast<std::uint16_t>(media_)))
            StopWithDriveError(StrId::WriteParametersRefused);
        else if (incremental_)
            CloseBorder();
        else
            CloseSession(IsPlusRMedia(media_), true);
    }
    b.IncrementalDVD = false;
    b.WaitWhileBusy(CloseBusyMs);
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
    if (descriptors.empty() || descriptors.size() > block.size()) {
        Stop(std::string(LoadStr(StrId::WriterError)) + " [NO VOLUME DESCRIPTORS TO WRITE]");
        return false;
    }
    if (!b_.RetryWhileBusy(
            [&] { return b_.Read10(16, Sectors, block.data(), static_cast<std::uint32_t>(block.size())); },
            WriteBusyMs)) {
        StopWithDriveError(StrId::WriterError);
        return false;
    }
    std::memcpy(block.data(), descriptors.data(), descriptors.size());
    if (!WriteWhileBusy(16, Sectors, block.data(), static_cast<std::int32_t>(block.size())))
        return false;
    if (!b_.SynchronizeCache(120000, false)) {
        StopWithDriveError(StrId::WriterError);
        return false;
    }
    return true;
}

// Back to the drive's everyday state: CD settings, the slowest write speed, the tray unlocked.
void TThWrite::RestoreDrive() {
    TZelBurner& b = b_;
    b.IncrementalDVD = false;
    b.SetWriteParameters(false, false, mtCDROM);
    b.SetCDSpeed(b.MaxReadSpeedX(), 2);
    b.RezeroUnit();
    b.AllowRemovalUnlessClaimed();
    b.StartStopUnit(false);
    b.RezeroUnit();
    b.TestUnitReady(5000);
    if (media_ != mtDVDRAM && !DVDMinusClass() && media_ != mtDVDPlusRW)
        b.RezeroUnit();
}

} // namespace vemor
