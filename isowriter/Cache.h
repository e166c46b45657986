#pragma once
// The read-ahead side of a burn. TBlockQueue is the queue of blocks of whole sectors between a
// producer thread and the writer; TCacheThread fills it with the header, the boot image and the
// source files of a prepared image, TISOBurnerThread (ISOBurner.h) with an image file.

#include "isowriter/CDBC.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemor {

constexpr std::int32_t CacheBlockData = 63488; // 31 sectors

// A queued block: up to 31 sectors of data followed by its length.
struct TCacheBlock {
    std::uint8_t Data[CacheBlockData];
    std::int32_t Length;
};
static_assert(sizeof(TCacheBlock) == 63492);

// The queue and its producer thread. The producer (Run of a subclass) fills blocks and queues
// them with Flush; the writer takes them with TakeBlock and hands them back with ReturnBlock.
class TBlockQueue {
public:
    // `totalBytes`: what the writer is to receive, in whole sectors.
    TBlockQueue(std::int32_t cacheSize, std::int64_t totalBytes);
    virtual ~TBlockQueue(); // subclasses call Join first: the producer uses their members
    TBlockQueue(const TBlockQueue&) = delete;
    TBlockQueue& operator=(const TBlockQueue&) = delete;

    void Start();

    // Hands the oldest block to the writer: its length, -1 when nothing is queued yet (after
    // waiting up to `wait`), 0 at the end of the data or after a stop request. The writer gives the
    // block back with ReturnBlock once it is written.
    int TakeBlock(std::unique_ptr<TCacheBlock>& block, std::chrono::milliseconds wait);
    void ReturnBlock(std::unique_ptr<TCacheBlock> block);

    void StopCache();
    // Stops the producer with `status` unless it already ended with an error of its own.
    void StopWithStatus(const std::string& status);
    // Waits until the queue is primed or the producer has failed; true when primed.
    bool WaitPrimed();

    std::string Status() const;
    std::string CurrentFile() const;
    std::int64_t CachedBytes() const;
    std::int32_t CacheSize() const { return cacheSize_; }
    // Source files whose size changed since they were added (image burns only).
    virtual std::vector<TChangedFile> ChangedFiles() const { return {}; }

protected:
    virtual void Run() = 0;
    void Join();
    // Queues the block being filled; waits while the queue is full. False on a stop request.
    bool Flush();
    std::unique_ptr<TCacheBlock> NewBlock();
    // Ends the producer with an error: the queue is dropped and the writer sees the status.
    void Fail(const std::string& status);
    // The producer's last step: everything is queued (or the stop request came).
    void Finish(bool completed);
    void SetCurrentFile(const std::string& name);
    void AddCached(std::int64_t bytes);
    bool StopRequested() const;
    // Lowers the producer's priority as the queue fills, where the system lets it rise again.
    void InitTiers();
    void SetTier(int tier);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::unique_ptr<TCacheBlock> filling_; // producer only

private:
    const std::int32_t cacheSize_;
    const std::size_t maxBlocks_;
    std::thread thread_;
    std::deque<std::unique_ptr<TCacheBlock>> queue_;
    std::vector<std::unique_ptr<TCacheBlock>> spare_;
    std::int64_t cachedBytes_ = 0;
    std::int64_t remainingBytes_ = 0;
    bool stopRequest_ = false;
    bool finished_ = false;
    bool primed_ = false;
    std::string status_;
    std::string currentFile_;
    int tier_ = 0;
    bool tiersAllowed_ = false;
};

struct TCacheParams {
    std::int32_t CacheSize = 4194304;
    bool WritePostGap = false;
    std::string BootImage;          // empty when the disc is not bootable
    std::int64_t BootImageSize = 0; // bytes the layout reserved for it
    std::int64_t GapSectors = 0;    // zero sectors between the boot image and the files
    std::int64_t TrackBytes = 0;
    std::vector<std::uint8_t>* Header = nullptr;
};

// The read-ahead of an image burn: header, boot image, zero gap, files, post-gap.
class TCacheThread : public TBlockQueue {
public:
    explicit TCacheThread(TCacheParams params);
    ~TCacheThread() override; // stops the producer and joins it

    std::vector<TChangedFile> ChangedFiles() const override;

private:
    void Run() override;
    bool QueueHeader();
    bool QueueBootImage();
    bool QueueZeros(std::int64_t bytes);
    bool QueueFiles();
    bool ReadSource(const std::string& path, std::int64_t want, std::int64_t expectSize);

    TCacheParams params_;
    std::vector<TChangedFile> changedFiles_; // guarded by lock_
};

} // namespace vemor
