/*
 * Runs one burn on a thread of its own as a chain of stages: claim the drive, check the disc,
 * import the last session, prepare the content, confirm what is left out, erase, lay out, write,
 * verify. Each stage returns false to end the chain, and whatever ended it has already put its
 * outcome and text into the TBurnResult; Finish then always ejects, releases the drive and cleans
 * up. Audio burns go through cue_ and every other kind through zel_, and Device() picks between
 * them. The counters and the erase, write and verify done flags are shared with other threads
 * under lock_, and changed_ wakes the job's waits when a burner reports an end or Cancel is
 * called.
 */
#include "job/BurnJob.h"

#include "audio/CueBurner.h"
#include "audio/CueSheet.h"
#include "audio/PrepareAudio.h"
#include "audio/TrackTags.h"
#include "drive/Media.h"
#include "isowriter/CDBC.h"
#include "isowriter/DiscCheck.h"
#include "isowriter/ImageTree.h"
#include "job/BurnTexts.h"
#include "job/KeepAwake.h"
#include "model/Folder.h"

#include <sys/stat.h>

namespace vemor {

namespace {

// The file and directory limits given to ClearImage before every burn that is not audio;
// ImportRefusal later checks against the limits the image reports back.
constexpr std::int32_t ImageFileLimit = 65535;
constexpr std::int32_t ImageDirLimit = 8191;
constexpr std::uint8_t LastSession = 255;
// The write and verify waits wake at least this often, even with no notify, to look at the bytes
// written and at a cancel.
constexpr auto PollInterval = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// Elapsed time as a fraction of seconds: 1500 ms between the two points gives 1.5.
double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The photo disc's transfer: stops when the job is cancelled.
class TJobScan : public TScanCallbacks {
public:
    // Holds a reference to the job's cancel flag, so it must not outlive the job; PreparePhoto
    // keeps it as a local.
    explicit TJobScan(const std::atomic<bool>& cancel) : cancel_(cancel) {}
    bool Cancelled() override { return cancel_.load(); }

private:
    const std::atomic<bool>& cancel_;
};

} // namespace

// Preparing and LayingOut show the same text; a value outside the switch gives an empty string.
const char* StageText(TBurnStage stage) {
    switch (stage) {
    case TBurnStage::Idle:
        return "Waiting";
    case TBurnStage::Claiming:
        return "Claiming the drive";
    case TBurnStage::CheckingDisc:
        return "Checking the disc";
    case TBurnStage::Importing:
        return "Importing the last session";
    case TBurnStage::Preparing:
    case TBurnStage::LayingOut:
        return "Preparing";
    case TBurnStage::Erasing:
        return "Erasing";
    case TBurnStage::Writing:
        return "Writing";
    case TBurnStage::Finalizing:
        return "Finalizing";
    case TBurnStage::Verifying:
        return "Verifying";
    case TBurnStage::Ejecting:
        return "Ejecting";
    case TBurnStage::Ended:
        return "Done";
    }
    return "";
}

// An empty result lets the audio burn go on. The checks run in order: the media type first, then
// an erase asked for on an erasable disc clears every later check, then an unfinished session is
// judged as a data burn with no erase and no test write, then a data session, then a closed disc
// that cannot be erased.
std::string AudioBurnProblem(const TDiscState& state, bool eraseFirst) {
    if (IsDVDMedia(state.Media) || state.Media == mtUnknown || state.Media == mtCDROM)
        return std::string("the disc is a ") + MediaName(state.Media) +
               ": an audio CD can only be written on a CD-R or a CD-RW";
    if (eraseFirst && state.Erasable)
        return {};
    if (HasUnfinishedSession(state))
        return DataBurnProblem(state, false, false);
    // CD players play the first session only: audio tracks in a session after a data one are
    // tracks no player finds, and some take the data track for audio.
    if (state.Status == 1 && state.DataTrack)
        return std::string("the ") + MediaName(state.Media) +
               " holds a data session: an audio session after it gives a disc most CD players cannot "
               "play. Burn the audio CD onto a blank disc" +
               (state.Erasable ? ", or erase this one first (--erase)" : "");
    // A closed rewritable disc is left to the burner, which names the way out: erase it first.
    if ((state.Status == 2 || state.Status == 3) && !state.Erasable)
        return InsertBlankText;
    return {};
}

// Only references to the two burners and the event sink are kept, so all three must outlive the
// job.
TBurnJob::TBurnJob(TZelBurner& zel, TCueBurner& cue, TBurnJobSettings settings, TBurnJobEvents& events)
    : zel_(zel), cue_(cue), settings_(std::move(settings)), events_(events) {}

// Cancel first, so a running stage stops before the join; Wait skips the join when this runs on
// the job's own thread.
TBurnJob::~TBurnJob() {
    Cancel();
    Wait();
}

// A second call does nothing. running_ is true before the thread exists and turns false only after
// OnFinished has returned, and the notify under lock_ wakes anyone waiting on changed_ for that.
void TBurnJob::Start() {
    if (started_)
        return;
    started_ = true;
    running_.store(true);
    {
        std::lock_guard<std::mutex> g(lock_);
        counters_.Started = Clock::now();
    }
    thread_ = std::thread([this] {
        TBurnResult result = Run();
        events_.OnFinished(result);
        running_.store(false);
        std::lock_guard<std::mutex> g(lock_);
        changed_.notify_all();
    });
}

// May be called from any thread. The stage is read under lock_ so the decision matches one moment;
// a cancel during Finalizing is remembered so that Write can add CloseLeftRunningText to its
// failure text, and the notify wakes the write and verify waits at once instead of after their
// next PollInterval.
void TBurnJob::Cancel() {
    cancel_.store(true);
    bool writing, erasing;
    {
        std::lock_guard<std::mutex> g(lock_);
        writing = counters_.Stage == TBurnStage::Writing || counters_.Stage == TBurnStage::Finalizing;
        erasing = counters_.Stage == TBurnStage::Erasing;
        if (counters_.Stage == TBurnStage::Finalizing)
            cancelWhileClosing_.store(true);
        changed_.notify_all();
    }
    // The drive's erase goes on by itself; the job stops waiting for it.
    if (erasing)
        Device().AbandonEraseWait();
    // A running write hears of it before this returns, not only once the job's thread next looks:
    // the burners' abort is a flag any thread may set, which the writer reads before every block.
    // (A write that starts after this sees the stop request on the job's thread.)
    if (writing) {
        if (settings_.Kind == TBurnKind::Audio)
            cue_.AbortWrite();
        else
            zel_.AbortWrite();
    }
}

// Joining from the job's own thread, for instance from OnFinished, would throw, so that case
// returns without waiting.
void TBurnJob::Wait() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

// A copy taken under lock_, with the live numbers filled in from the active burner only in the
// stages that have them; the audio burner has no buffer fill, which is reported as 0, and
// verification is always zel_'s.
TBurnCounters TBurnJob::Counters() const {
    std::lock_guard<std::mutex> g(lock_);
    TBurnCounters c = counters_;
    const bool audio = settings_.Kind == TBurnKind::Audio;
    if (c.Stage == TBurnStage::Erasing)
        c.ErasePercent = audio ? cue_.EraseProgress() : zel_.EraseProgress();
    if (c.Stage == TBurnStage::Writing || c.Stage == TBurnStage::Finalizing) {
        c.BytesWritten = audio ? cue_.BytesWritten() : zel_.BytesWritten();
        c.BufferFill = audio ? 0 : zel_.BufferFill();
        c.BusyWaitMs = audio ? cue_.BusyWaitMs() : zel_.BusyWaitMs();
        c.CurrentFile = audio ? cue_.CurrentFile() : zel_.CurrentFile();
    }
    if (c.Stage == TBurnStage::Verifying) {
        c.BytesVerified = zel_.BytesVerified();
        c.BytesToVerify = zel_.BytesToVerify();
    }
    return c;
}

TSCSIDevice& TBurnJob::Device() {
    if (settings_.Kind == TBurnKind::Audio)
        return cue_;
    return zel_;
}

// The stage and the start time of writing, finalizing or verifying change together under lock_;
// OnStage is called after the lock is let go, so a handler can call Counters, which takes lock_
// again, without deadlocking.
void TBurnJob::EnterStage(TBurnStage stage) {
    {
        std::lock_guard<std::mutex> g(lock_);
        counters_.Stage = stage;
        const auto now = Clock::now();
        if (stage == TBurnStage::Writing)
            counters_.WriteStarted = now;
        if (stage == TBurnStage::Finalizing)
            counters_.FinalizeStarted = now;
        if (stage == TBurnStage::Verifying)
            counters_.VerifyStarted = now;
    }
    events_.OnStage(stage);
}

// Used by the photo preparation, which has no file index or count, so both are passed as 0.
void TBurnJob::Progress(int percent, const std::string& file) {
    {
        std::lock_guard<std::mutex> g(lock_);
        counters_.PreparePercent = percent;
        counters_.PrepareFile = file;
    }
    events_.OnPreparing(file, 0, 0, percent);
}

void TBurnJob::Message(const std::string& text, bool warning) {
    events_.OnMessage(text, warning);
}

// Always returns false, so a stage can end with return Failed(r, ...).
bool TBurnJob::Failed(TBurnResult& r, const std::string& text) {
    r.Outcome = TBurnOutcome::Failed;
    r.Text = text;
    return false;
}

// A cancel seen between stages: nothing more runs.
bool TBurnJob::Stopped(TBurnResult& r) {
    if (!cancel_.load())
        return false;
    r.Outcome = TBurnOutcome::Cancelled;
    r.Text = AbortedByUserText;
    return true;
}

// The debug handler installed here marks dataStart_ the first time a type 1 message comes while
// zel_ is burning, which Write uses for DataSeconds.
TBurnResult TBurnJob::Run() {
    TBurnResult r;
    const auto start = Clock::now();
    // The burners' events are the job's for the length of the run; their own debug handlers (the
    // data module's, which a window keeps for the program's life) are theirs again afterwards.
    const auto zelDebug = zel_.OnDebugMessage;
    const auto cueDebug = cue_.OnDebugMessage;
    auto debug = [this](void*, const std::string& text, std::uint8_t type) {
        // The writer announces the write right before its first block.
        if (type == 1 && zel_.Burning()) {
            std::lock_guard<std::mutex> g(lock_);
            if (dataStart_ == Clock::time_point{})
                dataStart_ = Clock::now();
        }
        events_.OnDebug(text, type);
    };
    zel_.OnDebugMessage = debug;
    cue_.OnDebugMessage = debug;
    // The tree options are copied into the data burner only for data and photo burns; image and
    // audio burns leave them as they are.
    if (settings_.Kind == TBurnKind::Data || settings_.Kind == TBurnKind::Photo) {
        zel_.RockRidge = settings_.Tree.RockRidge;
        zel_.KeepOwners = settings_.Tree.KeepOwners;
        zel_.Links = settings_.Tree.Links;
    }
    // The computer stays awake from the claim of the drive to its release.
    const TKeepAwake awake;
    // Without the hold the burn still runs; the user is only warned.
    if (!awake.Held())
        Message(awake.Warning(), true);
    // The && chain stops at the first stage that returns false; a stage that does not apply to
    // this kind returns true. Outcome is set to Succeeded only when every stage passed.
    const bool ok = Claim(r) && CheckDisc(r) && Import(r) && Prepare(r) && ConfirmLeftOut(r) && Erase(r) &&
                    LayOut(r) && Write(r) && VerifyDisc(r);
    if (ok)
        r.Outcome = TBurnOutcome::Succeeded;
    // Runs whatever stage the chain stopped at.
    Finish(r);
    // Finish has cleared both handlers; the saved ones are put back only now, so the job's handler
    // covers the whole run, Finish included.
    zel_.OnDebugMessage = zelDebug;
    cue_.OnDebugMessage = cueDebug;
    // Seconds spans the whole run, claim to Finish.
    r.Seconds = SecondsBetween(start, Clock::now());
    return r;
}

bool TBurnJob::Claim(TBurnResult& r) {
    EnterStage(TBurnStage::Claiming);
    if (Stopped(r))
        return false;
    // A claim while either burner is still erasing is refused rather than waited for.
    if (zel_.Erasing() || cue_.Erasing())
        return Failed(r, StillErasingText);
    // An erase that has ended may still be leaving its worker.
    zel_.WaitForEraseEnd();
    cue_.WaitForEraseEnd();
    // The text of the failure comes from the device's LastError.
    if (!Device().ClaimDrive())
        return Failed(r, Device().LastError);
    // Lets Finish release only a drive that this job actually claimed.
    claimed_ = true;
    return true;
}

bool TBurnJob::CheckDisc(TBurnResult& r) {
    EnterStage(TBurnStage::CheckingDisc);
    if (Stopped(r))
        return false;
    TDiscState state;
    std::string problem = ReadDiscState(Device(), state);
    const bool audio = settings_.Kind == TBurnKind::Audio;
    // A problem from reading the disc wins; only a readable disc is judged by the kind-specific
    // rules.
    if (problem.empty())
        problem = audio ? AudioBurnProblem(state, settings_.EraseFirst)
                        : DataBurnProblem(state, settings_.EraseFirst, zel_.TestWrite);
    if (!problem.empty())
        return Failed(r, problem);
    // Kept for FreeBlocks, for the refusal check in Import and for the notes below.
    overwritable_ = state.Overwritable;
    {
        std::lock_guard<std::mutex> g(lock_);
        counters_.FinalizeDisc = audio ? cue_.FinalizeDisc : zel_.FinalizeDisc;
        counters_.WriteSpeedX = Device().CurrentWriteSpeedX();
    }
    // Not given for a test write, which closes nothing.
    if (!audio && !zel_.TestWrite &&
        (state.Media == mtDVDR ||
         ((state.Media == mtDVDRW || state.Media == mtDVDRWSequential) && !overwritable_)))
        Message(std::string("note: a ") + MediaName(state.Media) +
                    " is written in one go and closed by this burn: no session can be added to it later",
                false);
    if ((settings_.Kind == TBurnKind::Data || settings_.Kind == TBurnKind::Photo) &&
        !settings_.ImportLastSession && !settings_.EraseFirst && overwritable_ && state.Status != 0)
        Message(std::string("note: the ") + MediaName(state.Media) +
                    "'s files are replaced by this burn (importing the last session keeps them)",
                false);
    // Only a note: Erase later finds the disc not erasable and lets the write go on without
    // erasing.
    if (settings_.EraseFirst && !state.Erasable)
        Message("the disc is not rewritable; writing without erasing", false);
    return true;
}

bool TBurnJob::Import(TBurnResult& r) {
    if (settings_.Kind == TBurnKind::Audio)
        return true;
    // Every burn that is not audio starts from a cleared image, image-file burns included.
    zel_.ClearImage(ImageFileLimit, ImageDirLimit);
    if (settings_.Kind == TBurnKind::Image || !settings_.ImportLastSession)
        return true;
    EnterStage(TBurnStage::Importing);
    if (Stopped(r))
        return false;
    // The last session's files stay visible in the new session's directories. A Cancel stops
    // the reading between two directory sectors (a crafted disc can hold many).
    zel_.ImportCancelled = [this] { return cancel_.load(); };
    const bool imported = zel_.ImportSession(LastSession, nullptr);
    zel_.ImportCancelled = nullptr;
    // Checked before the import's result, so an import cut short by a cancel ends as Cancelled,
    // not as "no earlier session".
    if (Stopped(r))
        return false;
    // A disc with no session to import is a note, not a failure: the burn goes on with only the
    // new files.
    if (!imported) {
        Message("no earlier session to import", false);
        return true;
    }
    // A session that would lose some of the old files is refused before anything is written.
    const std::string refusal =
        ImportRefusal(zel_.ImportReport, overwritable_, zel_.FileLimit(), zel_.DirectoryLimit());
    if (!refusal.empty())
        return Failed(r, refusal);
    if (const std::string leftOut = ImportPastEndText(zel_.ImportReport); !leftOut.empty())
        Message(leftOut, true);
    if (const std::string unread = ImportUnreadText(zel_.ImportReport); !unread.empty())
        Message(unread, true);
    return true;
}

bool TBurnJob::Prepare(TBurnResult& r) {
    if (settings_.Kind == TBurnKind::Image)
        return true;
    EnterStage(TBurnStage::Preparing);
    if (Stopped(r))
        return false;
    switch (settings_.Kind) {
    case TBurnKind::Photo:
        return PreparePhoto(r);
    case TBurnKind::Audio:
        return PrepareAudio(r);
    default:
        break;
    }
    // Fill gets the burner and the job; with no Fill there is no problem text and the empty-image
    // check below decides.
    const std::string problem = settings_.Fill ? settings_.Fill(zel_, *this) : std::string();
    // Checked before the problem text, so a Fill stopped by a cancel ends as Cancelled.
    if (Stopped(r))
        return false;
    if (!problem.empty())
        return Failed(r, problem);
    if (zel_.FileCount() == 0 && zel_.DirectoryCount() == 0)
        return Failed(r, NothingToWriteText);
    return true;
}

bool TBurnJob::PreparePhoto(TBurnResult& r) {
    if (!settings_.Albums)
        return Failed(r, NothingToWriteText);
    TJobScan scan(cancel_);
    // Progress handlers return the cancel flag; a true return asks the preparation to stop.
    auto progress = [this](int percent, const std::string& path) {
        Progress(percent, path);
        return cancel_.load();
    };
    const PhotoImageResult p =
        PreparePhotoImage(zel_, *settings_.Albums, settings_.PhotoSources, progress, scan);
    // Skipped pictures are reported even when the preparation then fails or is cancelled.
    for (const SkippedPicture& s : p.skippedPictures)
        Message("skipped " + s.path + ": " + s.reason, true);
    // The names are given now, so that the renamed entries are listed with the skipped ones.
    if (p.ok && !p.cancelled)
        zel_.NameJolietTree();
    // The left-out entries are shown as warnings before the outcome is decided, so a cancel still
    // lists them.
    for (const std::string& line : LeftOutSummary(zel_).Lines)
        Message(line, true);
    if (Stopped(r) || p.cancelled) {
        r.Outcome = TBurnOutcome::Cancelled;
        r.Text = AbortedByUserText;
        return false;
    }
    if (!p.ok)
        return Failed(r, p.error);
    // Kept until Finish resets it.
    photoFiles_ = p.files;
    Message(std::to_string(p.pictures) + " pictures in " + std::to_string(settings_.Albums->Count()) +
                " albums",
            false);
    return true;
}

bool TBurnJob::PrepareAudio(TBurnResult& r) {
    const auto& files = settings_.AudioFiles;
    if (files.empty())
        return Failed(r, NothingToWriteText);
    // MaxTracks bounds the file count; the message gives the CD limit of 99 tracks.
    if (files.size() > static_cast<std::size_t>(MaxTracks))
        return Failed(r, std::to_string(files.size()) + " files: a CD holds at most 99 tracks");
    prepared_ = std::make_unique<TPrepareResult>(PrepareAudioFiles(files, [this](const TPrepareProgress& p) {
        {
            std::lock_guard<std::mutex> g(lock_);
            counters_.PrepareFile = p.fileName;
            counters_.PrepareIndex = p.fileIndex;
            counters_.PrepareCount = p.fileCount;
            // fileIndex counts from 1, so the overall percent is whole files done plus the current
            // part: file 3 of 4 at 50% gives ((3 - 1) * 100 + 50) / 4 = 62.
            counters_.PreparePercent =
                p.fileCount > 0 ? ((p.fileIndex - 1) * 100 + p.percent) / p.fileCount : p.percent;
        }
        events_.OnPreparing(p.fileName, p.fileIndex, p.fileCount, p.percent);
        return cancel_.load();
    }));
    if (Stopped(r) || prepared_->cancelled) {
        r.Outcome = TBurnOutcome::Cancelled;
        r.Text = AbortedByUserText;
        return false;
    }
    if (!prepared_->error.empty())
        return Failed(r, prepared_->error);
    std::string problems;
    for (const TPreparedEntry& e : prepared_->entries)
        if (!e.error.empty())
            problems += (problems.empty() ? "" : "\r") + e.source + ": " + e.error;
    if (!problems.empty())
        return Failed(r, problems);
    // A non-empty text is the burner's refusal of the tracks.
    const std::string refused = AddPreparedTracks(cue_, *prepared_, settings_.AudioGapFrames);
    if (!refused.empty())
        return Failed(r, refused);
    cue_.WriteCdText = settings_.WriteCdText;
    cue_.CdText = settings_.CdText;
    // Tags are read only when the given CD-Text does not have one track entry per file; its tracks
    // are then all replaced from the tags, while a given title or performer is kept and only an
    // empty one is taken from the tags.
    if (settings_.WriteCdText && cue_.CdText.tracks.size() != files.size()) {
        std::vector<TTrackTags> tags;
        for (const auto& file : files) {
            tags.push_back(ReadTrackTags(file));
            if (const std::string unread = UnreadTagsReason(file); !unread.empty())
                Message("note: " + file + ": " + unread, false);
        }
        const cdtext::DiscText fromTags = DiscTextFromTags(files, tags, settings_.CdText.title);
        cue_.CdText.tracks = fromTags.tracks;
        if (cue_.CdText.title.empty())
            cue_.CdText.title = fromTags.title;
        if (cue_.CdText.performer.empty())
            cue_.CdText.performer = fromTags.performer;
    }
    return true;
}

// Applies only to data and photo burns with a confirm handler. The handler runs on the job's
// thread; a refusal, or a cancel arriving while it runs, ends the burn as Cancelled.
bool TBurnJob::ConfirmLeftOut(TBurnResult& r) {
    if (!settings_.ConfirmLeftOut ||
        (settings_.Kind != TBurnKind::Data && settings_.Kind != TBurnKind::Photo))
        return true;
    // The names the disc shows are given at layout; given now, the list is the one layout makes.
    zel_.NameJolietTree();
    const TLeftOutSummary leftOut = LeftOutSummary(zel_);
    // Nothing left out needs no confirmation.
    if (leftOut.Empty() || (settings_.ConfirmLeftOut(leftOut) && !cancel_.load()))
        return true;
    r.Outcome = TBurnOutcome::Cancelled;
    r.Text = AbortedByUserText;
    return false;
}

bool TBurnJob::Erase(TBurnResult& r) {
    // No erase asked: the chain goes on unless a cancel has come.
    if (!settings_.EraseFirst || Stopped(r))
        return !cancel_.load();
    TSCSIDevice& device = Device();
    // A disc that cannot be erased is simply written as it is.
    if (!device.IsErasable())
        return true;
    EnterStage(TBurnStage::Erasing);
    {
        std::lock_guard<std::mutex> g(lock_);
        eraseDone_ = eraseFailed_ = false;
    }
    // Called from the erase's worker; it records the end and wakes the wait below.
    device.OnEraseDone = [this](void*, bool withError) {
        std::lock_guard<std::mutex> g(lock_);
        eraseDone_ = true;
        eraseFailed_ = withError;
        changed_.notify_all();
    };
    // Set before the erase starts, so Finish ejects the disc even when the erase fails.
    r.DiscChanged = true;
    const bool started = device.Erase(1);
    {
        // A drive that never became ready raises no event; a refused command has raised it already.
        std::unique_lock<std::mutex> g(lock_);
        if (started)
            changed_.wait(g, [this] { return eraseDone_; });
    }
    // The handler is cleared only after the erase's worker has ended.
    device.WaitForEraseEnd();
    device.OnEraseDone = nullptr;
    if (cancel_.load()) {
        r.Outcome = TBurnOutcome::Cancelled;
        // A cancel leaves the erase running in the drive, which the text says after the usual
        // cancel text.
        r.Text = std::string(AbortedByUserText) + "\r" + EraseLeftRunningText;
        return false;
    }
    bool failed;
    {
        std::lock_guard<std::mutex> g(lock_);
        // A command that did not start counts as a failure, just like an erase that reported an
        // error.
        failed = !started || eraseFailed_;
    }
    if (failed)
        return Failed(r, EraseFailedText +
                             (device.LastError.empty() ? std::string("ERASE FAILED") : device.LastError));
    // The erase leaves the drive at its slowest write speed; the write asks for the chosen one.
    device.SetWriteSpeed(device.WriteSpeed());
    return !Stopped(r);
}

// Example: 100000 free blocks on a disc written in place with StartAddress 20000 leave 80000 for
// this burn.
std::int64_t TBurnJob::FreeBlocks() {
    const std::int64_t free = zel_.GetFreeBlocks();
    // A disc written in place has room from where the session starts to its end.
    return overwritable_ ? free - zel_.StartAddress : free;
}

bool TBurnJob::LayOut(TBurnResult& r) {
    if (settings_.Kind == TBurnKind::Audio)
        return true; // the audio burner measures its tracks against the disc when it starts
    EnterStage(TBurnStage::LayingOut);
    if (Stopped(r))
        return false;
    // The image file's size is rounded up to whole 2048-byte sectors: 5000 bytes give (5000 +
    // 2047) / 2048 = 3.
    if (settings_.Kind == TBurnKind::Image) {
        struct stat st {};
        const std::int64_t size = ::stat(settings_.ImageFile.c_str(), &st) == 0 ? st.st_size : 0;
        totalBlocks_ = (size + 2047) / 2048;
    } else {
        // The layout gives the Joliet names and fixes the track size measured against the free
        // space.
        zel_.PrepareImage(false);
        totalBlocks_ = zel_.TrackSectors();
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        // Also read by Write to move the stage to Finalizing once everything has been sent.
        counters_.TotalBytes = totalBlocks_ * 2048;
    }
    if (FreeBlocks() < totalBlocks_)
        return Failed(r, NotEnoughSpaceText);
    return true;
}

bool TBurnJob::Write(TBurnResult& r) {
    if (Stopped(r))
        return false;
    const bool audio = settings_.Kind == TBurnKind::Audio;
    {
        std::lock_guard<std::mutex> g(lock_);
        writeDone_ = false;
        writeError_.clear();
        counters_.WriteSpeedX = Device().CurrentWriteSpeedX();
    }
    // Called from the writer when the write ends; dataEnd_ is set here only if OnFinalizingTrack
    // has not set it first.
    auto onDone = [this](void*, const std::string& error) {
        std::lock_guard<std::mutex> g(lock_);
        writeError_ = error;
        writeDone_ = true;
        if (dataEnd_ == Clock::time_point{})
            dataEnd_ = Clock::now();
        changed_.notify_all();
    };
    if (audio)
        cue_.OnWriteDone = onDone;
    else
        zel_.OnWriteDone = onDone;
    // Installed on zel_ even for audio burns; it moves the stage to Finalizing only once, from
    // Writing. EnterStage takes lock_ itself, so it is called after the lock is let go.
    zel_.OnFinalizingTrack = [this](void*) {
        {
            std::lock_guard<std::mutex> g(lock_);
            dataEnd_ = Clock::now();
        }
        bool writing;
        {
            std::lock_guard<std::mutex> g(lock_);
            writing = counters_.Stage == TBurnStage::Writing;
        }
        if (writing)
            EnterStage(TBurnStage::Finalizing);
    };
    EnterStage(TBurnStage::Writing);
    // Set before the write starts, so Finish ejects even after a failed start.
    r.DiscChanged = true;
    bool started;
    if (audio) {
        started = cue_.BurnTracks();
        if (started && !cue_.CdTextNote().empty())
            events_.OnMessage(cue_.CdTextNote(), true);
        std::lock_guard<std::mutex> t(lock_);
        // The audio burner knows its total only after BurnTracks, so TotalBytes is set after it.
        counters_.TotalBytes = cue_.TotalBytes();
    } else if (settings_.Kind == TBurnKind::Image)
        started = zel_.BurnISOFile(settings_.ImageFile) == 1;
    else
        started = zel_.BurnImage(TWriteTarget::Drive);
    bool aborted = false;
    std::unique_lock<std::mutex> g(lock_);
    // Wakes when the write is done, on the first cancel or every PollInterval. AbortWrite is
    // called once only, and lock_ is let go around it and around EnterStage, which takes lock_
    // itself.
    while (started && !writeDone_) {
        changed_.wait_for(g, PollInterval, [&] { return writeDone_ || (cancel_.load() && !aborted); });
        if (cancel_.load() && !aborted) {
            aborted = true;
            g.unlock();
            if (audio)
                cue_.AbortWrite();
            else
                zel_.AbortWrite();
            g.lock();
        }
        // Everything sent: the drive closes what was written.
        const std::int64_t written = audio ? cue_.BytesWritten() : zel_.BytesWritten();
        // A burner that never calls OnFinalizingTrack, such as the audio one, is moved to
        // Finalizing here once all its bytes are written: 700 MB written of a TotalBytes of 700
        // MB.
        if (!writeDone_ && counters_.Stage == TBurnStage::Writing && counters_.TotalBytes > 0 &&
            written >= counters_.TotalBytes) {
            g.unlock();
            EnterStage(TBurnStage::Finalizing);
            g.lock();
        }
    }
    // Copied under lock_ before letting go, since the writer's handler writes these fields.
    const bool done = writeDone_;
    const std::string error = writeError_;
    const auto writeStart = counters_.WriteStarted;
    g.unlock();
    // The writer's thread ends before its handlers are cleared.
    if (audio)
        cue_.WaitForWriteEnd();
    else
        zel_.WaitForBurn();
    zel_.OnWriteDone = nullptr;
    cue_.OnWriteDone = nullptr;
    zel_.OnFinalizingTrack = nullptr;
    const auto end = Clock::now();
    r.WriteSeconds = SecondsBetween(writeStart, end);
    r.BytesWritten = audio ? cue_.BytesWritten() : zel_.BytesWritten();
    {
        std::lock_guard<std::mutex> t(lock_);
        // DataSeconds is filled only when both marks exist and the end comes after the start.
        if (dataStart_ != Clock::time_point{} && dataEnd_ > dataStart_)
            r.DataSeconds = SecondsBetween(dataStart_, dataEnd_);
    }
    if (!audio)
        r.ChangedFiles = zel_.ChangedFiles();
    else
        r.Tracks = static_cast<int>(prepared_ ? prepared_->entries.size() : 0);
    // The loop ends only with writeDone_ set or with a write that never started, so !done means
    // the burn did not start.
    if (!done) {
        const std::string why = Device().LastError;
        return Failed(r, std::string("the burn did not start") + (why.empty() ? "" : ": " + why));
    }
    if (!error.empty()) {
        Failed(r, DoneWithErrorText + error);
        // An error caused by a cancel is reported as Cancelled, with the error text kept.
        if (cancel_.load())
            r.Outcome = TBurnOutcome::Cancelled;
        if (cancelWhileClosing_.load())
            r.Text += std::string("\r") + CloseLeftRunningText;
        return false;
    }
    return true;
}

// Audio burns are not verified, and a test write leaves nothing on the disc to read back.
bool TBurnJob::VerifyDisc(TBurnResult& r) {
    if (!settings_.Verify || settings_.Kind == TBurnKind::Audio)
        return true;
    if (zel_.TestWrite) {
        Message(NothingToVerifyText, false);
        return true;
    }
    if (Stopped(r))
        return false;
    EnterStage(TBurnStage::Verifying);
    {
        std::lock_guard<std::mutex> g(lock_);
        verifyDone_ = false;
        verifyResult_.clear();
    }
    // Called from the verifier's thread when it ends; an empty result means every sector matched.
    zel_.OnVerifyDone = [this](void*, const std::string& result) {
        std::lock_guard<std::mutex> g(lock_);
        verifyResult_ = result;
        verifyDone_ = true;
        changed_.notify_all();
    };
    // On a failed start the handler is cleared, since no end will be reported.
    if (!zel_.VerifyBurn()) {
        zel_.OnVerifyDone = nullptr;
        return Failed(r, "the verification did not start: " + zel_.LastError);
    }
    const auto verifyStart = Clock::now();
    bool aborted = false;
    std::unique_lock<std::mutex> g(lock_);
    // Same pattern as the write wait: AbortVerify is called once and without lock_ held.
    while (!verifyDone_) {
        changed_.wait_for(g, PollInterval, [&] { return verifyDone_ || (cancel_.load() && !aborted); });
        if (cancel_.load() && !aborted) {
            aborted = true;
            g.unlock();
            zel_.AbortVerify();
            g.lock();
        }
    }
    const std::string result = verifyResult_;
    g.unlock();
    zel_.WaitForVerify();
    zel_.OnVerifyDone = nullptr;
    r.BytesVerified = zel_.BytesVerified();
    r.VerifySeconds = SecondsBetween(verifyStart, Clock::now());
    // An aborted verification also ends with a non-empty result, and is reported as Cancelled
    // rather than Failed.
    if (!result.empty()) {
        Failed(r, result);
        if (aborted)
            r.Outcome = TBurnOutcome::Cancelled;
        return false;
    }
    r.Verified = true;
    return true;
}

void TBurnJob::Finish(TBurnResult& r) {
    TBurnStage stage;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The stage last entered tells where the chain stopped.
        r.Stage = stage = counters_.Stage;
    }
    // The image's lists are complete once it was laid out (its Joliet names given).
    if ((settings_.Kind == TBurnKind::Data || settings_.Kind == TBurnKind::Photo) &&
        stage > TBurnStage::LayingOut)
        r.LeftOut = LeftOutSummary(zel_);
    // Ejects only when an erase or a write was started.
    if (settings_.Eject && r.DiscChanged) {
        EnterStage(TBurnStage::Ejecting);
        // The claim keeps the tray locked until here; the job itself opens it.
        Device().PreventAllowRemoval(true);
        Device().StartStopUnit(true);
    }
    if (claimed_)
        Device().ReleaseDrive();
    claimed_ = false;
    // The audio preparation's work folder is removed whatever the outcome; a failure there is only
    // a warning.
    if (prepared_) {
        std::string error;
        if (!RemovePreparedFiles(*prepared_, error))
            Message("could not remove the work folder: " + error, true);
    }
    photoFiles_.reset();
    // Run puts the saved handlers back after this.
    zel_.OnDebugMessage = nullptr;
    cue_.OnDebugMessage = nullptr;
    // Always the last stage entered, after all the cleanup.
    EnterStage(TBurnStage::Ended);
}

} // namespace vemor
