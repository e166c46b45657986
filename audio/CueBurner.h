#pragma once
// TCueBurner: the burner of audio discs. It keeps a track model (files, tracks, index points),
// builds a cue sheet and a transfer queue from it, and burns with two threads of its own: the
// read-ahead TCueCacheThread and the writer TThreadedWrite, which reports the end with
// OnWriteDone on its own thread.

#include "audio/CueCache.h"
#include "audio/CueSheet.h"
#include "drive/CdText.h"
#include "drive/DrvLib.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vemor {

using TWriteDoneEvent = std::function<void(void* Sender, const std::string& Error)>;

class TThreadedWrite;

class TCueBurner : public TSCSIDevice {
public:
    TCueBurner();
    ~TCueBurner() override; // a running burn is aborted and waited for
    TCueBurner(const TCueBurner&) = delete;
    TCueBurner& operator=(const TCueBurner&) = delete;

    // Published settings (WriteMethod, UnderrunProtection, TestWrite, FinalizeDisc, ReadSpeed and
    // the write speed come from TSCSIDevice).
    std::int64_t CacheSize() const { return cacheSize_; }
    // Raised to at least 2 MiB, then rounded down to whole MiB.
    void SetCacheSize(std::int64_t bytes);
    bool PerformOPC = false;
    std::string CDTitle, CDPerformer, CDSongWriter, CDCatalog; // kept only; CD-TEXT comes from CdText
    // CD-TEXT: the titles and performers of the disc and of its tracks, in track order, written
    // in the lead-in of a session-at-once burn when WriteCdText is set. A track-at-once burn or a
    // drive that cannot write CD-TEXT gets the burn without it, and CdTextNote says so after
    // BurnTracks; CD-TEXT that does not fit the lead-in refuses the burn.
    bool WriteCdText = false;
    cdtext::DiscText CdText;
    const std::string& CdTextNote() const { return cdTextNote_; }
    // The drive writes CD-TEXT: its CD Mastering feature (GET CONFIGURATION 2Eh) sets the R-W
    // bit, the recording of R-W sub-channel data from the host.
    bool CanWriteCdText();
    std::string Version() const { return "1.00.1"; }
    void SetVersion(const std::string&) {}
    // Raised exactly once for every BurnTracks call that was not turned away because a burn is
    // running, with an empty text on success. When BurnTracks returns true it comes later, on the
    // writer thread. When BurnTracks returns false it has already been raised, on the caller's
    // thread and before the return, with the reason, which LastError holds as well. The data
    // burner keeps the same rule.
    TWriteDoneEvent OnWriteDone;

    // State of a burn, readable from any thread while it runs.
    std::int64_t BytesWritten() const { return bytesWritten_; }
    std::int64_t TotalBytes() const { return sheet_.TotalBytes(); }
    std::string CurrentFile() const;
    bool Writing() const { return writing_; }

    // The track model.
    bool ClearTracks();
    bool AddFile(const std::string& fileName, std::uint8_t kind);
    bool AddTrack(TTrackType trackType);
    bool AddIndex(int minutes, int seconds, int frames);
    bool SetPregap(std::int32_t frames);
    const TCueSheet& Sheet() const { return sheet_; }
    // Why the last AddFile or AddTrack refused.
    const std::string& FileError() const { return sheet_.FileError(); }

    bool DiscIsWritable();
    // Starts a burn; true when the writer thread runs. Before anything is written it refuses a
    // disc that takes no more tracks, a model that cannot be burned (no tracks, more than 99 tracks
    // or 256 entries, a track under 4 seconds), tracks longer than the room left on the disc,
    // session at once on a disc that already holds a session, and a source file that does not
    // open: false, with the reason in LastError and OnWriteDone (see there). False without an
    // event while a burn is running.
    bool BurnTracks();
    // Asks the running burn to stop; the writer notices it before its next block.
    void AbortWrite();
    // Waits until the writer of the last burn has ended (its OnWriteDone has been raised).
    void WaitForWriteEnd();

    bool SetCueWriteParameters(bool underrunProtection, bool sessionOpen, bool audioTrack, bool copy,
                               std::uint8_t sessionFormat);

private:
    friend class TThreadedWrite;
    void SetCurrentFile(const std::string& name);
    bool CheckSources(std::string& missing) const;
    // The refusals of BurnTracks before the read-ahead starts; empty when the burn may start.
    std::string CheckBurn();
    std::string CheckDisc(const std::uint8_t* discInfo);
    // Encodes the CD-TEXT packs of this burn, or notes why it goes without; the reason when the
    // texts cannot be written at all.
    std::string PlanCdText();
    bool Refuse(const std::string& reason);

    TCueSheet sheet_;
    std::int64_t cacheSize_ = 4194304;
    std::atomic<std::int64_t> bytesWritten_{0};
    std::atomic<bool> abortRequest_{false};
    std::atomic<bool> writing_{false};
    mutable std::mutex fileLock_;
    std::string currentFile_;
    std::string cdTextNote_;
    std::vector<std::uint8_t> cdTextPacks_; // empty: no CD-TEXT in this burn
    std::unique_ptr<TCueCacheThread> cache_;
    std::unique_ptr<TThreadedWrite> writer_;
};

// The writer of an audio burn: sets the drive up, sends the blocks, closes track and session.
class TThreadedWrite {
public:
    TThreadedWrite(TCueBurner& burner, std::int64_t totalBytes, std::int64_t cacheSize);
    ~TThreadedWrite();
    void Start();
    void Join();
    bool IsWriterThread() const;

private:
    void Execute();
    bool Prepare(std::int64_t& address, int& blockSize, std::string& status);
    // CD-TEXT: where the disc's lead-in starts (its ATIP), and the lead-in written with the packs.
    bool LeadInStart(std::int64_t& lba, std::string& status);
    bool WriteLeadIn(std::int64_t lba, std::string& status);
    bool StartTrack(std::int64_t& address);
    void WriteBlocks(std::int64_t address, int blockSize, std::string& status);
    bool NextTrack(std::int64_t& address, int& blockSize, std::uint8_t kind, std::string& status);
    void Finish(std::string status);
    void End(const std::string& status);

    // A TAO track cut short (an abort, a failed source) is padded with silence to the 300
    // frames a CD track holds at least, so that the session can still be closed.
    void PadShortTrack();

    TCueBurner& burner_;
    const std::int64_t totalBytes_;
    const std::int64_t cacheSize_;
    std::thread thread_;
    std::int64_t address_ = 0;     // where the next block goes
    std::int64_t trackBlocks_ = 0; // blocks of the current TAO track written so far
    int blockSize_ = 0;
};

} // namespace vemor
