// The read-ahead thread of a data burn. It reads ahead of the writer by up to the cache size, so
// that the writer never touches the file system, and packs small files into shared blocks so that
// a folder of tiny files does not turn into tiny writes.

#include "isowriter/Cache.h"

#include "drive/Const.h"
#include "isowriter/StreamEx.h"

#include <algorithm>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor {

namespace {
constexpr std::int64_t SectorSize = 2048;
constexpr std::int64_t PostGapBytes = 614400; // 300 sectors
// Nice values of the producer's tiers: normal, lower, lowest.
constexpr int TierNice[] = {0, 2, 4};

std::int64_t WithPostGap(const TCacheParams& p) {
    return p.WritePostGap && p.TrackBytes < PostGapBytes ? PostGapBytes : p.TrackBytes;
}
} // namespace

// ---- the queue ----

TBlockQueue::TBlockQueue(std::int32_t cacheSize, std::int64_t totalBytes)
    : cacheSize_(cacheSize), maxBlocks_(static_cast<std::size_t>(std::max(2, cacheSize / 65536))),
      remainingBytes_(totalBytes) {}

TBlockQueue::~TBlockQueue() {
    Join();
}

void TBlockQueue::Start() {
    thread_ = std::thread(&TBlockQueue::Run, this);
}

void TBlockQueue::Join() {
    StopCache();
    if (thread_.joinable())
        thread_.join();
}

void TBlockQueue::StopCache() {
    std::lock_guard<std::mutex> g(lock_);
    stopRequest_ = true;
    changed_.notify_all();
}

void TBlockQueue::StopWithStatus(const std::string& status) {
    std::lock_guard<std::mutex> g(lock_);
    stopRequest_ = true;
    if (status_.empty())
        status_ = status;
    changed_.notify_all();
}

void TBlockQueue::Fail(const std::string& status) {
    std::lock_guard<std::mutex> g(lock_);
    if (status_.empty())
        status_ = status;
    queue_.clear();
    finished_ = true;
    changed_.notify_all();
}

void TBlockQueue::Finish(bool completed) {
    std::lock_guard<std::mutex> g(lock_);
    if (!completed && status_.empty())
        status_ = LoadStr(StrId::OperationAborted);
    if (!completed)
        queue_.clear();
    primed_ = true;
    finished_ = true;
    currentFile_.clear();
    changed_.notify_all();
}

bool TBlockQueue::WaitPrimed() {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return primed_ || finished_ || !status_.empty(); });
    return status_.empty();
}

std::string TBlockQueue::Status() const {
    std::lock_guard<std::mutex> g(lock_);
    return status_;
}

std::string TBlockQueue::CurrentFile() const {
    std::lock_guard<std::mutex> g(lock_);
    return currentFile_;
}

void TBlockQueue::SetCurrentFile(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    currentFile_ = name;
}

std::int64_t TBlockQueue::CachedBytes() const {
    std::lock_guard<std::mutex> g(lock_);
    return cachedBytes_;
}

void TBlockQueue::AddCached(std::int64_t bytes) {
    std::lock_guard<std::mutex> g(lock_);
    cachedBytes_ += bytes;
}

bool TBlockQueue::StopRequested() const {
    std::lock_guard<std::mutex> g(lock_);
    return stopRequest_;
}

int TBlockQueue::TakeBlock(std::unique_ptr<TCacheBlock>& block, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> g(lock_);
    if (stopRequest_ || (remainingBytes_ <= 0 && finished_))
        return 0;
    if (queue_.empty())
        changed_.wait_for(g, wait, [this] { return !queue_.empty() || finished_ || stopRequest_; });
    if (stopRequest_)
        return 0;
    if (queue_.empty())
        return finished_ ? 0 : -1;
    block = std::move(queue_.front());
    queue_.pop_front();
    cachedBytes_ -= block->Length;
    remainingBytes_ -= block->Length;
    changed_.notify_all();
    return block->Length;
}

void TBlockQueue::ReturnBlock(std::unique_ptr<TCacheBlock> block) {
    std::lock_guard<std::mutex> g(lock_);
    if (spare_.size() < maxBlocks_ + 1)
        spare_.push_back(std::move(block));
}

std::unique_ptr<TCacheBlock> TBlockQueue::NewBlock() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!spare_.empty()) {
            auto b = std::move(spare_.back());
            spare_.pop_back();
            b->Length = 0;
            return b;
        }
    }
    auto b = std::make_unique<TCacheBlock>();
    b->Length = 0;
    return b;
}

void TBlockQueue::InitTiers() {
    rlimit limit{};
    const int baseNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Lowering the priority is only worth it where it can be raised again afterwards.
    tiersAllowed_ = baseNice == 0 && ::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur >= 20;
}

void TBlockQueue::SetTier(int tier) {
    if (!tiersAllowed_ || tier == tier_)
        return;
    tier_ = tier;
    // Best effort: the producer yields to the writer as the queue fills.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), TierNice[tier]);
}

bool TBlockQueue::Flush() {
    if (!filling_ || filling_->Length == 0)
        return true;
    std::unique_lock<std::mutex> g(lock_);
    while (queue_.size() + 1 >= maxBlocks_ && !stopRequest_) {
        // The queue is full: the cache has read as far ahead as it may.
        if (!primed_) {
            primed_ = true;
            changed_.notify_all();
        }
        changed_.wait(g);
    }
    if (stopRequest_)
        return false;
    queue_.push_back(std::move(filling_));
    const std::size_t fill = queue_.size();
    changed_.notify_all();
    g.unlock();
    SetTier(fill < maxBlocks_ / 4 ? 0 : fill < maxBlocks_ / 2 ? 1 : 2);
    return true;
}

// ---- the read-ahead of an image ----

TCacheThread::TCacheThread(TCacheParams params)
    : TBlockQueue(params.CacheSize, WithPostGap(params)), params_(std::move(params)) {}

TCacheThread::~TCacheThread() {
    Join();
}

std::vector<TChangedFile> TCacheThread::ChangedFiles() const {
    std::lock_guard<std::mutex> g(lock_);
    return changedFiles_;
}

// Appends `bytes` zero bytes (whole sectors) to the blocks.
bool TCacheThread::QueueZeros(std::int64_t bytes) {
    while (bytes > 0) {
        if (!filling_)
            filling_ = NewBlock();
        const std::int64_t piece = std::min<std::int64_t>(bytes, CacheBlockData - filling_->Length);
        std::memset(filling_->Data + filling_->Length, 0, static_cast<std::size_t>(piece));
        filling_->Length += static_cast<std::int32_t>(piece);
        AddCached(piece);
        bytes -= piece;
        if (filling_->Length == CacheBlockData && !Flush())
            return false;
    }
    return true;
}

bool TCacheThread::QueueHeader() {
    std::vector<std::uint8_t>& header = *params_.Header;
    for (std::size_t at = 0; at < header.size();) {
        filling_ = NewBlock();
        const std::size_t piece = std::min<std::size_t>(CacheBlockData, header.size() - at);
        std::memcpy(filling_->Data, header.data() + at, piece);
        filling_->Length = static_cast<std::int32_t>(piece);
        AddCached(static_cast<std::int64_t>(piece));
        at += piece;
        if (!Flush())
            return false;
    }
    header.clear();
    header.shrink_to_fit();
    return true;
}

// Reads exactly `want` bytes of a source into the blocks, sector-padded. A source that ends early
// is padded with zeros and one that goes on is cut, so the layout holds; both are recorded.
bool TCacheThread::ReadSource(const std::string& path, std::int64_t want, std::int64_t expectSize) {
    SetCurrentFile(path);
    if (StopRequested())
        return false;
    std::unique_ptr<TFileStreamEx> in;
    try {
        in = std::make_unique<TFileStreamEx>(path, fmOpenRead);
    } catch (const EFOpenError& e) {
        Fail(e.what());
        return false;
    }
    std::int64_t left = want, got = 0;
    bool ended = false;
    while (left > 0) {
        if (!filling_)
            filling_ = NewBlock();
        const std::int64_t piece = std::min<std::int64_t>(left, CacheBlockData - filling_->Length);
        std::uint8_t* at = filling_->Data + filling_->Length;
        const std::int64_t n = ended ? 0 : in->Read(at, piece);
        // A read error ends the burn: zeros in its place would pass for the file's contents.
        if (in->LastErrno() != 0) {
            Fail(FormatStr(StrId::ReadErrorInFile, path.c_str()) + " [" + std::strerror(in->LastErrno()) +
                 "]");
            return false;
        }
        if (n < piece) {
            ended = true;
            std::memset(at + n, 0, static_cast<std::size_t>(piece - n));
        }
        const std::int64_t rounded = (piece + SectorSize - 1) / SectorSize * SectorSize;
        std::memset(at + piece, 0, static_cast<std::size_t>(rounded - piece));
        filling_->Length += static_cast<std::int32_t>(rounded);
        AddCached(rounded);
        got += n;
        left -= piece;
        if (filling_->Length == CacheBlockData && !Flush())
            return false;
    }
    // A read that came up short counts too: some files report a size they do not deliver, and a
    // read error must not pass as zeros on the disc.
    struct stat st {};
    const bool shortRead = got < std::min(want, expectSize);
    const std::int64_t actual = shortRead ? got : ::fstat(in->Handle(), &st) == 0 ? st.st_size : got;
    if (actual != expectSize) {
        std::lock_guard<std::mutex> g(lock_);
        changedFiles_.push_back({path, expectSize, actual});
    }
    return true;
}

bool TCacheThread::QueueBootImage() {
    if (params_.BootImage.empty())
        return true;
    struct stat st {};
    // The layout reserved the image's size rounded up to whole sectors; compare against that.
    const std::int64_t expect =
        ::stat(params_.BootImage.c_str(), &st) == 0 &&
                (st.st_size + SectorSize - 1) / SectorSize * SectorSize == params_.BootImageSize
            ? st.st_size
            : params_.BootImageSize;
    if (!ReadSource(params_.BootImage, params_.BootImageSize, expect))
        return false;
    return Flush();
}

bool TCacheThread::QueueFiles() {
    for (const TFEntry* e : TZelBurner::FileTable()) {
        if (e->Directory || e->SourceFile.empty() || e->ImportedFlag || e->Size == 0 || e->DataOf)
            continue;
        if (!ReadSource(e->SourceFile, e->Size, e->Size))
            return false;
    }
    return Flush();
}

void TCacheThread::Run() {
    InitTiers();
    const bool done = QueueHeader() && QueueBootImage() &&
                      QueueZeros(std::int64_t{params_.GapSectors} * SectorSize) && QueueFiles() &&
                      (!params_.WritePostGap || params_.TrackBytes >= PostGapBytes ||
                       (QueueZeros(PostGapBytes - params_.TrackBytes) && Flush()));
    Finish(done);
}

} // namespace vemor
