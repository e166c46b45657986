// vemor-cli mkiso: writes an ISO 9660 + Joliet image file of files and folders through the data
// burner's pipeline, the way the application would burn them.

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
#include "drive/DateTime.h"
#include "isowriter/CDBC.h"

namespace vemor::cli {
namespace {

std::atomic<bool> interrupted{false};

// FIXME: switch to the compilation model's TransferToBurner once it exists. Until then a folder
// goes in the way the application adds one: a directory of the image, its folders first, then
// its files, each in name order.
void AddFolder(TZelBurner& zel, const std::string& imageParent, const std::string& source,
               const std::filesystem::path& skip) {
    const std::string name = LastComponent(source);
    TDEntry* dir = imageParent == "\\" ? zel.ForceDirectory("\\" + name) : zel.CreateDirectory(imageParent, name);
    const std::string imagePath = dir ? dir->Path : imageParent + "\\" + name;
    std::vector<std::string> folders, files;
    ListDirectory(source, [&](const TFileInfo& rec, const std::string& path) {
        (rec.IsDirectory ? folders : files).push_back(path);
        return true;
    });
    for (const auto& f : folders)
        AddFolder(zel, imagePath, f, skip);
    for (const auto& f : files) {
        std::error_code ec;
        if (!skip.empty() && std::filesystem::equivalent(f, skip, ec))
            continue; // the image being written
        zel.AddFile(imagePath, f, false);
    }
}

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

int MakeIso(const Options& o) {
    const bool terminal = isatty(STDOUT_FILENO);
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

    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    const auto scanStart = Clock::now();
    std::error_code ec;
    const auto existing = std::filesystem::exists(o.output, ec) ? std::filesystem::path(o.output) : std::filesystem::path();
    for (const std::string& path : o.paths) {
        const auto rec = FindFile(path);
        if (rec && rec->IsDirectory)
            AddFolder(zel, "\\", path, existing);
        else
            zel.AddFile("\\", path, false);
    }
    for (const TSkippedFile& s : zel.SkippedFiles())
        std::fprintf(stderr, "skipped %s: %s\n", s.SourceFile.c_str(), SkipReasonText(s.Reason));
    if (zel.FileCount() == 0 && zel.DirectoryCount() == 0)
        return Fail("nothing to write");

    std::printf("added %d files in %d folders (%.2f s)\n", zel.FileCount() - zel.DirectoryCount(), zel.DirectoryCount(),
                seconds(scanStart));
    const auto layoutStart = Clock::now();
    zel.PrepareImage(true);
    std::printf("laid out the image (%.2f s)\n", seconds(layoutStart));
    const std::int64_t total = std::int64_t{zel.TrackSectors()} * 2048;
    std::printf("writing %s (%.1f MB)\n", o.output.c_str(), static_cast<double>(total) / 1e6);
    std::fflush(stdout);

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
    auto previous = std::signal(SIGINT, [](int) { interrupted.store(true); });
    const auto start = std::chrono::steady_clock::now();
    if (zel.BurnImage(TWriteTarget::File)) {
        std::unique_lock<std::mutex> g(lock);
        while (!doneSignal.wait_for(g, std::chrono::milliseconds(250), [&] { return done; })) {
            if (interrupted.load())
                zel.AbortWrite();
            if (!terminal)
                continue;
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto written = static_cast<double>(zel.BytesWritten());
            const double rate = secs > 0 ? written / secs : 0;
            const int percent = total > 0 ? static_cast<int>(written * 100 / static_cast<double>(total)) : 0;
            const int bar = percent * 30 / 100;
            std::printf("\r[%s%s] %3d%%  %6.1f MB/s  ETA %s ", std::string(static_cast<std::size_t>(bar), '#').c_str(),
                        std::string(static_cast<std::size_t>(30 - bar), '-').c_str(), percent, rate / 1e6,
                        rate > 0 ? Duration((static_cast<double>(total) - written) / rate).c_str() : "--:--");
            std::fflush(stdout);
        }
    }
    zel.WaitForBurn();
    std::signal(SIGINT, previous);
    if (terminal)
        std::printf("\n");
    if (!error.empty()) {
        std::filesystem::remove(o.output, ec);
        return Fail(error);
    }
    const auto changed = zel.ChangedFiles();
    for (const TChangedFile& c : changed)
        std::fprintf(stderr, "changed while writing %s: %lld bytes recorded, %lld now (%s)\n", c.SourceFile.c_str(),
                     static_cast<long long>(c.RecordedSize), static_cast<long long>(c.ActualSize),
                     c.ActualSize < c.RecordedSize ? "padded with zeros" : "cut");
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("done: %s, %lld bytes in %.1f s\n", o.output.c_str(), static_cast<long long>(zel.BytesWritten()), secs);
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
