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

constexpr int WriteRetries = 5000;
constexpr int CloseRetries = 1000;
constexpr std::uint8_t AscNotReady = 0x04;

// Best effort: a real-time class where the system allows it, else the thread stays normal.
void RaiseToTimeCritical() {
    sched_param param{};
    param.sched_priority = 1;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

int BlockSizeOf(std::uint8_t kind) {
    return kind == ftWave ? AudioFrameSize : 2332;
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
    for (int i = 0; i < 2; ++i)
        b.SetCueWriteParameters(b.UnderrunProtection, false, false, false, 0x20);
    std::uint8_t info[34];
    b.ReadDiscInformation(info, sizeof info);
    const std::string speed = std::to_string(b.CurrentWriteSpeedX()) + "X";
    b.DebugMessage(
        ">>> " + FormatStr(StrId::StartingWriteProcess, MediaName(CurrentMediaType), speed.c_str()), 1);
    if (b.TestWrite)
        b.DebugMessage(std::string(">>> ") + LoadStr(StrId::TestDummyWrite), 1);

    const auto& queue = b.sheet_.Queue();
    const bool audio = queue.front().Kind == ftWave;
    if (b.WriteMethod == wmTAO) {
        b.SetCueWriteParameters(b.UnderrunProtection, false, audio, false, 0x20);
        blockSize = audio ? AudioFrameSize : 2332;
        return StartTrack(address);
    }
    // Session at once: the drive takes the whole layout first and the write starts in the
    // pregap of track 1.
    address = -150;
    blockSize = audio ? AudioFrameSize : TrackBlockSize(static_cast<TTrackType>(queue.front().TrackType));
    b.ReadTrackInformation(0xFF);
    const auto& cue = b.sheet_.CueTable();
    if (!b.SendCueSheet(cue.data(), static_cast<std::uint16_t>(cue.size() * sizeof(TCueEntry)))) {
        b.DebugMessage(std::string(">>> ") + LoadStr(StrId::BurnProcessStartFailed), 1);
        status = LoadStr(StrId::SendCueSheetFailed);
        return false;
    }
    b.DebugMessage(std::string(">>> ") + LoadStr(StrId::BurnProcessStarted), 1);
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
        for (int attempt = 0;; ++attempt) {
            if (b.abortRequest_) {
                status = LoadStr(StrId::OperationAborted);
                return;
            }
            if (b.Write10(static_cast<std::uint32_t>(address), blocks, FlagsOut, buffer.data(),
                          static_cast<std::uint32_t>(len)))
                break;
            if (!b.TargetBusy && b.LastSense[12] != AscNotReady && b.LastSense[12] != 0) {
                status = std::string(LoadStr(StrId::WriterError)) + " [" + b.LastError + "]";
                return;
            }
            if (attempt + 1 >= WriteRetries) {
                status = LoadStr(StrId::WriterBusyBufferFull);
                return;
            }
            b.Sleep(100);
        }
        address += blocks;
        if (tao && trackEnd) {
            b.SynchronizeCache(300000, false);
            b.TestUnitReady(5000);
            b.RezeroUnit();
            std::uint8_t info[34];
            b.ReadDiscInformation(info, sizeof info);
            if (kind == ftWave)
                b.SetCueWriteParameters(b.UnderrunProtection, false, true, false, 0x20);
            address = b.ReadTrackInformation(0xFF)
                          ? static_cast<std::int32_t>(b.TrackInfoField(tiNextWritable))
                          : 0;
            if (b.PerformOPC)
                b.SendOPCInformation();
            blockSize = BlockSizeOf(kind);
        }
        if (b.abortRequest_) {
            status = LoadStr(StrId::OperationAborted);
            return;
        }
    }
}

void TThreadedWrite::Finish(const std::string& status) {
    TCueBurner& b = burner_;
    CloseHandleAfterCommand = true;
    b.SynchronizeCache(120000, true);
    if (b.WriteMethod == wmTAO) {
        b.SetCueWriteParameters(b.UnderrunProtection, !b.FinalizeDisc, true, false, 0x20);
        bool closed = false;
        for (int attempt = 0; attempt < CloseRetries && !closed; ++attempt) {
            closed = b.CloseTrackSession(false, CloseImmediate, false);
            if (!closed && !b.TargetBusy && b.LastSense[12] != AscNotReady) {
                b.CloseTrackSession(false, CloseImmediate, false);
                break;
            }
            if (!closed)
                b.Sleep(1000);
        }
    }
    b.WaitUntilReady(240000, 5000);
    b.SetWriteParameters(false, false, 1);
    b.StartStopUnit(false);
    b.PreventAllowRemoval(true);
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
    WriteBlocks(address, blockSize, status);
    b.cache_->Stop();
    Finish(status);
}

} // namespace vemor
