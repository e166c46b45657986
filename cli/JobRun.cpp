#include "JobRun.h"

#include "Drive.h"
#include "Progress.h"
#include "audio/CueBurner.h"
#include "isowriter/CDBC.h"
#include "job/BurnTexts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace vemor::cli {
namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> terminated{false};

// How long finalizing takes, for the remaining time, until a burn has measured it.
constexpr std::int64_t FinalizeSeconds = 40;
constexpr auto Tick = std::chrono::milliseconds(450);

using Clock = std::chrono::steady_clock;

double Rate(double bytes, double seconds) {
    return seconds > 0 ? bytes / 1048576.0 / seconds : 0.0;
}

std::int64_t WholeSeconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// The job's events on the terminal; the end is handed to the waiting main thread.
class TTerminalEvents : public TBurnJobEvents {
public:
    // `asked`: the write speed asked for, in multiples of CD speed (0: the fastest).
    TTerminalEvents(TProgressLine& line, unsigned asked) : line_(line), asked_(asked) {}

    void SetJob(TBurnJob* job) { job_ = job; }

    void OnStage(TBurnStage stage) override {
        if (stage == TBurnStage::Erasing || stage == TBurnStage::LayingOut || stage == TBurnStage::Verifying)
            line_.Status(StageText(stage));
        if (stage == TBurnStage::Writing && job_) {
            const unsigned speed = job_->Counters().WriteSpeedX;
            line_.Message(stdout, "Writing speed: x" + std::to_string(speed) + " (" +
                                      std::to_string(speed * 150) + " KB/s)");
            // The disc decides which of the drive's speeds the one asked for becomes.
            if (asked_ != 0 && speed != 0 && speed != asked_)
                line_.Message(stderr, "note: x" + std::to_string(asked_) +
                                          " was asked for; the drive writes this disc at x" +
                                          std::to_string(speed));
        }
    }
    // A line per file and per tenth of it: what was decoded stays on record in a log.
    void OnPreparing(const std::string& file, int index, int count, int percent) override {
        const std::string counted =
            count > 0 ? std::to_string(index) + "/" + std::to_string(count) + " " : "";
        const std::string key = counted + file + std::to_string(percent / 10);
        if (key == preparing_)
            return;
        preparing_ = key;
        line_.Status("preparing " + counted + file + " " + std::to_string(percent) + "%");
    }
    void OnMessage(const std::string& text, bool warning) override {
        line_.Message(warning ? stderr : stdout, Lines(text));
    }
    void OnDebug(const std::string& text, std::uint8_t type) override {
        line_.Message(type == 1 ? stdout : stderr, text);
    }
    void OnFinished(const TBurnResult& result) override {
        std::lock_guard<std::mutex> g(lock_);
        result_ = result;
        finished_ = true;
        changed_.notify_all();
    }

    // Waits for the end for at most one tick; true once the job has finished.
    bool WaitTick() {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, Tick, [this] { return finished_; });
    }
    TBurnResult Result() {
        std::lock_guard<std::mutex> g(lock_);
        return result_;
    }

private:
    TProgressLine& line_;
    unsigned asked_;
    TBurnJob* job_ = nullptr;
    std::string preparing_; // the last preparation step shown
    std::mutex lock_;
    std::condition_variable changed_;
    bool finished_ = false;
    TBurnResult result_;
};

// The job followed on the terminal: a status line per tick, the abort question on Ctrl-C.
class TJobFollower {
public:
    TJobFollower(TBurnJob& job, TProgressLine& line) : job_(job), line_(line) {}

    void Tick() {
        const TBurnCounters c = job_.Counters();
        AnswerInterrupts(c.Stage);
        switch (c.Stage) {
        case TBurnStage::Erasing:
            return ShowLine("Erasing  " + Bar(c.ErasePercent, 30) + " " + std::to_string(c.ErasePercent) +
                                "%",
                            "e" + std::to_string(c.ErasePercent));
        case TBurnStage::Writing:
        case TBurnStage::Finalizing:
            return ShowWrite(c);
        case TBurnStage::Verifying:
            return ShowVerify(c);
        default:
            return;
        }
    }

private:
    // Ctrl-C asks first when someone can answer and a write may be spoilt by it; a second Ctrl-C,
    // SIGTERM or a script without a terminal aborts. Before the write nothing is lost: it stops.
    void AnswerInterrupts(TBurnStage stage) {
        const int presses = interrupts.load();
        // The drive erases on by itself whatever the program does: there is nothing to ask, the
        // job only stops waiting, and its end says what the disc is left as.
        const bool writing = stage == TBurnStage::Writing || stage == TBurnStage::Finalizing;
        if (terminated.load() || presses > 1 || (presses == 1 && (!writing || !::isatty(STDIN_FILENO)))) {
            if (stage == TBurnStage::Erasing && !aborted_)
                line_.Message(stderr, EraseCannotStop);
            // The job is told first: whoever reads "aborting" finds the write already stopping.
            job_.Cancel();
            if (!aborted_)
                line_.Message(stderr, "aborting");
            aborted_ = true;
            return;
        }
        if (presses == 1 && !asking_ && !aborted_) {
            asking_ = true;
            line_.Message(stderr, Lines(AbortQuestionText) + " [y/N] (Ctrl-C again aborts)");
            return;
        }
        if (!asking_)
            return;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 0) <= 0)
            return;
        char answer[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, answer, sizeof answer - 1);
        asking_ = false;
        if (n > 0 && (answer[0] == 'y' || answer[0] == 'Y')) {
            aborted_ = true;
            job_.Cancel();
        } else {
            line_.Message(stderr, "going on");
            interrupts.store(0);
        }
    }

    // Away from a terminal a line is only worth printing when it says something new.
    void ShowLine(const std::string& text, const std::string& key) {
        if (!line_.Terminal() && key == lastKey_)
            return;
        lastKey_ = key;
        line_.Status(text);
    }

    void ShowWrite(const TBurnCounters& c) {
        const auto now = Clock::now();
        const std::int64_t elapsed = WholeSeconds(c.WriteStarted, now);
        const double totalBytes = static_cast<double>(c.TotalBytes);
        const std::string total = MegaBytes(totalBytes);
        const std::int64_t position = c.BytesWritten / 2048, totalBlocks = c.TotalBytes / 2048;
        std::string size, remaining;
        if (c.Stage == TBurnStage::Finalizing) {
            size = "Bytes written: " + total + " / " + total + " MB";
            remaining = ClockTime(FinalizeSeconds - WholeSeconds(c.FinalizeStarted, now));
        } else {
            size = "Bytes written: " + MegaBytes(static_cast<double>(c.BytesWritten)) + " / " + total + " MB";
            remaining = position > 0 ? ClockTime(totalBlocks * elapsed / position + FinalizeSeconds - elapsed)
                                     : "--:--:--";
        }
        const std::string stage = c.Stage == TBurnStage::Finalizing
                                      ? (c.FinalizeDisc ? "Finalizing disc" : "Finalizing track")
                                      : "Writing";
        const double secs = std::chrono::duration<double>(now - c.WriteStarted).count();
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f MB/s", Rate(static_cast<double>(c.BytesWritten), secs));
        const int percent = Percent(static_cast<double>(c.BytesWritten), totalBytes);
        // A drive that answers busy is waited for; the wait shows while it lasts.
        char busy[48] = "";
        if (c.BusyWaitMs > 0)
            std::snprintf(busy, sizeof busy, "  Drive busy: %.1f s", c.BusyWaitMs / 1000.0);
        ShowLine(stage + "  " + size + "  " + Bar(percent, 20) + "  Buffer: " + std::to_string(c.BufferFill) +
                     "%  " + rate + "  Elapsed time: " + ClockTime(elapsed) +
                     "  Remaining time: " + remaining + busy,
                 stage + std::to_string(percent / 5) +
                     (c.BusyWaitMs > 0 ? std::to_string(c.BusyWaitMs / 1000) : ""));
    }

    void ShowVerify(const TBurnCounters& c) {
        const double done = static_cast<double>(c.BytesVerified),
                     total = static_cast<double>(c.BytesToVerify);
        const double secs = std::chrono::duration<double>(Clock::now() - c.VerifyStarted).count();
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f MB/s", Rate(done, secs));
        ShowLine("Verifying  Bytes verified: " + MegaBytes(done) + " / " + MegaBytes(total) + " MB  " +
                     Bar(Percent(done, total), 20) + "  " + rate,
                 "v" + std::to_string(Percent(done, total) / 5));
    }

    TBurnJob& job_;
    TProgressLine& line_;
    std::string lastKey_;
    bool asking_ = false;
    bool aborted_ = false;
};

void PrintWrite(const TBurnResult& r, TBurnKind kind) {
    const double bytes = static_cast<double>(r.BytesWritten);
    if (kind == TBurnKind::Audio)
        std::printf("done: %d tracks, %.2f MB\n", r.Tracks, bytes / 1048576.0);
    else
        std::printf("done: %s MB written in %.1f s (%.1f MB/s)\n", MegaBytes(bytes).c_str(), r.WriteSeconds,
                    Rate(bytes, r.WriteSeconds));
    // The data phase alone, without the drive's set-up and finishing waits.
    if (r.DataSeconds > 0)
        std::printf("data written in %.2f s (%.1f MB/s)\n", r.DataSeconds, Rate(bytes, r.DataSeconds));
    std::fflush(stdout);
}

void PrintEnd(const TBurnResult& r, TBurnKind kind) {
    // A verification that failed comes after a write that went well.
    if (r.Outcome == TBurnOutcome::Succeeded || r.Stage == TBurnStage::Verifying)
        PrintWrite(r, kind);
    if (r.Outcome != TBurnOutcome::Succeeded) {
        std::fprintf(stderr, "%s\n", Lines(r.Text).c_str());
        for (const TChangedFile& c : r.ChangedFiles)
            std::fprintf(stderr,
                         "changed during the burn %s: %lld bytes laid out, %lld read (the disc holds %s)\n",
                         c.SourceFile.c_str(), static_cast<long long>(c.RecordedSize),
                         static_cast<long long>(c.ActualSize),
                         c.ActualSize < c.RecordedSize ? "zeros after its end" : "the file cut short");
        if (!r.DiscChanged)
            std::fprintf(stderr, "nothing was written\n");
        return;
    }
    if (r.Verified) {
        const double verified = static_cast<double>(r.BytesVerified);
        std::printf("verified: %s MB in %.2f s (%.1f MB/s)\n", MegaBytes(verified).c_str(), r.VerifySeconds,
                    Rate(verified, r.VerifySeconds));
    }
}

} // namespace

std::string Lines(std::string text) {
    for (char& c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

void CatchSignals() {
    std::signal(SIGINT, [](int) { interrupts.fetch_add(1); });
    std::signal(SIGTERM, [](int) { terminated.store(true); });
}

int RunBurnJob(TZelBurner& zel, TCueBurner& cue, TBurnJobSettings settings) {
    const TBurnKind kind = settings.Kind;
    TProgressLine line(stdout);
    const std::uint16_t asked = kind == TBurnKind::Audio ? cue.WriteSpeed() : zel.WriteSpeed();
    TTerminalEvents events(line, asked == 0xFFFF ? 0 : asked);
    TBurnJob job(zel, cue, std::move(settings), events);
    events.SetJob(&job);
    TJobFollower follower(job, line);
    interrupts.store(0);
    job.Start();
    while (!events.WaitTick())
        follower.Tick();
    job.Wait();
    line.Finish();
    const TBurnResult result = events.Result();
    PrintEnd(result, kind);
    if (result.Outcome != TBurnOutcome::Succeeded)
        return 1;
    return WrittenStatus(result.LeftOut, "the disc");
}

int WrittenStatus(const TLeftOutSummary& leftOut, const std::string& what) {
    if (leftOut.Empty())
        return 0;
    const auto entries = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); };
    const std::int64_t skipped = leftOut.Skipped + leftOut.Unlisted;
    std::string text = what + " was written";
    if (skipped > 0)
        text += " without " + entries(skipped);
    if (leftOut.Renamed > 0)
        text += std::string(skipped > 0 ? " and" : "") + " with " + entries(leftOut.Renamed) + " renamed";
    if (leftOut.Changed > 0)
        text += std::string(skipped + leftOut.Renamed > 0 ? " and" : "") + " with " +
                entries(leftOut.Changed) + " of the earlier session changed";
    if (leftOut.Deep > 0)
        text += std::string(skipped + leftOut.Renamed + leftOut.Changed > 0 ? " and" : "") + " with " +
                std::to_string(leftOut.Deep) + (leftOut.Deep == 1 ? " branch" : " branches") +
                " of folders too deep";
    if (leftOut.LongJoliet > 0)
        text += std::string(skipped + leftOut.Renamed + leftOut.Deep > 0 ? " and" : "") + " with " +
                entries(leftOut.LongJoliet) + " whose Joliet path is too long";
    std::fprintf(stderr, "%s (listed above)\n", text.c_str());
    return ExitLeftOut;
}

} // namespace vemor::cli
