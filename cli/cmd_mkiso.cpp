// vemor-cli mkiso: writes an ISO 9660 + Joliet image file of files and folders through the data
// burner's pipeline, the way the application would burn them: the paths become a compilation,
// the compilation is handed to the burner, and the burner writes the image in file mode.

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "Command.h"
#include "app/FileSearch.h"
#include "app/Folder.h"
#include "app/Transfer.h"
#include "drive/DateTime.h"
#include "isowriter/CDBC.h"

namespace vemor::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<bool> interrupted{false};

double SecondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

struct Options {
    std::string output, label, boot;
    bool noJoliet = false;
    std::vector<std::string> paths;
};

int Fail(const std::string& text) {
    std::fprintf(stderr, "vemor-cli mkiso: %s\n", text.c_str());
    return 1;
}

// An image file that already exists inside one of the folders would be read while it is being
// overwritten; it is taken out of the compilation.
void LeaveOut(TFolder& folder, const fs::path& output) {
    for (std::size_t i = 0; i < folder.Items.size();) {
        TFileRec& item = *folder.Items[i];
        std::error_code ec;
        if (item.Folder) {
            LeaveOut(*item.Folder, output);
        } else if (item.Name == output.filename().string() && fs::equivalent(item.SourcePath, output, ec)) {
            folder.Items.erase(folder.Items.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

// The compilation of the paths, as the application's add makes it: a folder with everything
// below it, a file on its own, all at the top of the disc.
bool Compile(TFolder& root, const Options& o) {
    TScanCallbacks quiet;
    for (const std::string& path : o.paths) {
        const auto rec = FindFile(path);
        if (!rec) {
            Fail(path + " not found");
            return false;
        }
        if (rec->IsDirectory)
            root.AddSourceDir(path, *rec, quiet);
        else if (!root.AddSourceFile(path, *rec))
            std::fprintf(stderr, "skipped %s: a file of that name is already there\n", path.c_str());
    }
    std::error_code ec;
    if (fs::exists(o.output, ec))
        LeaveOut(root, o.output);
    return true;
}

void ShowProgress(const TZelBurner& zel, std::int64_t total, Clock::time_point start) {
    const double secs = SecondsSince(start);
    const auto written = static_cast<double>(zel.BytesWritten());
    const double rate = secs > 0 ? written / secs : 0;
    const int percent = total > 0 ? static_cast<int>(written * 100 / static_cast<double>(total)) : 0;
    const int bar = percent * 30 / 100;
    std::printf("\r[%s%s] %3d%%  %6.1f MB/s  ETA %s ", std::string(static_cast<std::size_t>(bar), '#').c_str(),
                std::string(static_cast<std::size_t>(30 - bar), '-').c_str(), percent, rate / 1e6,
                rate > 0 ? Duration((static_cast<double>(total) - written) / rate).c_str() : "--:--");
    std::fflush(stdout);
}

// Runs the burn in file mode and waits for its end; the error text, empty on success.
std::string Write(TZelBurner& zel, std::int64_t total) {
    const bool terminal = isatty(STDOUT_FILENO);
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    std::string error;
    zel.OnWriteDone = [&](void*, const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        error = e;
        done = true;
        doneSignal.notify_all();
    };
    interrupted.store(false);
    auto previous = std::signal(SIGINT, [](int) { interrupted.store(true); });
    const auto start = Clock::now();
    if (zel.BurnImage(TWriteTarget::File)) {
        std::unique_lock<std::mutex> g(lock);
        while (!doneSignal.wait_for(g, std::chrono::milliseconds(250), [&] { return done; })) {
            if (interrupted.load())
                zel.AbortWrite();
            if (terminal)
                ShowProgress(zel, total, start);
        }
    }
    zel.WaitForBurn();
    std::signal(SIGINT, previous);
    if (terminal) {
        if (error.empty())
            ShowProgress(zel, total, start);
        std::printf("\n");
    }
    std::lock_guard<std::mutex> g(lock);
    return error;
}

int MakeIso(const Options& o) {
    TZelBurner zel;
    zel.ClearImage(65535, 8191);
    zel.IdVolume = o.label;
    zel.JolietFileSystem = !o.noJoliet;
    zel.WritePostGap = false;
    zel.ISOFileName = o.output;
    // A disc dated 1899 is no use to anyone: the image carries the moment it was made.
    zel.DateCreation = zel.DateModification = NowDateTime();
    if (!o.boot.empty()) {
        const auto rec = FindFile(o.boot);
        if (!rec || rec->IsDirectory)
            return Fail("boot image " + o.boot + " not found");
        zel.Bootable = true;
        zel.BootImage = o.boot;
    }

    const auto scanStart = Clock::now();
    TFolder root;
    if (!Compile(root, o))
        return 1;
    const double scanSeconds = SecondsSince(scanStart);
    const auto transferStart = Clock::now();
    TScanCallbacks quiet;
    TransferToBurner(zel, "\\", root, quiet);
    const double transferSeconds = SecondsSince(transferStart);
    // The compilation has served its purpose; its memory goes back to the system before the
    // header and the read-ahead need theirs.
    root.Clear();
    ::malloc_trim(0);
    // What the burner refused is listed before anything is written, as the application shows it.
    for (const TSkippedFile& s : zel.SkippedFiles())
        std::fprintf(stderr, "skipped %s: %s\n", s.SourceFile.c_str(), SkipReasonText(s.Reason));
    if (zel.FileCount() == 0 && zel.DirectoryCount() == 0)
        return Fail("nothing to write");
    std::printf("added %d files in %d folders (scan %.2f s, image tree %.2f s)\n", zel.FileCount() - zel.DirectoryCount(),
                zel.DirectoryCount(), scanSeconds, transferSeconds);
    std::fflush(stdout);

    const auto layoutStart = Clock::now();
    zel.PrepareImage(true);
    std::printf("laid out the image (%.2f s)\n", SecondsSince(layoutStart));
    const std::int64_t total = std::int64_t{zel.TrackSectors()} * 2048;
    std::printf("writing %s (%.1f MB)\n", o.output.c_str(), static_cast<double>(total) / 1e6);
    std::fflush(stdout);

    const auto start = Clock::now();
    const std::string error = Write(zel, total);
    std::error_code ec;
    if (!error.empty()) {
        fs::remove(o.output, ec);
        return Fail(error);
    }
    const auto changed = zel.ChangedFiles();
    for (const TChangedFile& c : changed)
        std::fprintf(stderr, "changed while writing %s: %lld bytes recorded, %lld now (%s)\n", c.SourceFile.c_str(),
                     static_cast<long long>(c.RecordedSize), static_cast<long long>(c.ActualSize),
                     c.ActualSize < c.RecordedSize ? "padded with zeros" : "cut");
    std::printf("done: %s, %lld bytes in %.1f s\n", o.output.c_str(), static_cast<long long>(zel.BytesWritten()),
                SecondsSince(start));
    if (!changed.empty())
        return Fail(std::to_string(changed.size()) + " source file(s) changed while the image was written");
    return 0;
}

CommandRegistration mkiso("mkiso", "write an ISO 9660 + Joliet image file of files and folders",
                          [](CLI::App& sub) -> CommandRunner {
                              auto o = std::make_shared<Options>();
                              sub.add_option("-o,--output", o->output, "image file to write")->required();
                              sub.add_option("--label", o->label, "volume label");
                              sub.add_option("--boot", o->boot, "El Torito boot image (floppy or hard-disk image)");
                              sub.add_flag("--no-joliet", o->noJoliet, "primary ISO 9660 tree only");
                              sub.add_option("paths", o->paths, "files and folders to put into the image")->required();
                              return [o] { return MakeIso(*o); };
                          });

} // namespace
} // namespace vemor::cli
