// burn and burn-iso: a data disc of files and folders, or an image file sector for sector, with
// the stages and figures of the write window as text. Ctrl-C asks whether to abort.

#include "Burn.h"
#include "Command.h"
#include "Drive.h"
#include "Progress.h"
#include "drive/ASPI.h"
#include "drive/Media.h"
#include "isowriter/CDBC.h"
#include "isowriter/DiscCheck.h"
#include "isowriter/ISOBurner.h"
#include "model/FileSearch.h"
#include "model/Folder.h"
#include "model/Transfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vemor::cli {
namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> terminated{false};

// How long finalizing takes, for the remaining time, until a burn has measured it.
constexpr std::int64_t FinalizeSeconds = 40;
constexpr int TickMs = 450;

const char* const NotEnoughSpace = "There is not enough space to burn this compilation onto this medium.\r"
                                   "Please insert another medium that provides more space";
const char* const AbortQuestion = "Do you want to abort record?\rThe CD can be unusable!";
const char* const DoneWithError = "ZezuRA process done with error ";

// A text of the write window on a terminal: its carriage returns become line breaks.
std::string Lines(std::string text) {
    for (char& c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

// The write window without the window: stages, figures, the abort question, the end.
class TWriteProgress {
public:
    TWriteProgress(TZelBurner& zel, bool finalizeDisc)
        : zel_(zel), finalizeDisc_(finalizeDisc), line_(stdout) {
        zel_.OnDebugMessage = [this](void*, const std::string& msg, std::uint8_t type) {
            // The writer announces the write right before its first block.
            if (type == 1 && zel_.Burning()) {
                std::lock_guard<std::mutex> g(lock_);
                if (dataStart_ == Clock::time_point{})
                    dataStart_ = Clock::now();
            }
            line_.Message(type == 1 ? stdout : stderr, msg);
        };
        zel_.OnFinalizingTrack = [this](void*) {
            std::lock_guard<std::mutex> g(lock_);
            dataEnd_ = Clock::now();
        };
        zel_.OnWriteDone = [this](void*, const std::string& error) {
            std::lock_guard<std::mutex> g(lock_);
            error_ = error;
            done_ = true;
            changed_.notify_all();
        };
        zel_.OnEraseDone = [this](void*, bool withError) {
            std::lock_guard<std::mutex> g(lock_);
            eraseFailed_ = withError;
            changed_.notify_all();
        };
    }
    ~TWriteProgress() {
        zel_.OnWriteDone = nullptr;
        zel_.OnFinalizingTrack = nullptr;
        zel_.OnEraseDone = nullptr;
        zel_.OnDebugMessage = nullptr;
    }

    TProgressLine& Line() { return line_; }

    // Quick erase; false when the disc could not be erased.
    bool Erase() {
        line_.Status("Erasing");
        if (!zel_.Erase(1)) {
            line_.Finish();
            std::fprintf(stderr, "erase failed%s%s\n", zel_.LastError.empty() ? "" : ": ",
                         zel_.LastError.c_str());
            return false;
        }
        for (int shown = -1; zel_.Erasing(); std::this_thread::sleep_for(std::chrono::milliseconds(TickMs))) {
            if (interrupts.exchange(0) > 0)
                line_.Message(stderr, EraseCannotStop);
            const int progress = zel_.EraseProgress();
            if (progress != shown || line_.Terminal())
                line_.Status("Erasing  " + Bar(progress, 30) + " " + std::to_string(progress) + "%");
            shown = progress;
        }
        zel_.WaitForEraseEnd();
        line_.Finish();
        std::lock_guard<std::mutex> g(lock_);
        if (eraseFailed_)
            std::fprintf(stderr, "erase failed%s%s\n", zel_.LastError.empty() ? "" : ": ",
                         zel_.LastError.c_str());
        return !eraseFailed_;
    }

    void ShowSpeed() {
        const unsigned speed = zel_.CurrentWriteSpeedX();
        line_.Message(stdout, "Writing speed: x" + std::to_string(speed) + " (" +
                                  std::to_string(speed * 150) + " KB/s)");
    }

    // Runs a started burn to its OnWriteDone; the exit status.
    int Follow(bool started, std::int64_t totalBlocks) {
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point finalizeStart{};
        bool asking = false;
        std::unique_lock<std::mutex> g(lock_);
        while (started &&
               !changed_.wait_for(g, std::chrono::milliseconds(TickMs), [this] { return done_; })) {
            g.unlock();
            asking = AskAbort(asking);
            Show(start, finalizeStart, totalBlocks);
            g.lock();
        }
        const std::string error = error_;
        const bool done = done_;
        g.unlock();
        zel_.WaitForBurn();
        line_.Finish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!done) {
            std::fprintf(stderr, "the burn did not start\n");
            return 1;
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s%s\n", DoneWithError, error.c_str());
            for (const TChangedFile& c : zel_.ChangedFiles())
                std::fprintf(
                    stderr,
                    "changed during the burn %s: %lld bytes laid out, %lld read (the disc holds %s)\n",
                    c.SourceFile.c_str(), static_cast<long long>(c.RecordedSize),
                    static_cast<long long>(c.ActualSize),
                    c.ActualSize < c.RecordedSize ? "zeros after its end" : "the file cut short");
            return 1;
        }
        const double bytes = static_cast<double>(zel_.BytesWritten());
        std::printf("done: %s MB written in %.1f s (%.1f MB/s)\n", MegaBytes(bytes).c_str(), seconds,
                    seconds > 0 ? bytes / 1048576.0 / seconds : 0.0);
        // The data phase alone, without the drive's set-up and finishing waits.
        std::lock_guard<std::mutex> t(lock_);
        if (dataStart_ != Clock::time_point{} && dataEnd_ > dataStart_) {
            const double data = std::chrono::duration<double>(dataEnd_ - dataStart_).count();
            std::printf("data written in %.2f s (%.1f MB/s)\n", data, bytes / 1048576.0 / data);
        }
        return 0;
    }

private:
    // Ctrl-C asks first when someone can answer; a second Ctrl-C, SIGTERM or a script aborts.
    bool AskAbort(bool asking) {
        const int presses = interrupts.load();
        if (terminated.load() || presses > 1 || (presses == 1 && !::isatty(STDIN_FILENO))) {
            if (!aborted_)
                line_.Message(stderr, "aborting");
            aborted_ = true;
            zel_.AbortWrite();
            return false;
        }
        if (presses == 1 && !asking && !aborted_) {
            line_.Message(stderr, Lines(AbortQuestion) + " [y/N] (Ctrl-C again aborts)");
            return true;
        }
        if (!asking)
            return false;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 0) <= 0)
            return true;
        char answer[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, answer, sizeof answer - 1);
        if (n > 0 && (answer[0] == 'y' || answer[0] == 'Y')) {
            aborted_ = true;
            zel_.AbortWrite();
        } else {
            line_.Message(stderr, "going on");
            interrupts.store(0);
        }
        return false;
    }

    void Show(std::chrono::steady_clock::time_point start,
              std::chrono::steady_clock::time_point& finalizeStart, std::int64_t totalBlocks) {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const std::int64_t elapsed = duration_cast<seconds>(now - start).count();
        const std::int64_t written = zel_.BytesWritten();
        const std::int64_t position = written / 2048;
        const double totalBytes = static_cast<double>(totalBlocks) * 2048;
        const std::string total = MegaBytes(totalBytes);
        std::string stage, size, remaining;
        if (position >= totalBlocks && totalBlocks > 0) {
            if (finalizeStart == steady_clock::time_point{})
                finalizeStart = now;
            stage = finalizeDisc_ ? "Finalizing disc" : "Finalizing track";
            size = "Bytes written: " + total + " / " + total + " MB";
            remaining = ClockTime(FinalizeSeconds - duration_cast<seconds>(now - finalizeStart).count());
        } else {
            stage = "Writing";
            size = "Bytes written: " + MegaBytes(static_cast<double>(written)) + " / " + total + " MB";
            remaining = position > 0 ? ClockTime(totalBlocks * elapsed / position + FinalizeSeconds - elapsed)
                                     : "--:--:--";
        }
        const double secs = duration<double>(now - start).count();
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f MB/s",
                      secs > 0 ? static_cast<double>(written) / 1048576.0 / secs : 0.0);
        // Away from a terminal a line is only worth printing when the write has moved on.
        const int percent = Percent(static_cast<double>(written), totalBytes);
        // A drive that answers busy is waited for; the wait shows while it lasts.
        const std::int32_t busyMs = zel_.BusyWaitMs();
        char busy[48] = "";
        if (busyMs > 0)
            std::snprintf(busy, sizeof busy, "  Drive busy: %.1f s", busyMs / 1000.0);
        const std::string key =
            stage + std::to_string(percent / 5) + (busyMs > 0 ? std::to_string(busyMs / 1000) : "");
        if (!line_.Terminal() && key == lastKey_)
            return;
        lastKey_ = key;
        line_.Status(stage + "  " + size + "  " + Bar(percent, 20) +
                     "  Buffer: " + std::to_string(zel_.BufferFill()) + "%  " + rate +
                     "  Elapsed time: " + ClockTime(elapsed) + "  Remaining time: " + remaining + busy);
    }

    using Clock = std::chrono::steady_clock;
    TZelBurner& zel_;
    const bool finalizeDisc_;
    TProgressLine line_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    bool eraseFailed_ = false;
    bool aborted_ = false;
    std::string error_;
    std::string lastKey_;
    Clock::time_point dataStart_{}, dataEnd_{}; // guarded by lock_
};

// After a burn that ended well: reads the disc back and compares it with what was written, with a
// progress line of its own. Ctrl-C or SIGTERM stops it. The exit status.
int VerifyDisc(TZelBurner& zel, TProgressLine& line) {
    if (zel.TestWrite) {
        std::printf("a test write leaves the disc as it was: nothing to verify\n");
        return 0;
    }
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::string result;
    zel.OnVerifyDone = [&](void*, const std::string& r) {
        std::lock_guard<std::mutex> g(lock);
        result = r;
        finished = true;
        changed.notify_all();
    };
    interrupts.store(0);
    const auto start = std::chrono::steady_clock::now();
    if (!zel.VerifyBurn()) {
        zel.OnVerifyDone = nullptr;
        std::fprintf(stderr, "the verification did not start: %s\n", zel.LastError.c_str());
        return 1;
    }
    const double total = static_cast<double>(zel.BytesToVerify());
    std::unique_lock<std::mutex> g(lock);
    for (int shown = -1; !changed.wait_for(g, std::chrono::milliseconds(TickMs), [&] { return finished; });) {
        if (interrupts.load() > 0 || terminated.load())
            zel.AbortVerify();
        const double done = static_cast<double>(zel.BytesVerified());
        // Away from a terminal a line is only worth printing when the verification has moved on.
        if (!line.Terminal() && Percent(done, total) / 5 == shown)
            continue;
        shown = Percent(done, total) / 5;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f MB/s", secs > 0 ? done / 1048576.0 / secs : 0.0);
        line.Status("Verifying  Bytes verified: " + MegaBytes(done) + " / " + MegaBytes(total) + " MB  " +
                    Bar(Percent(done, total), 20) + "  " + rate);
    }
    g.unlock();
    zel.WaitForVerify();
    zel.OnVerifyDone = nullptr;
    line.Finish();
    if (!result.empty()) {
        std::fprintf(stderr, "%s\n", result.c_str());
        return 1;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("verified: %s MB in %.2f s (%.1f MB/s)\n", MegaBytes(total).c_str(), secs,
                secs > 0 ? total / 1048576.0 / secs : 0.0);
    return 0;
}

void CatchSignals() {
    std::signal(SIGINT, [](int) { interrupts.fetch_add(1); });
    std::signal(SIGTERM, [](int) { terminated.store(true); });
}

// The settings the options dialog gives the data burner.
bool Configure(TZelBurner& zel, const std::string& speed, bool finalize, bool test) {
    zel.SetCacheSize(4194304);
    zel.PerformOPC = true;
    zel.FinalizeTrack = true;
    zel.FinalizeDisc = finalize;
    zel.TestWrite = test;
    zel.WritePostGap = false;
    if (speed != "max")
        zel.SetWriteSpeed(static_cast<std::uint16_t>(std::stoi(speed)));
    return true;
}

// The disc in the drive, checked before anything is written: false, after saying why, when the
// burn cannot go onto it.
bool CheckDisc(TZelBurner& zel, const BurnOptions& o, const std::string& command, TDiscState& state) {
    std::string problem = ReadDiscState(zel, state);
    if (problem.empty())
        problem = DataBurnProblem(state, o.erase, o.test);
    if (!problem.empty()) {
        std::fprintf(stderr, "vemor-cli %s: %s\n", command.c_str(), problem.c_str());
        return false;
    }
    if (!o.test && (state.Media == mtDVDR ||
                    ((state.Media == mtDVDRW || state.Media == mtDVDRWSequential) && !state.Overwritable)))
        std::printf("note: a %s is written in one go and closed by this burn: no session can be added to it "
                    "later\n",
                    MediaName(state.Media));
    return true;
}

// The drive for this burn alone: false, after saying why, when another program burns on it.
bool Claim(TZelBurner& zel, const std::string& command) {
    if (zel.ClaimDrive())
        return true;
    std::fprintf(stderr, "vemor-cli %s: %s\n", command.c_str(), zel.LastError.c_str());
    return false;
}

// The blocks a burn may use: on a disc written in place, from the session's start to the end of
// the disc; elsewhere what the drive reports free.
std::int64_t FreeBlocks(TZelBurner& zel, const TDiscState& state) {
    const std::int64_t free = zel.GetFreeBlocks();
    return state.Overwritable ? free - zel.StartAddress : free;
}

// Erases first when asked and the disc can be erased; a disc that cannot is written as it is.
bool EraseIfAsked(TZelBurner& zel, TWriteProgress& progress, bool erase) {
    if (!erase)
        return true;
    if (!zel.IsErasable()) {
        std::printf("the disc is not rewritable; writing without erasing\n");
        return true;
    }
    if (!progress.Erase())
        return false;
    // The erase leaves the drive at its slowest write speed; the burn asks for the chosen one.
    zel.SetWriteSpeed(zel.WriteSpeed());
    return true;
}

// The compilation of the paths, handed to the burner folder by folder.
bool AddPaths(TZelBurner& zel, const std::vector<std::string>& paths, const std::string& command) {
    TFolder root;
    TScanCallbacks quiet;
    for (const std::string& path : paths) {
        const auto rec = FindFile(path);
        if (std::error_code ec; !rec && std::filesystem::exists(path, ec)) {
            // A pipe or a device: the burner refuses it and lists it with the files it left out.
            zel.AddFile("\\", path, false);
            continue;
        }
        if (!rec) {
            std::fprintf(stderr, "vemor-cli %s: %s not found\n", command.c_str(), path.c_str());
            return false;
        }
        if (rec->IsDirectory)
            root.AddSourceDir(path, *rec, quiet);
        else
            root.AddSourceFile(path, *rec);
    }
    TransferToBurner(zel, "\\", root, quiet);
    for (const TSkippedFile& s : zel.SkippedFiles())
        std::fprintf(stderr, "skipped %s: %s\n", s.SourceFile.c_str(), SkipReasonText(s.Reason));
    if (zel.SkippedUnlisted() > 0)
        std::fprintf(stderr, "skipped %lld more entries, not listed\n",
                     static_cast<long long>(zel.SkippedUnlisted()));
    zel.NameJolietTree();
    for (const TRenamedEntry& r : zel.RenamedEntries())
        std::fprintf(stderr, "%s\n", RenamedText(r).c_str());
    if (zel.FileCount() == 0 && zel.DirectoryCount() == 0) {
        std::fprintf(stderr, "vemor-cli %s: nothing to write\n", command.c_str());
        return false;
    }
    return true;
}

// The image file looked at before the drive is touched: refused when it cannot be burned (a pipe
// or a device, which would block the burn, or an empty file); a file that is no ISO 9660 image may
// still be wanted and is burned after a warning. Its size in sectors, or -1 when refused.
std::int64_t CheckedImageSectors(const std::string& file) {
    const TImageFileCheck check = CheckImageFile(file);
    if (!check.Error.empty()) {
        std::fprintf(stderr, "vemor-cli burn-iso: %s\n", check.Error.c_str());
        return -1;
    }
    if (!check.Iso9660)
        std::fprintf(stderr,
                     "warning: %s is not an ISO 9660 image (no volume descriptor at sector 16); "
                     "it is burned as it is\n",
                     file.c_str());
    return (check.Size + 2047) / 2048;
}

int BurnIso(const BurnOptions& o) {
    CatchSignals();
    const std::string& file = o.paths.front();
    const std::int64_t total = CheckedImageSectors(file);
    if (total < 0)
        return 1;
    TZelBurner zel;
    if (!OpenDrive(zel, o.drive) || !Configure(zel, o.speed, o.finalize, o.test))
        return 1;
    zel.ClearImage(65535, 8191);
    TWriteProgress progress(zel, o.finalize);
    TDiscState state;
    if (!Claim(zel, "burn-iso") || !CheckDisc(zel, o, "burn-iso", state) ||
        !EraseIfAsked(zel, progress, o.erase))
        return 1;
    const std::int64_t free = FreeBlocks(zel, state);
    if (free < total) {
        std::fprintf(stderr, "%s\n", Lines(NotEnoughSpace).c_str());
        return 1;
    }
    progress.ShowSpeed();
    const int status = progress.Follow(zel.BurnISOFile(file) == 1, total);
    return status == 0 && o.verify ? VerifyDisc(zel, progress.Line()) : status;
}

CommandRegistration burn("burn", "burn files and folders as a data disc (ISO 9660 + Joliet)",
                         [](CLI::App& sub) -> CommandRunner {
                             auto o = std::make_shared<BurnOptions>();
                             AddDataBurnOptions(sub, *o);
                             sub.add_option("paths", o->paths, "files and folders to burn")->required();
                             return [o] {
                                 return BurnData(*o, "burn", [o](TZelBurner& zel) {
                                     return AddPaths(zel, o->paths, "burn");
                                 });
                             };
                         });

CommandRegistration
    burnIso("burn-iso", "burn an image file onto a blank disc, sector for sector",
            [](CLI::App& sub) -> CommandRunner {
                auto o = std::make_shared<BurnOptions>();
                AddDriveOptions(sub, *o);
                sub.add_option("file", o->paths, "the .iso image file")->required()->expected(1);
                return [o] { return BurnIso(*o); };
            });

} // namespace

void AddDriveOptions(CLI::App& sub, BurnOptions& o) {
    sub.add_option("--drive", o.drive,
                   "drive letter (V or V:) or a line of 'vemor-cli drives'; default: the first");
    sub.add_option("--speed", o.speed, "write speed in multiples of CD speed, or max")
        ->check([](const std::string& s) -> std::string {
            if (s == "max")
                return {};
            if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
                return "a number of at most 3 digits, or max";
            return {};
        });
    sub.add_flag(
        "--finalize", o.finalize,
        "close the disc: no further session (DVD-R and DVD-RW are always written in one go and closed)");
    sub.add_flag("--erase", o.erase, "erase a rewritable disc first");
    sub.add_flag("--test", o.test, "simulate the write (laser off; CD-R/RW and DVD-R/RW only)");
    sub.add_flag("--verify", o.verify,
                 "read the disc back after writing and compare it with what was written");
}

void AddBootOptions(CLI::App& sub, std::string& boot, bool& noEmulation, std::uint16_t& loadSize) {
    sub.add_option(
        "--boot", boot,
        "El Torito boot image: a floppy of 1.2, 1.44 or 2.88 MB, a hard disk with one partition, or "
        "with --boot-no-emulation a boot loader");
    sub.add_flag("--boot-no-emulation", noEmulation, "load the boot image as it is, emulating no disk");
    sub.add_option("--boot-load-size", loadSize,
                   "with --boot-no-emulation: 512-byte sectors the BIOS loads (default 4)")
        ->check(CLI::Range(1, 65535));
}

void AddDataBurnOptions(CLI::App& sub, BurnOptions& o) {
    AddDriveOptions(sub, o);
    sub.add_option("--label", o.label, "volume label");
    AddBootOptions(sub, o.boot, o.bootNoEmulation, o.bootLoadSize);
    sub.add_flag("--import", o.import, "carry the disc's last session over into the new one");
    sub.add_flag("--replace", o.replace,
                 "a file given again replaces the file of that name (with --import: the disc's file; the "
                 "earlier session keeps the old one)");
}

int BurnData(const BurnOptions& o, const std::string& command, const TFillImage& fill) {
    if (o.import && o.erase) {
        std::fprintf(stderr,
                     "vemor-cli %s: --import keeps the disc's files, --erase removes them: choose one\n",
                     command.c_str());
        return 1;
    }
    CatchSignals();
    TZelBurner zel;
    if (!OpenDrive(zel, o.drive) || !Configure(zel, o.speed, o.finalize, o.test))
        return 1;
    zel.IdVolume = o.label;
    zel.ReplaceFile = o.replace;
    zel.DateCreation = zel.DateModification = NowDateTime();
    if (!o.boot.empty()) {
        zel.BootEmulation = o.bootNoEmulation ? TBootEmulation::NoEmulation : TBootEmulation::Auto;
        zel.BootLoadSectors = o.bootLoadSize;
        const TBootEntry entry = ExamineBootImage(o.boot, zel.BootEmulation, zel.BootLoadSectors);
        if (!entry.Error.empty()) {
            std::fprintf(stderr, "vemor-cli %s: %s\n", command.c_str(), entry.Error.c_str());
            return 1;
        }
        zel.Bootable = true;
        zel.BootImage = o.boot;
    }
    TWriteProgress progress(zel, o.finalize);
    zel.ClearImage(65535, 8191);
    TDiscState state;
    if (!Claim(zel, command) || !CheckDisc(zel, o, command, state))
        return 1;
    // The last session's files stay visible in the new session's directories.
    if (o.import && !zel.ImportSession(255, nullptr))
        std::printf("no earlier session to import\n");
    if (!o.import && !o.erase && state.Overwritable && state.Status != 0)
        std::printf("note: the %s's files are replaced by this burn (--import keeps them)\n",
                    MediaName(state.Media));
    if (!fill(zel))
        return 1;
    if (!EraseIfAsked(zel, progress, o.erase))
        return 1;
    progress.Line().Status("Preparing");
    zel.PrepareImage(false);
    progress.Line().Status("Writing");
    progress.Line().Finish();
    const std::int64_t total = zel.TrackSectors();
    if (FreeBlocks(zel, state) < total) {
        std::fprintf(stderr, "%s\n", Lines(NotEnoughSpace).c_str());
        return 1;
    }
    progress.ShowSpeed();
    const int status = progress.Follow(zel.BurnImage(TWriteTarget::Drive), total);
    return status == 0 && o.verify ? VerifyDisc(zel, progress.Line()) : status;
}

} // namespace vemor::cli
