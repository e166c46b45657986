// The burner component: construction, properties, and the burn: BurnImage starts the read-ahead
// thread, waits until it is primed and hands over to the writer thread, which ends every burn that
// has started with exactly one OnWriteDone.

#include "isowriter/CDBC.h"

#include <cmath>
#include <cstring>

#include "drive/Const.h"
#include "isowriter/Cache.h"
#include "isowriter/StreamEx.h"

namespace vemor {

namespace {
// The abort request of the running burn; one burn runs per process.
std::atomic<bool> abortRequested{false};
} // namespace

TZelBurner::TZelBurner() { ClearImage(65535, 8191); }

TZelBurner::~TZelBurner() {
    if (writer_.joinable()) {
        AbortWrite();
        writer_.join();
    }
}

void TZelBurner::SetCacheSize(std::int32_t value) { cacheSize_ = value < 2097152 ? 2097152 : value / 2048 * 2048; }

void TZelBurner::AbortWrite() { abortRequested.store(true); }

int TZelBurner::BufferFill() const {
    std::lock_guard<std::mutex> g(stateLock_);
    if (!cache_ || !burning_.load())
        return 0;
    return static_cast<int>(std::lround(static_cast<double>(cache_->CachedBytes()) / cache_->CacheSize() * 100));
}

std::string TZelBurner::CurrentFile() const {
    std::lock_guard<std::mutex> g(stateLock_);
    return currentFile_;
}

void TZelBurner::SetCurrentFile(const std::string& name) {
    std::lock_guard<std::mutex> g(stateLock_);
    currentFile_ = name;
}

std::vector<TChangedFile> TZelBurner::ChangedFiles() const {
    std::lock_guard<std::mutex> g(stateLock_);
    return changedFiles_;
}

void TZelBurner::WaitForBurn() {
    if (writer_.joinable())
        writer_.join();
}

bool TZelBurner::BurnImage(TWriteTarget target) {
    WaitForBurn();
    if (target == TWriteTarget::Drive) {
        // The drive mode arrives with the device layer; until then there is no drive to write to.
        if (OnWriteDone)
            OnWriteDone(this, LoadStr(StrId::NoDevice));
        return false;
    }
    TCacheParams params;
    params.CacheSize = cacheSize_;
    params.WritePostGap = WritePostGap;
    params.BootImage = Bootable ? BootImage : "";
    params.BootImageSize = Bootable ? BootImageSize : 0;
    params.GapSectors = GapSectors;
    params.TrackBytes = std::int64_t{EndSector - StartAddress} * 2048;
    params.Header = &HeaderImage;
    {
        std::lock_guard<std::mutex> g(stateLock_);
        changedFiles_.clear();
        cache_ = std::make_unique<TCacheThread>(std::move(params));
    }
    bytesWritten_.store(0);
    // An abort left over from an earlier burn is forgotten here, before the writer exists, so that
    // one requested as soon as BurnImage returns is never lost.
    abortRequested.store(false);
    cache_->Start();
    if (!cache_->WaitPrimed()) {
        std::unique_ptr<TCacheThread> failed;
        {
            std::lock_guard<std::mutex> g(stateLock_);
            currentFile_ = cache_->CurrentFile();
            failed = std::move(cache_);
        }
        const std::string error = failed->Status();
        failed.reset();
        if (OnWriteDone)
            OnWriteDone(this, error);
        return false;
    }
    burning_.store(true);
    writer_ = std::thread(&TZelBurner::WriterMain, this, target, TrackSectors());
    return true;
}

void TZelBurner::WriterMain(TWriteTarget target, std::int64_t trackSectors) {
    (void)target; // only the file mode exists so far; the drive mode takes its place beside it
    (void)trackSectors;
    TCacheThread& cache = *cache_;
    std::unique_ptr<TFileStreamEx> out;
    try {
        out = std::make_unique<TFileStreamEx>(ISOFileName, fmCreate);
    } catch (const EFCreateError& e) {
        cache.StopWithStatus(e.what());
    }
    auto writeError = [&cache](int err) {
        cache.StopWithStatus(std::string(LoadStr(StrId::WriterError)) + " [" + std::strerror(err) + "]");
    };
    std::unique_ptr<TCacheBlock> block;
    while (out) {
        const int n = cache.TakeBlock(block, std::chrono::milliseconds(100));
        if (n < 0) {
            if (abortRequested.load())
                cache.StopWithStatus(LoadStr(StrId::OperationAborted));
            if (!cache.Status().empty())
                break;
            continue;
        }
        if (n == 0)
            break;
        SetCurrentFile(cache.CurrentFile());
        if (abortRequested.load()) {
            cache.StopWithStatus(LoadStr(StrId::OperationAborted));
            break;
        }
        // A short write (a full disk) must not end as a good image.
        if (out->Write(block->Data, n) != n) {
            writeError(out->LastErrno());
            break;
        }
        bytesWritten_.fetch_add(n);
        cache.ReturnBlock(std::move(block));
    }
    if (out && !out->Close())
        writeError(out->LastErrno());
    if (OnFinalizingTrack)
        OnFinalizingTrack(this);

    std::unique_ptr<TCacheThread> finished;
    {
        std::lock_guard<std::mutex> g(stateLock_);
        currentFile_ = cache.CurrentFile();
        finished = std::move(cache_);
    }
    finished->StopCache();
    const std::string result = finished->Status();
    auto changed = finished->ChangedFiles();
    finished.reset();
    {
        std::lock_guard<std::mutex> g(stateLock_);
        changedFiles_ = std::move(changed);
    }
    burning_.store(false);
    if (OnWriteDone)
        OnWriteDone(this, result);
    SetCurrentFile("");
}

} // namespace vemor
