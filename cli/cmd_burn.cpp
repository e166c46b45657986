// burn and burn-iso: a data disc of files and folders, or an image file sector for sector, with
// the stages and figures of the write window as text. Ctrl-C asks whether to abort.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Burn.h"
#include "Command.h"
#include "Drive.h"
#include "Progress.h"
#include "app/FileSearch.h"
#include "app/Folder.h"
#include "app/Transfer.h"
#include "drive/ASPI.h"
#include "drive/Media.h"
#include "isowriter/CDBC.h"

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
    TWriteProgress(TZelBurner& zel, bool finalizeDisc) : zel_(zel), finalizeDisc_(finalizeDisc), line_(stdout) {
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
            std::fprintf(stderr, "erase failed%s%s\n", zel_.LastError.empty() ? "" : ": ", zel_.LastError.c_str());
            return false;
        }
        for (int shown = -1; zel_.Erasing(); std::this_thread::sleep_for(std::chrono::milliseconds(TickMs))) {
            const int progress = zel_.EraseProgress();
            if (progress != shown || line_.Terminal())
                line_.Status("Erasing  " + Bar(progress, 30) + " " + std::to_string(progress) + "%");
            shown = progress;
        }
        zel_.WaitForEraseEnd();
        line_.Finish();
        std::lock_guard<std::mutex> g(lock_);
        if (eraseFailed_)
            std::fprintf(stderr, "erase failed%s%s\n", zel_.LastError.empty() ? "" : ": ", zel_.LastError.c_str());
        return !eraseFailed_;
    }

    void ShowSpeed() {
        const unsigned speed = zel_.CurrentWriteSpeedX();
        line_.Message(stdout, "Writing speed: x" + std::to_string(speed) + " (" + std::to_string(speed * 150) + " KB/s)");
    }

    // Runs a started burn to its OnWriteDone; the exit status.
    int Follow(bool started, std::int64_t totalBlocks) {
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point finalizeStart{};
        bool asking = false;
        std::unique_lock<std::mutex> g(lock_);
        while (started && !changed_.wait_for(g, std::chrono::milliseconds(TickMs), [this] { return done_; })) {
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
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!done) {
            std::fprintf(stderr, "the burn did not start\n");
            return 1;
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s%s\n", DoneWithError, error.c_str());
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

    void Show(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point& finalizeStart,
              std::int64_t totalBlocks) {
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
            remaining = position > 0 ? ClockTime(totalBlocks * elapsed / position + FinalizeSeconds - elapsed) : "--:--:--";
        }
        const double secs = duration<double>(now - start).count();
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f MB/s", secs > 0 ? static_cast<double>(written) / 1048576.0 / secs : 0.0);
        // Away from a terminal a line is only worth printing when the write has moved on.
        const int percent = Percent(static_cast<double>(written), totalBytes);
        // A drive that answers busy is waited for; the wait shows while it lasts.
        const std::int32_t busyMs = zel_.BusyWaitMs();
        char busy[48] = "";
        if (busyMs > 0)
            std::snprintf(busy, sizeof busy, "  Drive busy: %.1f s", busyMs / 1000.0);
        const std::string key = stage + std::to_string(percent / 5) + (busyMs > 0 ? std::to_string(busyMs / 1000) : "");
        if (!line_.Terminal() && key == lastKey_)
            return;
        lastKey_ = key;
        line_.Status(stage + "  " + size + "  " + Bar(percent, 20) + "  Buffer: " + std::to_string(zel_.BufferFill()) +
                     "%  " + rate + "  Elapsed time: " + ClockTime(elapsed) + "  Remaining time: " + remaining + busy);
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
    if (zel.FileCount() == 0 && zel.DirectoryCount() == 0) {
        std::fprintf(stderr, "vemor-cli %s: nothing to write\n", command.c_str());
        return false;
    }
    return true;
}

int BurnIso(const BurnOptions& o) {
    CatchSignals();
    TZelBurner zel;
    if (!OpenDrive(zel, o.drive) || !Configure(zel, o.speed, o.finalize, o.test))
        return 1;
    zel.ClearImage(65535, 8191);
    TWriteProgress progress(zel, o.finalize);
    if (!EraseIfAsked(zel, progress, o.erase))
        return 1;
    const std::string& file = o.paths.front();
    const auto rec = FindFile(file);
    const std::int64_t total = rec && !rec->IsDirectory ? static_cast<std::int64_t>(rec->Size / 2048) : -1;
    if (static_cast<std::int64_t>(zel.GetFreeBlocks()) < total) {
        std::fprintf(stderr, "%s\n", Lines(NotEnoughSpace).c_str());
        return 1;
    }
    progress.ShowSpeed();
    return progress.Follow(zel.BurnISOFile(file) == 1, total);
}

CommandRegistration burn("burn", "burn files and folders as a data disc (ISO 9660 + Joliet)",
                         [](CLI::App& sub) -> CommandRunner {
                             auto o = std::make_shared<BurnOptions>();
                             AddDataBurnOptions(sub, *o);
                             sub.add_option("paths", o->paths, "files and folders to burn")->required();
                             return [o] {
                                 return BurnData(*o, "burn",
                                                 [o](TZelBurner& zel) { return AddPaths(zel, o->paths, "burn"); });
                             };
                         });

CommandRegistration burnIso("burn-iso", "burn an image file onto a blank disc, sector for sector",
                            [](CLI::App& sub) -> CommandRunner {
                                auto o = std::make_shared<BurnOptions>();
                                AddDriveOptions(sub, *o);
                                sub.add_option("file", o->paths, "the .iso image file")->required()->expected(1);
                                return [o] { return BurnIso(*o); };
                            });

} // namespace

void AddDriveOptions(CLI::App& sub, BurnOptions& o) {
    sub.add_option("--drive", o.drive, "drive letter (V or V:) or a line of 'vemor-cli drives'; default: the first");
    sub.add_option("--speed", o.speed, "write speed in multiples of CD speed, or max")
        ->check([](const std::string& s) -> std::string {
            if (s == "max")
                return {};
            if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
                return "a number of at most 3 digits, or max";
            return {};
        });
    sub.add_flag("--finalize", o.finalize, "close the disc: no further session");
    sub.add_flag("--erase", o.erase, "erase a rewritable disc first");
    sub.add_flag("--test", o.test, "simulate the write (laser off)");
}

void AddDataBurnOptions(CLI::App& sub, BurnOptions& o) {
    AddDriveOptions(sub, o);
    sub.add_option("--label", o.label, "volume label");
    sub.add_option("--boot", o.boot, "El Torito boot image (floppy or hard-disk image)");
    sub.add_flag("--import", o.import, "carry the disc's last session over into the new one");
}

int BurnData(const BurnOptions& o, const std::string& command, const TFillImage& fill) {
    if (o.import && o.erase) {
        std::fprintf(stderr, "vemor-cli %s: --import keeps the disc's files, --erase removes them: choose one\n", command.c_str());
        return 1;
    }
    CatchSignals();
    TZelBurner zel;
    if (!OpenDrive(zel, o.drive) || !Configure(zel, o.speed, o.finalize, o.test))
        return 1;
    zel.IdVolume = o.label;
    zel.DateCreation = zel.DateModification = NowDateTime();
    if (!o.boot.empty()) {
        const auto rec = FindFile(o.boot);
        if (!rec || rec->IsDirectory) {
            std::fprintf(stderr, "vemor-cli %s: boot image %s not found\n", command.c_str(), o.boot.c_str());
            return 1;
        }
        zel.Bootable = true;
        zel.BootImage = o.boot;
    }
    TWriteProgress progress(zel, o.finalize);
    zel.ClearImage(65535, 8191);
    // The last session's files stay visible in the new session's directories.
    if (o.import && !zel.ImportSession(255, nullptr))
        std::printf("no earlier session to import\n");
    if (!fill(zel))
        return 1;
    if (!EraseIfAsked(zel, progress, o.erase))
        return 1;
    progress.Line().Status("Preparing");
    zel.PrepareImage(false);
    progress.Line().Status("Writing");
    progress.Line().Finish();
    const std::int64_t total = zel.TrackSectors();
    if (zel.GetFreeBlocks() < total) {
        std::fprintf(stderr, "%s\n", Lines(NotEnoughSpace).c_str());
        return 1;
    }
    progress.ShowSpeed();
    return progress.Follow(zel.BurnImage(TWriteTarget::Drive), total);
}

} // namespace vemor::cli
