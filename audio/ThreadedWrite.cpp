// TThreadedWrite: the writer thread of an audio burn, from drive set-up to OnWriteDone.

#include "audio/CueBurner.h"
#include "drive/ASPI.h"
#include "drive/Cdb.h"
#include "drive/Const.h"
#include "drive/Media.h"
#include "drive/Msf.h"
#include "drive/SPTI.h"

#include <pthread.h>
#include <sched.h>

namespace vemor {

namespace {

// How long a write may wait for a busy drive (a full buffer drains in well under a second).
constexpr std::int32_t WriteBusyMs = 2 * 60 * 1000;
// A flush or close may take minutes on a real drive (the lead-out of a CD).
constexpr std::int32_t CloseBusyMs = 8 * 60 * 1000;

// Best effort: a real-time class where the system allows it, else the thread stays normal.
void RaiseToTimeCritical() {
    sched_param param{};
    param.sched_priority = 1;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

int BlockSizeOf(std::uint8_t kind) {
    return kind == ftWave ? AudioFrameSize : 2332;
}

// The text of a failed step: `what` and the drive's own error.
std::string DriveFailure(const TCueBurner& b, StrId what) {
    return std::string(LoadStr(what)) + " [" + b.LastResult().error + "]";
}

} // namespace

TThreadedWrite::TThreadedWrite(TCueBurner& burner, std::int64_t totalBytes, std::int64_t cacheSize)
    : burner_(burner), totalBytes_(totalBytes), cacheSize_(cacheSize) {}

TThreadedWrite::~TThreadedWrite() {
    Join();
}

void TThreadedWrite::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void TThreadedWrite::Join() {
    if (thread_.joinable() && !IsWriterThread())
        thread_.join();
}

bool TThreadedWrite::IsWriterThread() const {
    return thread_.get_id() == std::this_thread::get_id();
}

// The start address of the next track: its next writable address (0 when the drive cannot say).
bool TThreadedWrite::StartTrack(std::int64_t& address) {
    TCueBurner& b = burner_;
    b.TestUnitReady(5000);
    b.RezeroUnit();
    if (b.PerformOPC)
        b.SendOPCInformation();
    std::uint8_t info[34];
    b.ReadDiscInformation(info, sizeof info);
    address = b.ReadTrackInformation(0xFF) ? static_cast<std::int32_t>(b.TrackInfoField(tiNextWritable)) : 0;
    return true;
}

// Steps up to the first block: drive set-up, write parameters, and the cue sheet or the first
// track's address. False when the burn cannot start; the status then says why.
bool TThreadedWrite::Prepare(std::int64_t& address, int& blockSize, std::string& status) {
    TCueBurner& b = burner_;
    CurrentMediaType = b.GetMediaType();
    b.TestUnitReady(5000);
    b.StartStopUnit(false);
    b.TestUnitReady(5000);
    b.RezeroUnit();
    b.SetCDSpeed(b.ReadSpeed, b.WriteSpeed());
    const auto& queue = b.sheet_.Queue();
    const bool audio = queue.front().Kind == ftWave;
    // The page of the first track (track mode and session format of an audio or a data disc)
    // is in the drive before anything else; a drive that refuses it would write with its old one.
    if (!b.SetCueWriteParameters(b.UnderrunProtection, false, audio, false, 0x20)) {
        status = DriveFailure(b, StrId::WriteParametersRefused);
        return false;
    }
    std::uint8_t info[34];
    b.ReadDiscInformation(info, sizeof info);
    const std::string speed = std::to_string(b.CurrentWriteSpeedX()) + "X";
    b.DebugMessage(
        ">>> " + FormatStr(StrId::StartingWriteProcess, MediaName(CurrentMediaType), speed.c_str()), 1);
    if (b.TestWrite)
        b.DebugMessage(std::string(">>> ") + LoadStr(StrId::TestDummyWrite), 1);

    if (b.WriteMethod == wmTAO) {
        blockSize = audio ? AudioFrameSize : 2332;
        return StartTrack(address);
    }
    // Session at once: the drive takes the whole layout first and the write starts in the
    // pregap of track 1.
    address = -150;
    blockSize = audio ? AudioFrameSize : TrackBlockSize(static_cast<TTrackType>(queue.front().TrackType));
    b.ReadTrackInformation(0xFF);
    std::vector<TCueEntry> cue = b.sheet_.CueTable();
    std::int64_t leadIn = 0;
    const bool cdText = !b.cdTextPacks_.empty();
    if (cdText) {
        cue.front()[3] |= 0x40; // the lead-in entry: the lead-in carries CD-TEXT from the host
        if (!LeadInStart(leadIn, status))
            return false;
    }
    if (!b.SendCueSheet(cue.data(), static_cast<std::uint16_t>(cue.size() * sizeof(TCueEntry)))) {
        b.DebugMessage(std::string(">>> ") + LoadStr(StrId::BurnProcessStartFailed), 1);
        status = LoadStr(StrId::SendCueSheetFailed);
        return false;
    }
    b.DebugMessage(std::string(">>> ") + LoadStr(StrId::BurnProcessStarted), 1);
    return !cdText || WriteLeadIn(leadIn, status);
}

bool TThreadedWrite::LeadInStart(std::int64_t& lba, std::string& status) {
    TCueBurner& b = burner_;
    std::uint8_t atip[28] = {};
    if (!b.ReadTOC(4, atip, 0, false, 0, sizeof atip)) {
        status = DriveFailure(b, StrId::WriterError);
        return false;
    }
    // Bytes 8-10: the start of the lead-in as M:S:F, minutes 90-99 counting back from 0.
    lba = (atip[8] * 60 + atip[9]) * 75 + atip[10] - 450150;
    if (lba >= -150 || lba < -45000) {
        status = "the drive does not tell where the disc's lead-in starts";
        return false;
    }
    return true;
}

// The lead-in from its start up to the pause of track 1: 96-byte blocks, four packs each in
// their six-bit form, the list of packs over and over.
bool TThreadedWrite::WriteLeadIn(std::int64_t lba, std::string& status) {
    TCueBurner& b = burner_;
    b.DebugMessage(">>> Writing CD-TEXT (" + std::to_string(b.cdTextPacks_.size() / cdtext::PackSize) +
                       " packs) in the lead-in",
                   1);
    const std::vector<std::uint8_t> cycle = cdtext::ToSixBit(b.cdTextPacks_);
    constexpr std::int64_t MaxBlocks = 256; // 24 KiB a WRITE
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(MaxBlocks) * cdtext::LeadInBlockSize);
    std::size_t at = 0;
    while (lba < -150) {
        const auto blocks = static_cast<std::uint16_t>(std::min<std::int64_t>(MaxBlocks, -150 - lba));
        const std::size_t bytes = static_cast<std::size_t>(blocks) * cdtext::LeadInBlockSize;
        for (std::size_t i = 0; i < bytes; ++i) {
            buffer[i] = cycle[at];
            at = at + 1 == cycle.size() ? 0 : at + 1;
        }
        const bool written = b.RetryWhileBusy(
            [&] {
                return b.Write10(static_cast<std::uint32_t>(lba), blocks, FlagsOut, buffer.data(),
                                 static_cast<std::uint32_t>(bytes));
            },
            WriteBusyMs, [&b] { return b.abortRequest_.load(); });
        if (!written) {
            status = b.abortRequest_ ? LoadStr(StrId::OperationAborted) : DriveFailure(b, StrId::WriterError);
            return false;
        }
        lba += blocks;
    }
    return true;
}

void TThreadedWrite::WriteBlocks(std::int64_t address, int blockSize, std::string& status) {
    TCueBurner& b = burner_;
    TCueCacheThread& cache = *b.cache_;
    std::vector<std::uint8_t> buffer(CueBlockCapacity);
    const bool tao = b.WriteMethod == wmTAO;
    bool refreshBuffer = true;
    for (std::int64_t blockNo = 1;; ++blockNo) {
        std::uint8_t kind = 0, trackType = 0;
        bool trackEnd = false;
        std::int32_t len;
        while ((len = cache.Get(buffer.data(), kind, trackType, trackEnd)) < 0) {
            if (b.abortRequest_) {
                status = LoadStr(StrId::OperationAborted);
                return;
            }
            cache.WaitForData(20);
        }
        if (!cache.Status().empty() || len == 0) {
            status = cache.Status();
            return;
        }
        b.SetCurrentFile(cache.CurrentFile());
        b.bytesWritten_ += len;
        if (refreshBuffer && blockNo % 5 == 1 && blockNo > 1)
            refreshBuffer = b.ReadBufferCapacity();
        const auto blocks = static_cast<std::uint16_t>(len / blockSize);
        const bool written = b.RetryWhileBusy(
            [&] {
                return b.Write10(static_cast<std::uint32_t>(address), blocks, FlagsOut, buffer.data(),
                                 static_cast<std::uint32_t>(len));
            },
            WriteBusyMs, [&b] { return b.abortRequest_.load(); });
        if (!written) {
            if (b.abortRequest_)
                status = LoadStr(StrId::OperationAborted);
            else if (b.LastResult().Busy())
                status = LoadStr(StrId::WriterBusyBufferFull);
            else
                status = DriveFailure(b, StrId::WriterError);
            return;
        }
        address += blocks;
        address_ = address;
        trackBlocks_ += blocks;
        blockSize_ = blockSize;
        if (tao && trackEnd) {
            if (!NextTrack(address, blockSize, kind, status))
                return;
            address_ = address;
            trackBlocks_ = 0;
        }
        if (b.abortRequest_) {
            status = LoadStr(StrId::OperationAborted);
            return;
        }
    }
}

// The end of a TAO track: the drive flushes it (which ends the track), then the next track's
// page and address. False with the status set when the drive refused a step.
bool TThreadedWrite::NextTrack(std::int64_t& address, int& blockSize, std::uint8_t kind,
                               std::string& status) {
    TCueBurner& b = burner_;
    if (!b.RetryWhileBusy([&b] { return b.SynchronizeCache(300000, false); }, CloseBusyMs)) {
        status = DriveFailure(b, StrId::WriterError);
        return false;
    }
    b.WaitWhileBusy(CloseBusyMs);
    b.RezeroUnit();
    std::uint8_t info[34];
    b.ReadDiscInformation(info, sizeof info);
    if (!b.SetCueWriteParameters(b.UnderrunProtection, false, kind == ftWave, false, 0x20)) {
        status = DriveFailure(b, StrId::WriteParametersRefused);
        return false;
    }
    address = b.ReadTrackInformation(0xFF) ? static_cast<std::int32_t>(b.TrackInfoField(tiNextWritable)) : 0;
    if (b.PerformOPC)
        b.SendOPCInformation();
    blockSize = BlockSizeOf(kind);
    return true;
}

void TThreadedWrite::PadShortTrack() {
    TCueBurner& b = burner_;
    constexpr std::int64_t MinimumTrack = 300;
    if (b.WriteMethod != wmTAO || trackBlocks_ <= 0 || trackBlocks_ >= MinimumTrack || blockSize_ <= 0)
        return;
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(blockSize_) * 25, 0);
    while (trackBlocks_ < MinimumTrack) {
        const auto blocks =
            static_cast<std::uint16_t>(std::min<std::int64_t>(25, MinimumTrack - trackBlocks_));
        const std::uint32_t length =
            static_cast<std::uint32_t>(blocks) * static_cast<std::uint32_t>(blockSize_);
        if (!b.RetryWhileBusy(
                [&] {
                    return b.Write10(static_cast<std::uint32_t>(address_), blocks, FlagsOut, zeros.data(),
                                     length);
                },
                WriteBusyMs))
            return;
        address_ += blocks;
        trackBlocks_ += blocks;
    }
}

// Flush, close and restore. A burn that already failed still runs them, but keeps its own status.
void TThreadedWrite::Finish(std::string status) {
    TCueBurner& b = burner_;
    CloseHandleAfterCommand = true;
    PadShortTrack();
    const auto fail = [&](const std::string& text) {
        if (status.empty())
            status = text;
    };
    // SYNCHRONIZE CACHE with Immed: the drive answers at once and stays busy until its cache is
    // on the disc; nothing else may be sent before that.
    if (!b.RetryWhileBusy([&b] { return b.SynchronizeCache(120000, true); }, CloseBusyMs))
        fail(DriveFailure(b, StrId::WriterError));
    else if (!b.WaitWhileBusy(CloseBusyMs))
        fail(LoadStr(StrId::DriveStillBusy));
    if (b.WriteMethod == wmTAO) {
        // The last track's page with the multi-session bits: the session stays open for a
        // next one unless the disc is to be finalised.
        if (!b.RetryWhileBusy(
                [&b] {
                    return b.SetCueWriteParameters(b.UnderrunProtection, !b.FinalizeDisc, true, false, 0x20);
                },
                CloseBusyMs))
            fail(DriveFailure(b, StrId::WriteParametersRefused));
        else if (!b.RetryWhileBusy([&b] { return b.CloseTrackSession(false, CloseImmediate, false); },
                                   CloseBusyMs))
            fail(DriveFailure(b, StrId::WriterError));
        else if (!b.WaitWhileBusy(CloseBusyMs))
            fail(LoadStr(StrId::DriveStillBusy));
    }
    b.SetWriteParameters(false, false, 1);
    b.StartStopUnit(false);
    b.AllowRemovalUnlessClaimed();
    const int media = CurrentMediaType;
    if (media < mtDVDR || media > mtDVDPlusRW)
        b.RezeroUnit();
    static std::mutex doneLock;
    std::lock_guard<std::mutex> g(doneLock);
    if (ActiveLayerName() == SPTILayerName)
        ReloadASPILayer();
    End(status);
}

// The read-ahead goes first, so that a handler of OnWriteDone finds the burner idle.
void TThreadedWrite::End(const std::string& status) {
    TCueBurner& b = burner_;
    b.cache_->Stop();
    b.cache_.reset();
    b.writing_ = false;
    if (b.OnWriteDone)
        b.OnWriteDone(&b, status);
}

void TThreadedWrite::Execute() {
    RaiseToTimeCritical();
    TCueBurner& b = burner_;
    std::int64_t address = 0;
    int blockSize = AudioFrameSize;
    std::string status;
    if (!Prepare(address, blockSize, status)) {
        End(status);
        return;
    }
    CloseHandleAfterCommand = false;
    if (b.WriteMethod == wmTAO && b.PerformOPC)
        b.SendOPCInformation();
    address_ = address;
    trackBlocks_ = 0;
    blockSize_ = blockSize;
    WriteBlocks(address, blockSize, status);
    b.cache_->Stop();
    Finish(status);
}

} // namespace vemor
