#pragma once
// Verification after a burn: the sectors the burn wrote are read back from the drive with READ (10)
// in runs and compared with what was meant to be written, rebuilt from the same sources: the
// header as it was laid out, each source file read again, or the image file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemor {

class TSCSIDevice;
class TFileStreamEx;

// A source whose bytes lie on the disc from sector First on, its last sector filled up with zeros.
struct TWrittenSource {
    std::int32_t First = 0;
    std::int64_t Bytes = 0;
    std::string File;
};

// What one burn wrote: Sectors sectors from Start on, beginning with the bytes of Header, the
// sources at their sectors and zeros everywhere else (the gap before the files, a post-gap). Only
// this burn's sectors: files of earlier sessions that the new one shows are not part of it.
struct TWrittenImage {
    std::int32_t Start = 0;
    std::int32_t Sectors = 0;
    std::vector<std::uint8_t> Header;
    std::vector<TWrittenSource> Sources; // in the order of their sectors
    // A grown volume's descriptors, written again at sector 16 after the session.
    std::int32_t DescriptorCopyAt = 0;
    std::vector<std::uint8_t> DescriptorCopy;
};

// The sectors a burn meant to write, rebuilt run after run in ascending order.
class TExpectedSectors {
public:
    explicit TExpectedSectors(const TWrittenImage& image);
    ~TExpectedSectors();
    TExpectedSectors(const TExpectedSectors&) = delete;
    TExpectedSectors& operator=(const TExpectedSectors&) = delete;

    // The `count` sectors from `lba` on into `out`; false, with Error() saying why, when a source
    // cannot be read again.
    bool Fill(std::int32_t lba, std::int32_t count, std::uint8_t* out);
    // What sector `lba` belongs to, for messages: a source file, the header or the zero fill.
    std::string Owner(std::int32_t lba) const;
    const std::string& Error() const { return error_; }

private:
    void FillHeader(std::int32_t lba, std::int32_t count, std::uint8_t* out) const;
    bool FillSource(std::size_t index, std::int32_t lba, std::int32_t count, std::uint8_t* out);

    const TWrittenImage& image_;
    std::size_t next_ = 0; // the first source that does not end before the last run asked for
    std::unique_ptr<TFileStreamEx> open_;
    std::size_t openIndex_ = 0;
    std::string error_;
};

// A run read from the drive, on its way from the reading thread to the comparing one.
struct TReadRun {
    std::vector<std::uint8_t> Data;
    std::int32_t Lba = 0;
    std::int32_t Count = 0;
    bool Ok = true;
    std::string Error; // the drive's text when the read failed
};

// The buffers of the runs between the two threads: free ones go to the reader, read ones to the
// comparison and back. Close ends the waits on both sides; the runs read before it are still
// handed out.
class TRunQueue {
public:
    explicit TRunQueue(std::size_t depth);
    ~TRunQueue();
    TRunQueue(const TRunQueue&) = delete;
    TRunQueue& operator=(const TRunQueue&) = delete;

    std::unique_ptr<TReadRun> TakeFree(); // nullptr once closed
    void PutRead(std::unique_ptr<TReadRun> run);
    std::unique_ptr<TReadRun> TakeRead(); // nullptr once closed and empty
    void GiveBack(std::unique_ptr<TReadRun> run);
    void Close();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<TReadRun>> free_, read_;
    bool closed_ = false;
};

// One verification on a thread of its own, with its progress counters and its result text. A
// second thread reads the runs from the drive ahead of the comparison, so that the drive's
// command time and the reading of the sources overlap.
class TVerifier {
public:
    using TDoneEvent = std::function<void(const std::string& result)>;

    // Sectors per READ (10): 64 KiB, which every host adapter and SG_IO take.
    static constexpr std::int32_t RunSectors = 32;
    // Runs read ahead of the comparison.
    static constexpr std::size_t RunsAhead = 8;

    TVerifier(TSCSIDevice& drive, TWrittenImage image);
    ~TVerifier(); // stops the verification and waits for its thread
    TVerifier(const TVerifier&) = delete;
    TVerifier& operator=(const TVerifier&) = delete;

    // Starts the thread; `done` is its last act, with an empty text when every sector matched.
    void Start(TDoneEvent done);
    void Abort() { abort_.store(true); }
    bool Running() const { return running_.load(); }
    bool OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }
    void Wait();
    std::int64_t BytesVerified() const { return verified_.load(); }
    std::int64_t TotalBytes() const {
        return std::int64_t{image_.Sectors} * 2048 + static_cast<std::int64_t>(image_.DescriptorCopy.size());
    }
    // Empty while running and after a verification that found every sector as written.
    std::string Result() const;

private:
    std::string Compare();
    void ReadAhead(TRunQueue& queue);
    std::string CompareRuns(TRunQueue& queue);
    std::string CompareDescriptorCopy();
    // One run from the drive; a drive that is busy or becoming ready is asked again for a while.
    bool ReadRun(std::int32_t lba, std::int32_t count, std::uint8_t* out);
    void Pause(int ms) const;

    TSCSIDevice& drive_;
    const TWrittenImage image_;
    std::thread thread_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::int64_t> verified_{0};
    mutable std::mutex lock_;
    std::string result_;
};

} // namespace vemor
