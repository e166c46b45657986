/*
 * Writes a burner's image to a file from the command line. It lays out the image, starts the
 * burner's file write and waits for the completion callback. While it waits, it checks for Ctrl-C
 * and redraws a progress bar every 250 ms on a terminal. The callback runs on the writer thread
 * and hands its error to the main thread under a mutex; WaitForBurn ends the write before that
 * error is read. A failed file is deleted, source files that changed during the write fail the
 * command, and otherwise the left-out summary gives the exit status.
 */
#include "ImageFile.h"

#include "JobRun.h"
#include "isowriter/CDBC.h"
#include "model/Transfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace vemor::cli {
namespace {

// Set only by the SIGINT handler and read by the wait loop, so it is atomic; it is cleared before
// each write.
std::atomic<bool> interrupted{false};

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Duration(double seconds) {
    // Rounds to the nearest second: 89.6 s becomes 90, shown as "1:30".
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

void ShowProgress(const TZelBurner& burner, std::int64_t total, Clock::time_point start) {
    const double secs = SecondsSince(start);
    const auto written = static_cast<double>(burner.BytesWritten());
    const double rate = secs > 0 ? written / secs : 0;
    const int percent = total > 0 ? static_cast<int>(written * 100 / static_cast<double>(total)) : 0;
    // 300 MB written of 600 MB gives percent 50, so 15 '#' cells and 15 '-' cells.
    const int bar = percent * 30 / 100;
    std::printf("\r[%s%s] %3d%%  %6.1f MB/s  ETA %s ",
                std::string(static_cast<std::size_t>(bar), '#').c_str(),
                std::string(static_cast<std::size_t>(30 - bar), '-').c_str(), percent, rate / 1e6,
                rate > 0 ? Duration((static_cast<double>(total) - written) / rate).c_str() : "--:--");
    std::fflush(stdout);
}

} // namespace

int WriteImageFile(TZelBurner& burner, const std::string& output, const std::string& command) {
    auto fail = [&](const std::string& text) {
        std::fprintf(stderr, "vemor-cli %s: %s\n", command.c_str(), text.c_str());
        return 1;
    };
    const bool terminal = isatty(STDOUT_FILENO);
    burner.ISOFileName = output;
    burner.WritePostGap = false;

    const auto layoutStart = Clock::now();
    burner.PrepareImage(true);
    std::printf("laid out the image (%.2f s)\n", SecondsSince(layoutStart));
    // Sectors of 2048 bytes. The count is widened before the multiply, because 1,000,000 sectors
    // give 2,048,000,000 bytes, more than a 32-bit int holds.
    const std::int64_t total = std::int64_t{burner.TrackSectors()} * 2048;
    std::printf("writing %s (%.1f MB)\n", output.c_str(), static_cast<double>(total) / 1e6);
    std::fflush(stdout);

    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    std::string error;
    // Runs on the writer thread. done is set under the lock, so the main thread's wait predicate
    // sees it.
    burner.OnWriteDone = [&](void*, const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        error = e;
        done = true;
        doneSignal.notify_all();
    };
    interrupted.store(false);
    // The handler only sets the flag; the abort itself is requested from the wait loop. The
    // previous handler is put back after the write.
    auto previous = std::signal(SIGINT, [](int) { interrupted.store(true); });
    const auto start = Clock::now();
    if (burner.BurnImage(TWriteTarget::File)) {
        std::unique_lock<std::mutex> g(lock);
        // wait_for returns false on each 250 ms timeout, so every round checks for Ctrl-C and
        // redraws the bar. AbortWrite is called again each round until the callback reports the
        // end.
        while (!doneSignal.wait_for(g, std::chrono::milliseconds(250), [&] { return done; })) {
            if (interrupted.load())
                burner.AbortWrite();
            if (terminal)
                ShowProgress(burner, total, start);
        }
    }
    burner.WaitForBurn();
    std::signal(SIGINT, previous);
    // The writer thread has ended: `error` is settled.
    if (terminal) {
        // On success the bar is drawn once more with the final byte count.
        if (error.empty())
            ShowProgress(burner, total, start);
        std::printf("\n");
    }
    std::error_code ec;
    if (!error.empty()) {
        // ec keeps a failed removal from throwing, so the write error stays what is reported.
        std::filesystem::remove(output, ec);
        return fail(error);
    }
    const auto changed = burner.ChangedFiles();
    for (const TChangedFile& c : changed)
        std::fprintf(stderr, "changed while writing %s: %lld bytes recorded, %lld now (%s)\n",
                     c.SourceFile.c_str(), static_cast<long long>(c.RecordedSize),
                     static_cast<long long>(c.ActualSize),
                     c.ActualSize < c.RecordedSize ? "padded with zeros" : "cut");
    std::printf("done: %s, %lld bytes in %.1f s\n", output.c_str(),
                static_cast<long long>(burner.BytesWritten()), SecondsSince(start));
    if (!changed.empty())
        return fail(std::to_string(changed.size()) + " source file(s) changed while the image was written");
    return WrittenStatus(LeftOutSummary(burner), "the image");
}

} // namespace vemor::cli
