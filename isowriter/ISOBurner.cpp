// Burning an image file: the reader queues the file in blocks of whole sectors (the last one
// padded with zeros), the writer sends them to a blank disc and closes the session.

#include "isowriter/ISOBurner.h"

#include "drive/Const.h"
#include "drive/Media.h"
#include "drive/SPTI.h"
#include "isowriter/StreamEx.h"

#include <algorithm>
#include <cstring>

namespace vemor {

namespace {
constexpr std::int64_t SectorSize = 2048;

std::int64_t WholeSectors(std::int64_t bytes) {
    return (bytes + SectorSize - 1) / SectorSize * SectorSize;
}
} // namespace

TImageFileCheck CheckImageFile(const std::string& fileName) {
    TImageFileCheck check;
    try {
        TFileStreamEx in(fileName, fmOpenRead);
        check.Size = in.Size();
        std::uint8_t descriptor[6] = {};
        check.Iso9660 = in.Seek(16 * SectorSize, 0) == 16 * SectorSize &&
                        in.Read(descriptor, sizeof descriptor) == sizeof descriptor &&
                        std::memcmp(descriptor + 1, "CD001", 5) == 0;
    } catch (const EFOpenError& e) {
        check.Error = e.what();
        return check;
    }
    // An empty file would end as a blank disc reported as burned.
    if (check.Size <= 0)
        check.Error = "IMAGE FILE \"" + fileName + "\" IS EMPTY";
    return check;
}

// ---- the reader ----

TISOBurnerThread::TISOBurnerThread(std::int32_t cacheSize, std::string fileName, std::int64_t size)
    : TBlockQueue(cacheSize, WholeSectors(size)), fileName_(std::move(fileName)), size_(size) {}

TISOBurnerThread::~TISOBurnerThread() {
    Join();
}

bool TISOBurnerThread::ReadFile() {
    std::unique_ptr<TFileStreamEx> in;
    try {
        in = std::make_unique<TFileStreamEx>(fileName_, fmOpenRead);
    } catch (const EFOpenError& e) {
        Fail(e.what());
        return false;
    }
    for (std::int64_t left = size_; left > 0;) {
        if (StopRequested())
            return false;
        filling_ = NewBlock();
        const std::int64_t piece = std::min<std::int64_t>(left, CacheBlockData);
        const std::int64_t n = in->Read(filling_->Data, piece);
        // A file that shrank since its size was taken still delivers what was announced.
        if (n < piece)
            std::memset(filling_->Data + std::max<std::int64_t>(n, 0), 0,
                        static_cast<std::size_t>(piece - std::max<std::int64_t>(n, 0)));
        const std::int64_t rounded = WholeSectors(piece);
        std::memset(filling_->Data + piece, 0, static_cast<std::size_t>(rounded - piece));
        filling_->Length = static_cast<std::int32_t>(rounded);
        AddCached(rounded);
        left -= piece;
        if (!Flush())
            return false;
    }
    return true;
}

void TISOBurnerThread::Run() {
    InitTiers();
    SetTier(1);
    Finish(ReadFile());
}

// ---- the writer ----

TISOWrite::TISOWrite(TZelBurner& burner, std::int32_t trackSectors) : TDataWriter(burner, trackSectors) {}

void TISOWrite::Write() {
    TZelBurner& b = b_;
    ReadMedia();
    CurrentMediaType = media_;
    b.TestUnitReady(5000);
    if (media_ != mtDVDRAM) {
        b.StartStopUnit(false);
        b.SetCDSpeed(b.ReadSpeed, b.WriteSpeed());
    }
    b.WaitUntilReady(30000, 1000);
    DAOWrite = false;
    // A drive that mishandles closed discs keeps the disc open for a next session.
    if (!b.SetWriteParametersFinalizing(!b.SessionQuirk, b.UnderrunProtection)) {
        StopWithDriveError(StrId::WriteParametersRefused);
        return;
    }
    b.ReadSessionStart(media_);
    if (b.StartAddress != 0) {
        Stop(LoadStr(StrId::NeedEmptyDiscForIsoBurning));
        return;
    }
    const std::uint16_t speed = b.CurrentWriteSpeedX();
    if (DVDMinusClass() && !ReserveDVDMinusTrack(30000, 100))
        return;
    if (!FormatBDREIfNeeded())
        return;
    PerformOPCIfWanted();
    AnnounceWrite(speed);
    CloseHandleAfterCommand = false;

    WriteBlocks(false);
    Finish();
}

void TISOWrite::Finish() {
    TZelBurner& b = b_;
    const bool longFlush =
        DVDMinusClass() || media_ == mtDVDPlusRW || IsPlusRMedia(media_) || media_ == mtBDRE;
    FlushDrive(longFlush);
    if (Failed())
        return;
    if (!b.SetWriteParameters(b.TestWrite, false, static_cast<std::uint16_t>(media_))) {
        StopWithDriveError(StrId::WriteParametersRefused);
        return;
    }
    // Disc at once on DVD-R closes with the flush; rewritable DVD-RAM has nothing to close. A
    // DVD+R closes its track, then its session, or is finalised when that is asked for.
    if (!b.TestWrite && media_ != mtDVDRAM && media_ != mtBDRE && !DVDMinusClass())
        CloseSession(IsPlusRMedia(media_), false);
    b.StartStopUnit(false);
    b.AllowRemovalUnlessClaimed();
    if (media_ != mtDVDRAM && !DVDMinusClass() && media_ != mtDVDPlusRW)
        b.RezeroUnit();
}

} // namespace vemor
