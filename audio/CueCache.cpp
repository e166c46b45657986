/*
 * Reads the transfer queue's byte ranges into a bounded queue of blocks on a thread of its own,
 * and the writer takes them out one at a time with Get. The constructor starts Execute, which
 * passes each item to ReadItem. ReadItem cuts the item's range into blocks and hands each one to
 * Append, which holds the reader back once the cache is full. All shared state sits under lock_,
 * and the single condition variable changed_ wakes every waiter on any change: a block added or
 * taken, priming, failure, finish or stop. Ready turns true when the cache first fills or reading
 * ends, and Finished turns true only after the writer has emptied it or reading failed.
 */
#include "audio/CueCache.h"

#include "drive/Const.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vemor {

namespace {

// Normal, lower, lowest, idle.
constexpr int TierNice[] = {0, 5, 10, 19};

// Closes the descriptor on every return path of ReadItem; -1 means that no file was opened, as for
// an item of zeros.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// The limit is at least 2 blocks; for example, a 4194304-byte cache gives 4194304 / 65856 = 63
// blocks. The thread starts in the body, after queue_ and remaining_ are set, because Execute
// reads them.
TCueCacheThread::TCueCacheThread(std::int64_t cacheSize, std::vector<TFilesQue> queue)
    : blockLimit_(static_cast<int>(std::max<std::int64_t>(cacheSize / CueBlockCapacity, 2))),
      queue_(std::move(queue)) {
    for (const auto& item : queue_)
        remaining_ += item.Length;
    thread_ = std::thread([this] { Execute(); });
}

TCueCacheThread::~TCueCacheThread() {
    Stop();
    if (thread_.joinable())
        thread_.join();
}

// tier_ starts at -1, so the first call always applies. The nice value is set for the calling
// thread's id only, and this method is called only from the reader thread.
void TCueCacheThread::SetTier(int tier) {
    if (!tiersAllowed_ || tier == tier_)
        return;
    tier_ = tier;
    // Best effort: the reader yields to the writer as the cache fills.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), TierNice[tier]);
}

void TCueCacheThread::Fail(const std::string& status) {
    std::lock_guard<std::mutex> g(lock_);
    if (status_.empty())
        status_ = status;
    blocks_.clear();
    buffered_ = 0;
    finished_ = true;
    changed_.notify_all();
}

// With 63 blocks, the reader runs at tier 0 below 15 buffered blocks, at tier 1 below 31, and at
// tier 2 otherwise. At 62 blocks it marks the cache ready, drops to idle and waits until Get takes
// one. The lock is released around SetTier so that the system call never holds up Get. Returns
// false once a stop has been requested.
bool TCueCacheThread::Append(std::unique_ptr<TCueBlock> block) {
    std::unique_lock<std::mutex> g(lock_);
    buffered_ += block->Length;
    blocks_.push_back(std::move(block));
    changed_.notify_all();
    const auto count = static_cast<int>(blocks_.size());
    g.unlock();
    SetTier(count < blockLimit_ / 4 ? 0 : count < blockLimit_ / 2 ? 1 : 2);
    g.lock();
    if (static_cast<int>(blocks_.size()) >= blockLimit_ - 1) {
        // The cache is full: the writer may start, and the reader idles until it takes a block.
        ready_ = true;
        changed_.notify_all();
        g.unlock();
        SetTier(3);
        g.lock();
        changed_.wait(g, [&] { return static_cast<int>(blocks_.size()) < blockLimit_ - 1 || stopRequest_; });
    }
    return !stopRequest_;
}

bool TCueCacheThread::ReadItem(const TFilesQue& item) {
    {
        std::lock_guard<std::mutex> g(lock_);
        currentFile_ = item.FileName;
    }
    Fd file;
    if (!item.FileName.empty()) {
        file.fd = ::open(item.FileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) {
            Fail(FormatStr(StrId::CantOpenFile, item.FileName.c_str()));
            return false;
        }
    }
    // Whatever lies past the samples (or past the end of a file that shrank) goes out as zeros.
    const std::int64_t dataEnd = item.DataEnd >= 0 ? item.DataEnd : INT64_MAX;
    // Each block has room for 28 frames but carries at most 27; for example, a 100000-byte item
    // gives blocks of 63504 and 36496 bytes. Bytes that are not read keep the zeros from assign.
    for (std::int64_t done = 0; done < item.Length;) {
        auto block = std::make_unique<TCueBlock>();
        block->Data.assign(CueBlockCapacity, 0);
        block->Length = static_cast<std::int32_t>(std::min<std::int64_t>(CueBlockUsed, item.Length - done));
        block->Kind = item.Kind;
        block->TrackType = item.TrackType;
        const std::int64_t offset = item.Offset + done;
        // With DataEnd 1000 and a block at offset 900, only 100 bytes are read and the rest of the
        // block stays zero. An offset past DataEnd reads nothing.
        const std::int64_t want =
            std::min<std::int64_t>(block->Length, std::max<std::int64_t>(dataEnd - offset, 0));
        for (std::int64_t got = 0; file.fd >= 0 && got < want;) {
            const ssize_t n = ::pread(file.fd, block->Data.data() + got, static_cast<std::size_t>(want - got),
                                      offset + got);
            if (n < 0) {
                Fail(FormatStr(StrId::CantOpenFile, item.FileName.c_str()));
                return false;
            }
            // An early end of file stops the reads for this block, and its remaining bytes go out
            // as zeros.
            if (n == 0)
                break;
            got += n;
        }
        done += block->Length;
        // Only the last block of an item flagged TrackEnd carries the flag.
        block->TrackEnd = item.TrackEnd && done == item.Length;
        if (!Append(std::move(block)))
            return false;
    }
    return true;
}

void TCueCacheThread::Execute() {
    rlimit limit{};
    const int baseNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Lowering the priority is only worth it where it can be raised again afterwards.
    tiersAllowed_ = baseNice == 0 && ::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur >= 20;
    SetTier(1);
    for (const auto& item : queue_) {
        // After a stop, Append has returned false. The aborted status is stored only if no failure
        // stored one first, because Fail keeps the first status.
        if (!ReadItem(item)) {
            if (stopRequest_)
                Fail(LoadStr(StrId::OperationAborted));
            return;
        }
    }
    std::unique_lock<std::mutex> g(lock_);
    ready_ = true;
    changed_.notify_all();
    // Finished only once the writer has taken every block, so that Get tells "not yet" from "all".
    changed_.wait(g, [&] { return blocks_.empty() || stopRequest_; });
    if (stopRequest_ && status_.empty() && !blocks_.empty())
        status_ = LoadStr(StrId::OperationAborted);
    blocks_.clear();
    buffered_ = 0;
    finished_ = true;
    changed_.notify_all();
}

std::int32_t TCueCacheThread::Get(std::uint8_t* buf, std::uint8_t& kind, std::uint8_t& trackType,
                                  bool& trackEnd) {
    std::lock_guard<std::mutex> g(lock_);
    // A stop makes Get report the end at once, even when blocks are left.
    if (stopRequest_ || (blocks_.empty() && finished_))
        return 0;
    if (blocks_.empty())
        return -1;
    std::unique_ptr<TCueBlock> block = std::move(blocks_.front());
    blocks_.pop_front();
    // buf must hold CueBlockUsed bytes, the most that any block carries.
    std::memcpy(buf, block->Data.data(), static_cast<std::size_t>(block->Length));
    kind = block->Kind;
    trackType = block->TrackType;
    trackEnd = block->TrackEnd;
    buffered_ -= block->Length;
    remaining_ -= block->Length;
    // Wakes Append, which waits for room, and Execute, which waits for the cache to empty.
    changed_.notify_all();
    return block->Length;
}

void TCueCacheThread::WaitForData(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, std::chrono::milliseconds(ms),
                      [&] { return !blocks_.empty() || finished_ || !status_.empty() || stopRequest_; });
}

bool TCueCacheThread::WaitReady(int ms) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, std::chrono::milliseconds(ms),
                      [&] { return ready_ || !status_.empty() || finished_; });
    // Fail sets finished_ without ready_, so a failure ends the wait early and the call returns
    // false.
    return ready_ && status_.empty();
}

// The notification releases the waits in Append and Execute, so the destructor's join can return.
void TCueCacheThread::Stop() {
    std::lock_guard<std::mutex> g(lock_);
    stopRequest_ = true;
    changed_.notify_all();
}

bool TCueCacheThread::Ready() const {
    std::lock_guard<std::mutex> g(lock_);
    return ready_;
}

bool TCueCacheThread::Finished() const {
    std::lock_guard<std::mutex> g(lock_);
    return finished_;
}

std::string TCueCacheThread::Status() const {
    std::lock_guard<std::mutex> g(lock_);
    return status_;
}

std::string TCueCacheThread::CurrentFile() const {
    std::lock_guard<std::mutex> g(lock_);
    return currentFile_;
}

std::int64_t TCueCacheThread::Buffered() const {
    std::lock_guard<std::mutex> g(lock_);
    return buffered_;
}

} // namespace vemor
