#pragma once
// TCueCacheThread: the read-ahead of an audio burn. It reads the transfer queue's byte ranges
// into blocks of at most 27 frames, ahead of the writer, and hands them over in order.

#include "audio/CueSheet.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemor {

constexpr int CueBlockCapacity = 65856; // 28 frames
constexpr int CueBlockUsed = 63504;     // 27 frames

struct TCueBlock {
    std::vector<std::uint8_t> Data;
    std::int32_t Length = 0;
    std::uint8_t Kind = 0;
    std::uint8_t TrackType = 0;
    bool TrackEnd = false;
};

class TCueCacheThread {
public:
    // Starts reading at once, at lower than normal priority.
    TCueCacheThread(std::int64_t cacheSize, std::vector<TFilesQue> queue);
    ~TCueCacheThread(); // stops and joins
    TCueCacheThread(const TCueCacheThread&) = delete;
    TCueCacheThread& operator=(const TCueCacheThread&) = delete;

    // Takes the oldest block: its length, or 0 when the thread has finished and nothing is left
    // (or a stop was requested), -1 when no block is buffered yet.
    std::int32_t Get(std::uint8_t* buf, std::uint8_t& kind, std::uint8_t& trackType, bool& trackEnd);
    // Waits up to `ms` for a block, the end of reading, or a stop.
    void WaitForData(int ms);
    // Waits up to `ms` until the cache is primed (full or everything read) or has failed; true
    // once it is ready.
    bool WaitReady(int ms);

    void Stop();
    bool Ready() const;
    bool Finished() const;
    std::string Status() const;
    std::string CurrentFile() const;
    std::int64_t Buffered() const;
    int BlockLimit() const { return blockLimit_; }

private:
    void Execute();
    bool ReadItem(const TFilesQue& item);
    bool Append(std::unique_ptr<TCueBlock> block);
    void Fail(const std::string& status);
    void SetTier(int tier);

    const int blockLimit_;
    const std::vector<TFilesQue> queue_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<TCueBlock>> blocks_;
    std::int64_t buffered_ = 0;
    std::int64_t remaining_ = 0;
    bool ready_ = false;
    bool finished_ = false;
    std::string status_;
    std::string currentFile_;
    std::atomic<bool> stopRequest_{false};

    bool tiersAllowed_ = false;
    int tier_ = -1;
    std::thread thread_;
};

} // namespace vemor
