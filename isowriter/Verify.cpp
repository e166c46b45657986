// Verification after a burn. The burner remembers what a burn to the drive writes when it starts
// it (the header is handed to the read-ahead, which frees it); once the burn has ended well, the
// verifier reads those sectors back in runs and compares each run with the same run rebuilt from
// the sources, which are read again from the file system.

#include "isowriter/Verify.h"

#include "drive/Const.h"
#include "isowriter/CDBC.h"
#include "isowriter/StreamEx.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <sys/stat.h>

namespace vemor {

namespace {

constexpr std::int32_t SectorSize = 2048;
constexpr std::int64_t PostGapBytes = 614400; // the read-ahead's post-gap: 300 sectors
constexpr int ReadAttempts = 100;
constexpr int ReadRetryMs = 300;
constexpr std::uint8_t SenseNotReady = 0x02;
constexpr std::uint8_t SenseUnitAttention = 0x06;

// Rounds up to whole sectors: 2049 bytes give 2 sectors, 2048 give 1, and 0 give 0.
std::int64_t SectorsOf(std::int64_t bytes) {
    return (bytes + SectorSize - 1) / SectorSize;
}

// The first sector past the source. A source of 0 bytes ends where it starts, so it never holds a
// sector.
std::int64_t EndOf(const TWrittenSource& s) {
    return s.First + SectorsOf(s.Bytes);
}

std::string Failed(const std::string& what) {
    return "VERIFICATION FAILED: " + what;
}

} // namespace

// ---- the runs between the reading and the comparing thread ----

TRunQueue::TRunQueue(std::size_t depth) {
    // Every buffer is allocated up front at RunSectors sectors. The reader only reads into a free
    // buffer, so it runs at most `depth` runs ahead of the comparer.
    for (std::size_t i = 0; i < depth; ++i) {
        free_.push_back(std::make_unique<TReadRun>());
        free_.back()->Data.resize(static_cast<std::size_t>(TVerifier::RunSectors) * SectorSize);
    }
}

TRunQueue::~TRunQueue() = default;

// Blocks until a buffer is free or the queue is closed. Once closed, it returns nullptr even if
// buffers are free, so the reader stops as soon as the comparer closes.
std::unique_ptr<TReadRun> TRunQueue::TakeFree() {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return closed_ || !free_.empty(); });
    if (closed_)
        return nullptr;
    auto run = std::move(free_.front());
    free_.pop_front();
    return run;
}

void TRunQueue::PutRead(std::unique_ptr<TReadRun> run) {
    std::lock_guard<std::mutex> g(lock_);
    read_.push_back(std::move(run));
    changed_.notify_all();
}

// Runs already read are still handed out after Close; nullptr comes only when the queue is closed
// and empty. A failed run the reader put in before closing therefore still reaches the comparer.
std::unique_ptr<TReadRun> TRunQueue::TakeRead() {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return closed_ || !read_.empty(); });
    if (read_.empty())
        return nullptr;
    auto run = std::move(read_.front());
    read_.pop_front();
    return run;
}

void TRunQueue::GiveBack(std::unique_ptr<TReadRun> run) {
    std::lock_guard<std::mutex> g(lock_);
    free_.push_back(std::move(run));
    changed_.notify_all();
}

// Both sides call this. It wakes every waiter, whichever of the two conditions it waits on.
void TRunQueue::Close() {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
    changed_.notify_all();
}

// ---- the expected sectors ----

TExpectedSectors::TExpectedSectors(const TWrittenImage& image) : image_(image) {}

TExpectedSectors::~TExpectedSectors() = default;

// Copies the part of the header that overlaps the run. Example: Start 100, a header of 6144 bytes
// (3 sectors), a run at 98 of 4 sectors. Here from = 100*2048 and to = min(102*2048, 103*2048), so
// 4096 header bytes go to out + 2*2048.
void TExpectedSectors::FillHeader(std::int32_t lba, std::int32_t count, std::uint8_t* out) const {
    const std::int64_t headerEnd =
        std::int64_t{image_.Start} * SectorSize + static_cast<std::int64_t>(image_.Header.size());
    const std::int64_t from =
        std::max<std::int64_t>(std::int64_t{lba} * SectorSize, std::int64_t{image_.Start} * SectorSize);
    const std::int64_t to = std::min<std::int64_t>(std::int64_t{lba + count} * SectorSize, headerEnd);
    if (from < to)
        std::memcpy(out + (from - std::int64_t{lba} * SectorSize),
                    image_.Header.data() + (from - std::int64_t{image_.Start} * SectorSize),
                    static_cast<std::size_t>(to - from));
}

// One source stream stays open and is reopened only when the index changes. Consecutive runs
// inside one large file read it through a single open.
bool TExpectedSectors::FillSource(std::size_t index, std::int32_t lba, std::int32_t count,
                                  std::uint8_t* out) {
    const TWrittenSource& s = image_.Sources[index];
    if (!open_ || openIndex_ != index) {
        open_.reset();
        try {
            open_ = std::make_unique<TFileStreamEx>(s.File, fmOpenRead);
        } catch (const EFOpenError& e) {
            error_ = Failed("the source cannot be opened again to compare: " + std::string(e.what()));
            return false;
        }
        openIndex_ = index;
    }
    // Example: First 200, Bytes 5000 (ending at 203), a run at 202 of 16 sectors. Then first = 202
    // and offset = 4096. The want is min(904, 1*2048) = 904 bytes at out + 0, and the rest of the
    // run stays zero.
    const std::int32_t first = std::max(lba, s.First);
    const std::int64_t offset = std::int64_t{first - s.First} * SectorSize;
    const std::int64_t want = std::min<std::int64_t>(
        s.Bytes - offset, std::int64_t{std::min<std::int64_t>(lba + count, EndOf(s)) - first} * SectorSize);
    if (want <= 0)
        return true;
    std::uint8_t* at = out + std::int64_t{first - lba} * SectorSize;
    // A seek that does not land on `offset`, or a read shorter than `want`, counts as a failure.
    const bool read = open_->Seek(offset, 0) == offset && open_->Read(at, want) == want;
    if (!read) {
        // The disc holds what the file had then; a file that is shorter now cannot vouch for it.
        error_ = Failed("the source \"" + s.File + "\" cannot be read again" +
                        (open_->LastErrno() != 0
                             ? std::string(" [") + std::strerror(open_->LastErrno()) + "]"
                             : std::string(" in full: it is shorter than when it was written")));
        return false;
    }
    return true;
}

// Zeros the run, lays the header over it, then each overlapping source. next_ only moves forward,
// so runs must be asked for in rising lba order and Sources must be sorted by First. The loop ends
// at the first source starting at or past the run's end.
bool TExpectedSectors::Fill(std::int32_t lba, std::int32_t count, std::uint8_t* out) {
    std::memset(out, 0, static_cast<std::size_t>(count) * SectorSize);
    FillHeader(lba, count, out);
    const auto& sources = image_.Sources;
    while (next_ < sources.size() && EndOf(sources[next_]) <= lba)
        ++next_;
    for (std::size_t i = next_; i < sources.size() && sources[i].First < lba + count; ++i)
        if (!FillSource(i, lba, count, out))
            return false;
    return true;
}

std::string TExpectedSectors::Owner(std::int32_t lba) const {
    const auto& sources = image_.Sources;
    // Finds the last source starting at or before lba; lba belongs to it only if it lies before
    // that source's end. Sources are checked before the header range.
    const auto s = std::upper_bound(sources.begin(), sources.end(), lba,
                                    [](std::int32_t at, const TWrittenSource& x) { return at < x.First; });
    if (s != sources.begin() && lba < EndOf(*std::prev(s)))
        return "file \"" + std::prev(s)->File + "\"";
    const std::int64_t headerEnd = image_.Start + SectorsOf(static_cast<std::int64_t>(image_.Header.size()));
    if (lba >= image_.Start && lba < headerEnd)
        return "the file system's descriptors and folders";
    return "the zero fill between the files";
}

// ---- the verifier ----

TVerifier::TVerifier(TSCSIDevice& drive, TWrittenImage image) : drive_(drive), image_(std::move(image)) {}

// Aborts and joins first, so the thread never runs on a destroyed verifier.
TVerifier::~TVerifier() {
    Abort();
    Wait();
}

// running_ is set before the thread exists, so Running() is true at once. The result is stored
// under the lock before running_ drops. `done` runs on the verifier's own thread.
void TVerifier::Start(TDoneEvent done) {
    running_.store(true);
    thread_ = std::thread([this, done = std::move(done)] {
        std::string result = Compare();
        {
            std::lock_guard<std::mutex> g(lock_);
            result_ = result;
        }
        running_.store(false);
        if (done)
            done(result);
    });
}

void TVerifier::Wait() {
    // A thread cannot join itself: a `done` handler that ends up here would otherwise fail.
    if (thread_.joinable() && !OnOwnThread())
        thread_.join();
}

std::string TVerifier::Result() const {
    std::lock_guard<std::mutex> g(lock_);
    return result_;
}

void TVerifier::Pause(int ms) const {
    // The drive's SleepMs hook, when set, replaces the real sleep.
    if (drive_.SleepMs)
        drive_.SleepMs(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TVerifier::ReadRun(std::int32_t lba, std::int32_t count, std::uint8_t* out) {
    const auto bytes = static_cast<std::uint32_t>(count) * SectorSize;
    // Only a busy target, NOT READY or UNIT ATTENTION is tried again, up to 100 attempts 300 ms
    // apart, about 30 s in all. Any other error, or an abort, fails at once.
    for (int attempt = 1;; ++attempt) {
        if (drive_.Read10(static_cast<std::uint32_t>(lba), static_cast<std::uint16_t>(count), out, bytes))
            return true;
        const TCommandResult& r = drive_.LastResult();
        const bool passing = r.targetBusy || r.Key() == SenseNotReady || r.Key() == SenseUnitAttention;
        if (!passing || attempt >= ReadAttempts || abort_.load())
            return false;
        Pause(ReadRetryMs);
    }
}

// Reading and comparing overlap. CompareRuns returns at the first fault, and Close then wakes a
// reader blocked in TakeFree so the join can finish. The descriptor copy is read only after every
// run matched.
std::string TVerifier::Compare() {
    TRunQueue queue(RunsAhead);
    std::thread reader([this, &queue] { ReadAhead(queue); });
    std::string result = CompareRuns(queue);
    queue.Close();
    reader.join();
    if (result.empty() && !abort_.load())
        result = CompareDescriptorCopy();
    return result;
}

// A grown volume is found through the copy of its descriptors at sector 16: it is read back too.
std::string TVerifier::CompareDescriptorCopy() {
    const std::vector<std::uint8_t>& want = image_.DescriptorCopy;
    if (want.empty())
        return {};
    // Only whole sectors of the copy are read and compared.
    const auto count = static_cast<std::int32_t>(want.size() / SectorSize);
    std::vector<std::uint8_t> got(want.size());
    const std::int32_t at = image_.DescriptorCopyAt;
    if (!ReadRun(at, count, got.data()))
        return Failed("sector " + std::to_string(at) + " and those after it cannot be read [" +
                      drive_.LastResult().error + "] (the volume descriptors)");
    for (std::int32_t i = 0; i < count; ++i)
        if (std::memcmp(got.data() + std::size_t(i) * SectorSize, want.data() + std::size_t(i) * SectorSize,
                        SectorSize) != 0)
            return Failed("sector " + std::to_string(at + i) +
                          " differs from what was written (the volume "
                          "descriptors)");
    // Counted only once the copy has matched in full.
    verified_.fetch_add(static_cast<std::int64_t>(want.size()));
    return {};
}

// The reading side: the runs in order, each into a free buffer, until the end, a failed read, an
// abort or the comparing side closing the queue. No wait up front: a drive still settling after
// the close answers NOT READY, and the first read asks again.
void TVerifier::ReadAhead(TRunQueue& queue) {
    // Each run is RunSectors long except the last. With 1000 sectors and 64 per run, the last run
    // holds 40.
    const std::int32_t end = image_.Start + image_.Sectors;
    for (std::int32_t lba = image_.Start; lba < end && !abort_.load();) {
        std::unique_ptr<TReadRun> run = queue.TakeFree();
        if (!run)
            break;
        run->Lba = lba;
        run->Count = std::min(RunSectors, end - lba);
        run->Ok = ReadRun(lba, run->Count, run->Data.data());
        if (!run->Ok)
            run->Error = drive_.LastError;
        const bool ok = run->Ok;
        queue.PutRead(std::move(run));
        // Nothing after a failed read is read; the comparer reports the failure at this run's lba.
        if (!ok)
            break;
        lba += RunSectors;
    }
    queue.Close();
}

std::string TVerifier::CompareRuns(TRunQueue& queue) {
    TExpectedSectors expected(image_);
    std::vector<std::uint8_t> want(static_cast<std::size_t>(RunSectors) * SectorSize);
    const std::int32_t end = image_.Start + image_.Sectors;
    // lba is kept here rather than taken from the run. The queue is FIFO with one reader, so both
    // count the same runs in the same order.
    for (std::int32_t lba = image_.Start; lba < end;) {
        std::unique_ptr<TReadRun> run = queue.TakeRead();
        if (abort_.load() || !run)
            return LoadStr(StrId::OperationAborted);
        if (!run->Ok)
            return Failed("sector " + std::to_string(lba) + " and those after it cannot be read [" +
                          run->Error + "] (" + expected.Owner(lba) + ")");
        const std::int32_t count = run->Count;
        if (!expected.Fill(lba, count, want.data()))
            return expected.Error();
        const std::uint8_t* got = run->Data.data();
        if (std::memcmp(got, want.data(), static_cast<std::size_t>(count) * SectorSize) != 0) {
            // The whole run differed, so this scan stops within it at the first sector that
            // differs.
            std::int32_t i = 0;
            while (std::memcmp(got + std::size_t(i) * SectorSize, want.data() + std::size_t(i) * SectorSize,
                               SectorSize) == 0)
                ++i;
            return Failed("sector " + std::to_string(lba + i) + " differs from what was written (" +
                          expected.Owner(lba + i) + ")");
        }
        // The buffer goes back only after the comparison, so the reader never overwrites a run
        // still being checked.
        queue.GiveBack(std::move(run));
        lba += count;
        verified_.fetch_add(std::int64_t{count} * SectorSize);
    }
    return {};
}

// ---- the burner's side ----

void TZelBurner::RememberImageBurn(bool toDrive) {
    // Clears the previous burn first. A burn to an image file, or a test write, leaves nothing to
    // verify.
    written_.reset();
    if (!toDrive || TestWrite)
        return;
    auto image = std::make_unique<TWrittenImage>();
    image->Start = StartAddress;
    // Example: StartAddress 0 and EndSector 100 give 204800 bytes. With the post-gap this is
    // raised to 614400, so 300 sectors are verified.
    std::int64_t bytes = std::int64_t{EndSector - StartAddress} * SectorSize;
    if (WritePostGap && bytes < PostGapBytes)
        bytes = PostGapBytes;
    image->Sectors = static_cast<std::int32_t>(bytes / SectorSize);
    image->Header = HeaderImage;
    // A growing burn also rewrites sector 16 onwards with the new descriptors, which lie outside
    // the written range.
    if (growing_) {
        image->DescriptorCopyAt = 16;
        image->DescriptorCopy = grownDescriptors_;
    }
    if (Bootable) {
        // The layout reserved whole sectors for the boot image; the file fills them from the start.
        struct stat st {};
        // The boot file's current size, capped at the reserved size. If stat fails, the whole
        // reserved size is compared.
        const std::int64_t size = ::stat(BootImage.c_str(), &st) == 0 ? st.st_size : BootImageSize;
        image->Sources.push_back({BootImageSector, std::min(size, BootImageSize), BootImage});
    }
    // Only files read from the local disk are compared: imported, empty and DataOf entries are
    // left out. Each one sits at FirstFileSector plus its extent.
    for (const TFEntry* e : FileTable())
        if (!e->Directory && !e->SourceFile.empty() && !e->ImportedFlag && e->Size > 0 && !e->DataOf)
            image->Sources.push_back({FirstFileSector + e->Extent, e->Size, e->SourceFile});
    // Fill's forward cursor and Owner's upper_bound both rely on this order.
    std::stable_sort(image->Sources.begin(), image->Sources.end(),
                     [](const TWrittenSource& a, const TWrittenSource& b) { return a.First < b.First; });
    written_ = std::move(image);
}

void TZelBurner::RememberFileBurn(const std::string& fileName, std::int64_t size) {
    written_.reset();
    if (TestWrite)
        return;
    auto image = std::make_unique<TWrittenImage>();
    image->Start = 0;
    // The image file is compared as written from sector 0, with its tail sector padded with zeros.
    image->Sectors = static_cast<std::int32_t>(SectorsOf(size));
    image->Sources.push_back({0, size, fileName});
    written_ = std::move(image);
}

bool TZelBurner::VerifyBurn() {
    if (burning_.load() || Verifying()) {
        LastError = "A BURN OR A VERIFICATION IS RUNNING";
        return false;
    }
    if (!written_) {
        LastError = "NOTHING TO VERIFY: THE LAST BURN WROTE NO DISC";
        return false;
    }
    if (verifier_ && verifier_->OnOwnThread())
        return false; // a handler of OnVerifyDone cannot replace the verifier it runs on
    // Destroying the old verifier aborts and joins its thread before the new one starts.
    verifier_.reset();
    // The verifier takes its own copy of the image, so written_ stays for a later verification.
    verifier_ = std::make_unique<TVerifier>(*this, *written_);
    verifier_->Start([this](const std::string& result) {
        if (OnVerifyDone)
            OnVerifyDone(this, result);
    });
    return true;
}

void TZelBurner::AbortVerify() {
    if (verifier_)
        verifier_->Abort();
}

bool TZelBurner::Verifying() const {
    return verifier_ && verifier_->Running();
}

void TZelBurner::WaitForVerify() {
    if (verifier_)
        verifier_->Wait();
}

std::int64_t TZelBurner::BytesVerified() const {
    return verifier_ ? verifier_->BytesVerified() : 0;
}

std::int64_t TZelBurner::BytesToVerify() const {
    // Before any verification has started, the total comes from the remembered burn.
    return verifier_ ? verifier_->TotalBytes() : written_ ? std::int64_t{written_->Sectors} * SectorSize : 0;
}

std::string TZelBurner::VerifyResult() const {
    return verifier_ ? verifier_->Result() : std::string();
}

} // namespace vemor
