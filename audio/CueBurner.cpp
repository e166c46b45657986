/*
 * Wraps a TCueSheet track model and burns it with two threads: a TCueCacheThread reading ahead and
 * a TThreadedWrite writer. BurnTracks runs its checks in order: the disc takes more tracks, the
 * sheet builds, it fits the free room, the CD-TEXT plan, every source file opens, and the
 * read-ahead starts. Any refusal goes through Refuse, which sets LastError and raises OnWriteDone
 * on the caller's thread. writing_, abortRequest_ and bytesWritten_ are atomics shared with the
 * writer; currentFile_ is guarded by fileLock_.
 */
#include "audio/CueBurner.h"

#include "drive/Const.h"
#include "drive/Msf.h"

#include <cstdio>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace vemor {

TCueBurner::TCueBurner() {
    UnderrunProtection = true;
    // An aborted burn waits no longer for a drive that stays busy.
    StopWaiting = [this] { return writing_.load() && abortRequest_.load(); };
}

TCueBurner::~TCueBurner() {
    AbortWrite();
    WaitForWriteEnd();
}

void TCueBurner::SetCacheSize(std::int64_t bytes) {
    constexpr std::int64_t MiB = 1048576;
    // 5.5 MiB becomes 5 MiB, and 1 MiB or any negative value becomes 2 MiB.
    cacheSize_ = std::max<std::int64_t>(bytes, 2 * MiB) / MiB * MiB;
}

std::string TCueBurner::CurrentFile() const {
    // Guarded because the burn threads set the name while other threads read it.
    std::lock_guard<std::mutex> g(fileLock_);
    return currentFile_;
}

void TCueBurner::SetCurrentFile(const std::string& name) {
    std::lock_guard<std::mutex> g(fileLock_);
    currentFile_ = name;
}

bool TCueBurner::ClearTracks() {
    return sheet_.ClearTracks();
}
bool TCueBurner::AddFile(const std::string& fileName, std::uint8_t kind) {
    return sheet_.AddFile(fileName, kind);
}
bool TCueBurner::AddTrack(TTrackType trackType) {
    return sheet_.AddTrack(trackType);
}
bool TCueBurner::AddIndex(int minutes, int seconds, int frames) {
    return sheet_.AddIndex(minutes, seconds, frames);
}
bool TCueBurner::SetPregap(std::int32_t frames) {
    return sheet_.SetPregap(frames);
}

bool TCueBurner::DiscIsWritable() {
    std::uint8_t info[34] = {};
    // Disc status (bits 0-1 of byte 2): empty or incomplete can take another track.
    return ReadDiscInformation(info, sizeof info) && (info[2] & 0x02) == 0;
}

bool TCueBurner::SetCueWriteParameters(bool underrunProtection, bool sessionOpen, bool audioTrack, bool copy,
                                       std::uint8_t sessionFormat) {
    std::uint8_t sense[512] = {};
    // The current write parameters page (05h) is the base the new parameter list is built on.
    if (!ModeSense10(0x05, false, sense, sizeof sense))
        return false;
    TCueWriteChoice choice;
    choice.method = static_cast<TWriteMethod>(WriteMethod);
    choice.underrunProtection = underrunProtection;
    choice.bufeCapable = (Capabilities & capUnderrunProtection) != 0;
    choice.testWrite = TestWrite;
    choice.sessionOpen = sessionOpen;
    choice.audioTrack = audioTrack;
    choice.copy = copy;
    choice.sessionFormat = sessionFormat;
    const std::vector<std::uint8_t> list = CueWriteParameterList(sense, sizeof sense, choice);
    // The list length has to fit the 8-bit length given to ModeSelect10.
    if (list.empty() || list.size() > 255)
        return false;
    // Keeps the page that follows the 8-byte mode parameter header, up to the size of
    // WriteParamsPage.
    std::copy_n(list.begin() + 8, std::min<std::size_t>(list.size() - 8, sizeof WriteParamsPage),
                WriteParamsPage);
    return ModeSelect10(list.data(), static_cast<std::uint8_t>(list.size()));
}

// Every file the queue reads must open now; a file that went away since AddFile is named before
// anything is written rather than cutting the disc short in the middle of the write.
bool TCueBurner::CheckSources(std::string& missing) const {
    std::set<std::string> seen;
    for (const auto& item : sheet_.Queue()) {
        // Each file name is opened once; entries without a file name are skipped.
        if (item.FileName.empty() || !seen.insert(item.FileName).second)
            continue;
        const int fd = ::open(item.FileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            missing = item.FileName;
            return false;
        }
        ::close(fd);
    }
    return true;
}

bool TCueBurner::Refuse(const std::string& reason) {
    LastError = reason;
    if (OnWriteDone)
        OnWriteDone(this, reason);
    // Always false, so callers can return its result directly.
    return false;
}

// Why the built burn cannot go on the disc in the drive; empty when it can.
std::string TCueBurner::CheckDisc(const std::uint8_t* discInfo) {
    // Disc status, bits 0-1 of byte 2: 0 blank, 1 appendable.
    if (WriteMethod != wmTAO && (discInfo[2] & 0x03) != 0)
        return "session at once writes a whole disc and needs a blank one; this disc already holds a "
               "session (write it track at once to add the tracks)";
    // Track FFh is the next writable (invisible) track, and its free blocks are the room left.
    if (!ReadTrackInformation(0xFF))
        return "the drive does not tell how much room is left on the disc [" + LastError + "]";
    const std::int64_t free = TrackInfoField(tiFreeBlocks);
    const std::int64_t needed = sheet_.DiscFrames();
    if (needed <= free)
        return {};
    // The free frames, shown as minutes and seconds in the same form as the other two lengths.
    const std::int64_t freeSeconds = free / FramesPerSecond;
    char freeText[32];
    std::snprintf(freeText, sizeof freeText, "%lld:%02lld", static_cast<long long>(freeSeconds / 60),
                  static_cast<long long>(freeSeconds % 60));
    return "the tracks are " + MinutesSeconds(needed - free) +
           " (minutes:seconds) too long for the disc: they take " + MinutesSeconds(needed) + ", " + freeText +
           " is free";
}

bool TCueBurner::CanWriteCdText() {
    std::uint8_t reply[16] = {};
    // RT 2: the one feature; header (8), feature code (2), version and flags, length, data.
    return GetConfiguration(2, 0x2E, sizeof reply, reply) && reply[8] == 0x00 && reply[9] == 0x2E &&
           (reply[12] & 0x01) != 0;
}

std::string TCueBurner::PlanCdText() {
    // Both are cleared first, so a burn without CD-TEXT never reuses packs from an earlier one.
    cdTextNote_.clear();
    cdTextPacks_.clear();
    if (!WriteCdText || CdText.Empty())
        return {};
    // The two cases that only leave a note still return empty, so the burn goes on without
    // CD-TEXT; only an encoding failure refuses it.
    if (WriteMethod == wmTAO) {
        cdTextNote_ = "CD-TEXT is written only in session at once; this disc is written without it";
    } else if (!CanWriteCdText()) {
        cdTextNote_ = "The drive cannot write CD-TEXT; this disc is written without it";
    } else {
        std::string error;
        if (!cdtext::EncodePacks(CdText, 1, cdTextPacks_, error))
            return "CD-TEXT: " + error;
    }
    if (!cdTextNote_.empty())
        DebugMessage(">>> " + cdTextNote_, 1);
    return {};
}

std::string TCueBurner::CheckBurn() {
    std::uint8_t info[34] = {};
    if (!ReadDiscInformation(info, sizeof info) || (info[2] & 0x02) != 0) {
        std::string reason = LoadStr(StrId::DiscIsNotWritable);
        DebugMessage(">>> " + reason, 4);
        // An erasable disc gets a hint to erase it first, added to the reason.
        if (IsErasable()) {
            DebugMessage(std::string(">>> ") + LoadStr(StrId::DiscIsErasableEraseFirst), 4);
            reason = reason + ", " + LoadStr(StrId::DiscIsErasableEraseFirst);
        }
        return reason;
    }
    // The sheet is built first because CheckDisc needs its DiscFrames.
    std::string reason = sheet_.Build(static_cast<TWriteMethod>(WriteMethod));
    if (reason.empty())
        reason = CheckDisc(info);
    if (reason.empty())
        reason = PlanCdText();
    if (!reason.empty())
        DebugMessage(">>> " + reason, 0);
    return reason;
}

bool TCueBurner::BurnTracks() {
    // Turned away without an event while a burn runs, or when called from the writer thread, for
    // example from its OnWriteDone handler.
    if (writing_ || (writer_ && writer_->IsWriterThread()))
        return false;
    // The writer of the previous burn is joined before anything new starts.
    WaitForWriteEnd();
    if (const std::string reason = CheckBurn(); !reason.empty())
        return Refuse(reason);
    abortRequest_ = false;
    bytesWritten_ = WriteMethod == wmTAO ? PauseBytes : 0;
    std::string missing;
    if (!CheckSources(missing)) {
        SetCurrentFile(missing);
        return Refuse(FormatStr(StrId::CantOpenFile, missing.c_str()));
    }
    cache_ = std::make_unique<TCueCacheThread>(cacheSize_, sheet_.Queue());
    // Polls every 100 ms. A non-empty status means the read-ahead failed; the file it was reading
    // is reported, and the cache is freed before the refusal.
    while (!cache_->WaitReady(100)) {
        const std::string status = cache_->Status();
        if (!status.empty()) {
            SetCurrentFile(cache_->CurrentFile());
            cache_.reset();
            return Refuse(status);
        }
    }
    // Set before the writer starts, so Writing() and StopWaiting already see the burn.
    writing_ = true;
    writer_ = std::make_unique<TThreadedWrite>(*this, sheet_.TotalBytes(), cacheSize_);
    writer_->Start();
    return true;
}

void TCueBurner::AbortWrite() {
    // Only sets the flag; the running writer checks it and ends the burn itself.
    abortRequest_ = true;
}

void TCueBurner::WaitForWriteEnd() {
    // The writer's own OnWriteDone handler may end up here; it cannot wait for itself.
    if (!writer_ || writer_->IsWriterThread())
        return;
    writer_->Join();
    writer_.reset();
}

} // namespace vemor
