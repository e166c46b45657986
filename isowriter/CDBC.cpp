// The burner component: construction, properties, the next writable address, and the start of a
// burn: BurnImage and BurnISOFile start a read-ahead thread, wait until it is primed and hand
// over to the writer thread, which ends every burn that has started with exactly one OnWriteDone.

#include "isowriter/CDBC.h"

#include "drive/Const.h"
#include "drive/Media.h"
#include "isowriter/Cache.h"
#include "isowriter/DiscCheck.h"
#include "isowriter/ISOBurner.h"
#include "isowriter/StreamEx.h"
#include "isowriter/ThWrite.h"
#include "isowriter/Verify.h"

#include <cmath>
#include <cstring>

namespace vemor {

namespace {
// The abort request of the running burn, and the running burn itself: one burn of either kind
// (an image or an image file) runs per process.
std::atomic<bool> abortRequested{false};
std::atomic<bool> burnRunning{false};

constexpr std::uint8_t NextWritableValid = 0x01; // byte 7 of the track information
// A grown volume starts on a 16-sector boundary: a restricted-overwrite DVD-RW takes writes in
// whole 32 KiB blocks only.
constexpr std::int32_t GrowAlignment = 16;
} // namespace

TZelBurner::TZelBurner() {
    ClearImage(65535, 8191);
    UnderrunProtection = true;
    // An aborted burn waits no longer for a drive that stays busy.
    StopWaiting = [this] { return burning_.load() && AbortRequested(); };
}

TZelBurner::~TZelBurner() {
    if (writer_.joinable()) {
        AbortWrite();
        WaitForBurn();
    }
}

void TZelBurner::SetCacheSize(std::int32_t value) {
    cacheSize_ = value < 2097152 ? 2097152 : value / 2048 * 2048;
}

void TZelBurner::AbortWrite() {
    abortRequested.store(true);
}

bool TZelBurner::AbortRequested() {
    return abortRequested.load();
}

int TZelBurner::BufferFill() const {
    std::lock_guard<std::mutex> g(stateLock_);
    if (!cache_ || !burning_.load())
        return 0;
    return static_cast<int>(
        std::lround(static_cast<double>(cache_->CachedBytes()) / cache_->CacheSize() * 100));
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
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id())
        writer_.join();
}

bool TZelBurner::ClaimBurn() {
    bool idle = false;
    return burnRunning.compare_exchange_strong(idle, true);
}

bool TZelBurner::SetWriteParametersFinalizing(bool finalize, bool underrunProtection) {
    const bool keep = FinalizeDisc;
    FinalizeDisc = finalize;
    const bool ok = SetWriteParameters(TestWrite, underrunProtection,
                                       static_cast<std::uint16_t>(CurrentMediaType.load()));
    FinalizeDisc = keep;
    return ok;
}

// ---- where the session starts ----

int TZelBurner::LayoutMediaType() {
    if (ASPIInitialized() && HostAdapter != NoAddress)
        CurrentMediaType = GetMediaType();
    return CurrentMediaType.load();
}

bool TZelBurner::ReadNextWritableAddress() {
    StartAddress = 0;
    WaitUntilReady(10000, 500);
    const int media = GetMediaType();
    const bool keep = FinalizeDisc;
    FinalizeDisc = true;
    SetWriteParameters(TestWrite, UnderrunProtection, static_cast<std::uint16_t>(media));
    FinalizeDisc = keep;
    WaitUntilReady(10000, 500);
    const int last = GetLastSession();
    // The track after the last session's is the next one to write when every session holds one
    // track; after a session of several tracks that number names a written track, whose address
    // is no use: then the drive is asked for its invisible track.
    bool ok = ReadTrackInformation(static_cast<std::uint8_t>(last + 1)) && (TrackInfo[7] & NextWritableValid);
    if (!ok)
        ok = ReadTrackInformation(0xFF) && (TrackInfo[7] & NextWritableValid);
    if (ok)
        StartAddress = static_cast<std::int32_t>(TrackInfoField(tiNextWritable));
    return ok;
}

bool TZelBurner::ReadSessionStart(int media) {
    growing_ = false;
    if (IsOverwritableMedia(media, CurrentProfile())) {
        growing_ = ImportedVolumeEnd > 0;
        // A BD-RE records whole 32-block clusters.
        const std::int32_t align = media == mtBDRE ? 2 * GrowAlignment : GrowAlignment;
        StartAddress = (ImportedVolumeEnd + align - 1) / align * align;
        return true;
    }
    return ReadNextWritableAddress();
}

// ---- starting a burn ----

std::string TZelBurner::DriveRefusal(bool dataSession) {
    if (!ASPIInitialized() || HostAdapter == NoAddress)
        return LoadStr(StrId::NoDevice);
    // A closed disc, a session left open, or a test write on a medium without simulation (which
    // would write for real): nothing is written.
    if (dataSession) {
        WaitUntilReady(10000, 500);
        TDiscState state;
        std::string problem = ReadDiscState(*this, state);
        if (problem.empty())
            problem = DataBurnProblem(state, false, TestWrite);
        return problem;
    }
    if (TestWrite) {
        const int media = GetMediaType();
        if (!HasTestWrite(media, CurrentProfile()))
            return NoTestWriteText(media);
    }
    return {};
}

bool TZelBurner::BurnImage(TWriteTarget target) {
    if (!ClaimBurn())
        return false;
    WaitForBurn();
    if (target == TWriteTarget::Drive) {
        if (const std::string refusal = DriveRefusal(true); !refusal.empty()) {
            burnRunning.store(false);
            LastError = refusal;
            if (OnWriteDone)
                OnWriteDone(this, refusal);
            return false;
        }
    }
    TCacheParams params;
    params.CacheSize = cacheSize_;
    params.WritePostGap = WritePostGap;
    params.BootImage = Bootable ? BootImage : "";
    params.BootImageSize = Bootable ? BootImageSize : 0;
    params.GapSectors = GapSectors;
    params.TrackBytes = std::int64_t{EndSector - StartAddress} * 2048;
    params.Header = &HeaderImage;
    grownDescriptors_.clear();
    if (growing_ && target == TWriteTarget::Drive) {
        const auto from = static_cast<std::size_t>(PVDSector - StartAddress) * 2048;
        const auto to = static_cast<std::size_t>(TerminatorSector - StartAddress + 1) * 2048;
        grownDescriptors_.assign(HeaderImage.begin() + static_cast<std::ptrdiff_t>(from),
                                 HeaderImage.begin() + static_cast<std::ptrdiff_t>(to));
    }
    RememberImageBurn(target == TWriteTarget::Drive);
    return StartBurn(std::make_unique<TCacheThread>(std::move(params)), false, target);
}

int TZelBurner::BurnISOFile(const std::string& FileName) {
    if (!ClaimBurn())
        return 0;
    WaitForBurn();
    std::string error = DriveRefusal(false);
    std::int64_t size = 0;
    if (error.empty()) {
        const TImageFileCheck check = CheckImageFile(FileName);
        error = check.Error;
        size = check.Size;
    }
    if (!error.empty()) {
        burnRunning.store(false);
        LastError = error;
        if (OnWriteDone)
            OnWriteDone(this, error);
        return 0;
    }
    StartAddress = 0;
    EndSector = static_cast<std::int32_t>(size / 2048);
    RememberFileBurn(FileName, size);
    return StartBurn(std::make_unique<TISOBurnerThread>(cacheSize_, FileName, size), true,
                     TWriteTarget::Drive)
               ? 1
               : 0;
}

bool TZelBurner::StartBurn(std::unique_ptr<TBlockQueue> source, bool isoFile, TWriteTarget target) {
    {
        std::lock_guard<std::mutex> g(stateLock_);
        changedFiles_.clear();
        cache_ = std::move(source);
    }
    bytesWritten_.store(0);
    // An abort left over from an earlier burn is forgotten here, before the writer exists, so that
    // one requested as soon as the burn has started is never lost.
    abortRequested.store(false);
    burning_.store(true);
    cache_->Start();
    if (!cache_->WaitPrimed()) {
        std::unique_ptr<TBlockQueue> failed;
        {
            std::lock_guard<std::mutex> g(stateLock_);
            currentFile_ = cache_->CurrentFile();
            failed = std::move(cache_);
        }
        const std::string error = failed->Status();
        failed.reset();
        written_.reset();
        burning_.store(false);
        burnRunning.store(false);
        LastError = error;
        if (OnWriteDone)
            OnWriteDone(this, error);
        return false;
    }
    // A handler of the last OnWriteDone that starts the next burn runs on that burn's writer
    // thread, which cannot wait for itself; it ends right after the handler returns.
    if (writer_.joinable())
        writer_.detach();
    const std::int32_t trackSectors = TrackSectors();
    const std::int32_t laidOut = StartAddress;
    if (isoFile)
        writer_ = std::thread([this, trackSectors] { TISOWrite(*this, trackSectors).Execute(); });
    else
        writer_ = std::thread([this, target, trackSectors, laidOut] {
            TThWrite(*this, target, trackSectors, laidOut).Execute();
        });
    return true;
}

void TZelBurner::EndBurn(bool changedIsError) {
    std::unique_ptr<TBlockQueue> finished;
    {
        std::lock_guard<std::mutex> g(stateLock_);
        currentFile_ = cache_->CurrentFile();
        finished = std::move(cache_);
    }
    finished->StopCache();
    std::string result = finished->Status();
    auto changed = finished->ChangedFiles();
    // The disc holds the layout's size of a file that shrank or grew, not the file: such a disc
    // is not a good one.
    if (result.empty() && changedIsError && !changed.empty())
        result = FormatStr(StrId::FileChangedDuringBurn, changed.front().SourceFile.c_str());
    finished.reset();
    // A disc that did not come out whole has nothing to verify.
    if (!result.empty())
        written_.reset();
    {
        std::lock_guard<std::mutex> g(stateLock_);
        changedFiles_ = std::move(changed);
    }
    burning_.store(false);
    burnRunning.store(false);
    if (OnWriteDone)
        OnWriteDone(this, result);
    SetCurrentFile("");
}

} // namespace vemor
