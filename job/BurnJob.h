#pragma once
// One burn from its start to its end, on a thread of its own: the job claims the drive, checks the
// disc, fills the image (the compilation, the photo disc's albums and database, or the prepared
// audio files), erases first when asked, lays the image out, writes, verifies when asked, ejects
// when asked and releases the drive. The write window shows a job and the command line prints
// one; both get the same stages, the same counters and the same final text.
//
// The job sits on the burners: the data burner `TZelBurner` and the audio burner `TCueBurner` with
// their own events (`OnWriteDone`, `OnEraseDone`, `OnVerifyDone`), which the job takes over for
// the length of its run. The caller sets the burners' write settings (speed, label, finalize, test
// write, write method, boot image) before it starts the job, and leaves both burners alone until
// the job has finished.

#include "drive/CdText.h"
#include "isowriter/RockRidge.h"
#include "model/Transfer.h"
#include "photo/PhotoImage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemor {

class TCueBurner;
class TFolder;
class TSCSIDevice;
class TZelBurner;
struct TChangedFile;
struct TPrepareResult;

// What a job burns.
enum class TBurnKind : std::uint8_t {
    Data,  // the data burner's image, filled by the caller's TFillImage
    Photo, // a photo compilation: albums, the album database and the viewer
    Audio, // audio files, one track each, prepared into WAVE files first
    Image, // an image file, sector for sector
};

// The stages of a job, in the order they run; a job skips the stages it does not need.
enum class TBurnStage : std::uint8_t {
    Idle,
    Claiming,     // the drive for this burn alone
    CheckingDisc, // is there a disc this burn can go onto
    Importing,    // the disc's last session into the image
    Preparing,    // the image filled, the album database built or the audio files decoded
    Erasing,      // a rewritable disc blanked first
    LayingOut,    // the image laid out and measured against the free room
    Writing,      // blocks on their way to the drive
    Finalizing,   // everything sent; the drive closes the track, the session or the disc
    Verifying,    // the disc read back and compared
    Ejecting,
    Ended,
};

// The name of a stage as a window or a terminal shows it ("Erasing", "Writing", ...).
const char* StageText(TBurnStage stage);

struct TDiscState;
// Why an audio CD cannot go onto a disc in `state` ("" when it can): audio needs CD media, and a
// disc that takes more tracks or is erased first.
std::string AudioBurnProblem(const TDiscState& state, bool eraseFirst);

enum class TBurnOutcome : std::uint8_t { Succeeded, Failed, Cancelled };

// The one end of a job.
struct TBurnResult {
    TBurnOutcome Outcome = TBurnOutcome::Failed;
    // Empty on success; otherwise the sentence shown to the user, the same in the window and on
    // the terminal (its line breaks are carriage returns, as in every text of the write window).
    std::string Text;
    TBurnStage Stage = TBurnStage::Idle; // the stage the job ended in
    bool DiscChanged = false;            // the write (or the erase) had started
    bool Verified = false;               // the disc was read back and every sector matched
    std::int64_t BytesWritten = 0;
    std::int64_t BytesVerified = 0;
    double Seconds = 0;      // from the start of the job to its end
    double WriteSeconds = 0; // the write alone, from the first block to the end of finalizing
    double DataSeconds = 0;  // the data phase alone: first block to last block (0 when unknown)
    double VerifySeconds = 0;
    std::vector<TChangedFile> ChangedFiles; // data and photo discs: sources that changed during the burn
    int Tracks = 0;                         // audio discs: the tracks written
    // Data and photo discs, once the image was laid out: every entry left out of the disc and
    // every entry the disc shows under another name. The write window lists them; the command
    // line ends with a status of its own when the rest was written.
    TLeftOutSummary LeftOut;
};

// The figures a progress display needs, read at any time (a window twice a second).
struct TBurnCounters {
    TBurnStage Stage = TBurnStage::Idle;
    // Preparing: the current file and the share of the whole preparation done.
    std::string PrepareFile;
    int PreparePercent = 0;
    int PrepareIndex = 0, PrepareCount = 0;
    int ErasePercent = 0;           // what the drive reports of a running erase
    std::int64_t BytesWritten = 0;  // of TotalBytes
    std::int64_t TotalBytes = 0;    // what the write sends: data image, image file or audio
    int BufferFill = 0;             // the drive's buffer, percent
    std::int32_t BusyWaitMs = 0;    // how long the drive has answered busy, 0 when it does not
    std::uint16_t WriteSpeedX = 0;  // the speed the drive writes at, in multiples of CD speed
    std::int64_t BytesVerified = 0; // of BytesToVerify
    std::int64_t BytesToVerify = 0;
    bool FinalizeDisc = false; // finalizing closes the disc (else the track or session)
    std::string CurrentFile;   // the source file being written
    // When the stages began (steady clock); default while not reached.
    std::chrono::steady_clock::time_point Started, WriteStarted, FinalizeStarted, VerifyStarted;
};

// How a job reports. Every call comes on the job's thread; a window hands them on to its own.
class TBurnJobEvents {
public:
    virtual ~TBurnJobEvents() = default;
    // The job has entered `stage`.
    virtual void OnStage(TBurnStage /*stage*/) {}
    // A note for the user that does not stop the burn ("the disc is not rewritable; writing
    // without erasing"). `warning`: something was left out or changed (a terminal prints it on
    // standard error).
    virtual void OnMessage(const std::string& /*text*/, bool /*warning*/) {}
    // Preparing: the `index`th of `count` files (1-based; count 0 when the files are not counted)
    // is `percent` done. Called before every file and as it goes, so a terminal can print a line
    // per step that a poll of the counters might miss.
    virtual void OnPreparing(const std::string& /*file*/, int /*index*/, int /*count*/, int /*percent*/) {}
    // The burners' debug lines (type 0 failed commands, 1 information, 4 the writer's notes).
    virtual void OnDebug(const std::string& /*text*/, std::uint8_t /*type*/) {}
    // The end: exactly once per started job, and the last call.
    virtual void OnFinished(const TBurnResult& result) = 0;
};

// What a data fill sees of its job: the stop request and a place for its progress and notes.
class TBurnJobControl {
public:
    virtual ~TBurnJobControl() = default;
    virtual bool Cancelled() const = 0;
    virtual void Progress(int percent, const std::string& file) = 0;
    virtual void Message(const std::string& text, bool warning) = 0;
};

// Puts a data disc's compilation into the data burner's image, on the job's thread, after the
// import. Returns "" when the image is ready, else why nothing can be written.
using TFillImage = std::function<std::string(TZelBurner&, TBurnJobControl&)>;

// How a data or photo disc's primary tree describes the files to Linux readers: Rock Ridge names,
// modes, owners and times (owners and modes exactly with KeepOwners), and symbolic links followed
// or stored as links. The window's write options and the command line's give the same choice.
struct TDataTreeOptions {
    bool RockRidge = true;
    bool KeepOwners = false;
    TLinkMode Links = TLinkMode::Follow;
};

struct TBurnJobSettings {
    TBurnKind Kind = TBurnKind::Data;
    TDataTreeOptions Tree;           // data and photo discs: given to the data burner at the start
    bool EraseFirst = false;         // blank a rewritable disc first (a disc that cannot is written as it is)
    bool ImportLastSession = false;  // data and photo discs: carry the disc's last session over
    bool Verify = false;             // data, photo and image discs: read back and compare
    bool Eject = false;              // eject the disc at the end, whatever the outcome
    TFillImage Fill;                 // Data
    const TFolder* Albums = nullptr; // Photo: the albums, read on the job's thread
    PhotoImageSources PhotoSources;  // Photo
    std::vector<std::string> AudioFiles; // Audio, in track order
    // Audio: CD frames of silence before every track but the first (which always has 2 seconds);
    // other than 150 only under session at once.
    int AudioGapFrames = 150;
    // Audio: write CD-TEXT (session at once, on a drive that can; the job says when the disc
    // goes without). CdText holds the texts, one track entry per file; without track entries
    // they come from the files' tags, the disc's title and performer from the caller or else
    // from the tags.
    bool WriteCdText = false;
    cdtext::DiscText CdText;
    std::string ImageFile; // Image
    // Data and photo discs: asked on the job's thread once the image is filled and before the disc
    // is touched, when the image leaves out or renames some of the compilation; false ends the job
    // as cancelled with nothing written. Unset: the job writes without asking.
    std::function<bool(const TLeftOutSummary&)> ConfirmLeftOut;
};

class TBurnJob : private TBurnJobControl {
public:
    TBurnJob(TZelBurner& zel, TCueBurner& cue, TBurnJobSettings settings, TBurnJobEvents& events);
    // Cancels a job that still runs and waits for its end.
    ~TBurnJob() override;
    TBurnJob(const TBurnJob&) = delete;
    TBurnJob& operator=(const TBurnJob&) = delete;

    // Starts the job on its thread; once per job.
    void Start();
    // Asks the job to stop at the next point it can: a fill or a preparation stops between files,
    // a write stops before its next block (the disc may be unusable), a verification stops at
    // once; an erase cannot be stopped once the drive runs it, and the job ends after it.
    // Stages not yet reached do not run.
    void Cancel();
    bool CancelRequested() const { return cancel_.load(); }
    // True from Start until OnFinished has returned.
    bool Running() const { return running_.load(); }
    // Waits until the job has finished (OnFinished has returned).
    void Wait();
    TBurnCounters Counters() const;
    const TBurnJobSettings& Settings() const { return settings_; }

private:
    TBurnResult Run();
    bool Claim(TBurnResult& r);
    bool CheckDisc(TBurnResult& r);
    bool Import(TBurnResult& r);
    bool Prepare(TBurnResult& r);
    bool PreparePhoto(TBurnResult& r);
    bool PrepareAudio(TBurnResult& r);
    bool ConfirmLeftOut(TBurnResult& r);
    bool Erase(TBurnResult& r);
    bool LayOut(TBurnResult& r);
    bool Write(TBurnResult& r);
    bool VerifyDisc(TBurnResult& r);
    void Finish(TBurnResult& r);
    void EnterStage(TBurnStage stage);
    TSCSIDevice& Device();
    std::int64_t FreeBlocks();
    bool Failed(TBurnResult& r, const std::string& text);
    bool Stopped(TBurnResult& r);

    // TBurnJobControl, for the data fill.
    bool Cancelled() const override { return cancel_.load(); }
    void Progress(int percent, const std::string& file) override;
    void Message(const std::string& text, bool warning) override;

    TZelBurner& zel_;
    TCueBurner& cue_;
    TBurnJobSettings settings_;
    TBurnJobEvents& events_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> cancelWhileClosing_{false}; // the cancel came while the drive closed the disc
    std::atomic<bool> running_{false};
    bool started_ = false;
    bool claimed_ = false;
    bool overwritable_ = false; // the disc is written in place
    std::int64_t totalBlocks_ = 0;
    std::shared_ptr<TPhotoDiscFiles> photoFiles_;
    std::unique_ptr<TPrepareResult> prepared_;

    mutable std::mutex lock_; // guards counters_ and the fields the burner events set
    std::condition_variable changed_;
    TBurnCounters counters_;
    bool writeDone_ = false, eraseDone_ = false, verifyDone_ = false;
    bool eraseFailed_ = false;
    std::string writeError_, verifyResult_;
    std::chrono::steady_clock::time_point dataStart_{}, dataEnd_{};
};

} // namespace vemor
