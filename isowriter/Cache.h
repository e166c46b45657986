#pragma once
// TCacheThread, the read-ahead side of a data burn: it turns the header, the boot image and the
// source files into a queue of blocks of whole sectors that the writer takes one by one.

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "isowriter/CDBC.h"

namespace vemor {

constexpr std::int32_t CacheBlockData = 63488; // 31 sectors

// A queued block: up to 31 sectors of data followed by its length.
struct TCacheBlock {
    std::uint8_t Data[CacheBlockData];
    std::int32_t Length;
};
static_assert(sizeof(TCacheBlock) == 63492);

struct TCacheParams {
    std::int32_t CacheSize = 4194304;
    bool WritePostGap = false;
    std::string BootImage;          // empty when the disc is not bootable
    std::int64_t BootImageSize = 0; // bytes the layout reserved for it
    std::int64_t GapSectors = 0;    // zero sectors between the boot image and the files
    std::int64_t TrackBytes = 0;
    std::vector<std::uint8_t>* Header = nullptr;
};

class TCacheThread {
public:
    explicit TCacheThread(TCacheParams params);
    ~TCacheThread(); // stops the producer and joins it
    TCacheThread(const TCacheThread&) = delete;
    TCacheThread& operator=(const TCacheThread&) = delete;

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
    std::int32_t CacheSize() const { return params_.CacheSize; }
    std::vector<TChangedFile> ChangedFiles() const;

private:
    void Run();
    bool QueueHeader();
    bool QueueBootImage();
    bool QueueZeros(std::int64_t bytes);
    bool QueueFiles();
    // Queues the block being filled; waits while the queue is full. False on a stop request.
    bool Flush();
    bool ReadSource(const std::string& path, std::int64_t want, std::int64_t expectSize);
    std::unique_ptr<TCacheBlock> NewBlock();
    void Fail(const std::string& status);
    void SetTier(int tier);

    TCacheParams params_;
    const std::size_t maxBlocks_;
    std::thread thread_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<TCacheBlock>> queue_;
    std::vector<std::unique_ptr<TCacheBlock>> spare_;
    std::int64_t cachedBytes_ = 0;
    std::int64_t remainingBytes_ = 0;
    bool stopRequest_ = false;
    bool finished_ = false;
    bool primed_ = false;
    std::string status_;
    std::string currentFile_;
    std::vector<TChangedFile> changed_files_;

    // Producer-only state.
    std::unique_ptr<TCacheBlock> filling_;
    int tier_ = 0;
    bool tiersAllowed_ = false;
};

} // namespace vemor
