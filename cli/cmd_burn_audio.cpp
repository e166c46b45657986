// burn-audio: MP3 and WAVE files, in the order given, as the tracks of an audio CD.

#include "Command.h"
#include "Drive.h"
#include "audio/CueBurner.h"
#include "audio/PrepareAudio.h"
#include "drive/ASPI.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vemor::cli {
namespace {

std::atomic<bool> interrupted{false};

struct Options {
    std::string drive;
    std::string speed = "max";
    bool sao = false;
    bool finalize = false;
    bool erase = false;
    std::vector<std::string> files;
};

// Decodes the MP3 files; prints every entry that cannot be burned, and why.
bool Prepare(const Options& o, TPrepareResult& result) {
    int lastShown = -1;
    result = PrepareAudioFiles(o.files, [&](const TPrepareProgress& p) {
        const int shown = p.fileIndex * 1000 + p.percent / 10;
        if (IsMp3File(p.fileName) && shown != lastShown) {
            lastShown = shown;
            std::printf("preparing %d/%d %s %d%%\n", p.fileIndex, p.fileCount, p.fileName.c_str(), p.percent);
            std::fflush(stdout);
        }
        return interrupted.load();
    });
    if (!result.error.empty()) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return false;
    }
    if (result.cancelled) {
        std::fprintf(stderr, "preparation cancelled, nothing was written\n");
        return false;
    }
    bool ok = true;
    for (const auto& entry : result.entries) {
        if (!entry.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", entry.source.c_str(), entry.error.c_str());
            ok = false;
        }
    }
    if (!ok)
        std::fprintf(stderr, "nothing was written: convert or remove the files named above\n");
    return ok;
}

bool AddTracks(TCueBurner& burner, const TPrepareResult& prepared) {
    const std::string refused = AddPreparedTracks(burner, prepared);
    if (!refused.empty())
        std::fprintf(stderr, "%s\nnothing was written\n", refused.c_str());
    return refused.empty();
}

bool EraseFirst(TCueBurner& burner) {
    if (!burner.IsErasable()) {
        std::printf("the disc is not erasable; writing without erasing\n");
        return true;
    }
    bool failed = false;
    burner.OnEraseDone = [&](void*, bool withError) { failed = withError; };
    std::printf("erasing\n");
    if (!burner.Erase(1)) {
        std::fprintf(stderr, "erase failed: %s\n", burner.LastError.c_str());
        return false;
    }
    burner.WaitForEraseEnd();
    burner.OnEraseDone = nullptr;
    if (failed)
        std::fprintf(stderr, "erase failed\n");
    return !failed;
}

int Burn(TCueBurner& burner, std::size_t tracks) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::string error;
    burner.OnWriteDone = [&](void*, const std::string& e) {
        std::lock_guard<std::mutex> g(lock);
        error = e;
        finished = true;
        done.notify_all();
    };
    if (!burner.BurnTracks()) {
        std::fprintf(stderr, "the burn did not start: %s\nnothing was written\n", burner.LastError.c_str());
        return 1;
    }
    const std::int64_t total = burner.TotalBytes();
    const double totalMB = static_cast<double>(total) / 1048576.0;
    std::int64_t shown = -1;
    bool aborting = false;
    std::unique_lock<std::mutex> g(lock);
    // Polled the way the write window polls; a line only when there is something new to say.
    while (!done.wait_for(g, std::chrono::milliseconds(450), [&] { return finished; })) {
        if (interrupted && !aborting) {
            aborting = true;
            burner.AbortWrite();
            std::printf("aborting: the write stops after the current block\n");
        }
        const std::int64_t written = burner.BytesWritten();
        if (const std::int32_t busyMs = burner.BusyWaitMs(); busyMs > 0) {
            std::printf("waiting for the busy drive: %.1f s\n", busyMs / 1000.0);
            std::fflush(stdout);
        }
        if (written == shown)
            continue;
        shown = written;
        if (written >= total)
            std::printf("all %.2f MB sent; finishing\n", totalMB);
        else
            std::printf("writing %.2f / %.2f MB (%d%%)  %s\n", static_cast<double>(written) / 1048576.0,
                        totalMB, static_cast<int>(written * 100 / std::max<std::int64_t>(total, 1)),
                        burner.CurrentFile().c_str());
        std::fflush(stdout);
    }
    g.unlock();
    burner.WaitForWriteEnd();
    if (!error.empty()) {
        std::fprintf(stderr, "burn ended with error %s\n", error.c_str());
        return 1;
    }
    std::printf("done: %zu tracks, %.2f MB\n", tracks, totalMB);
    return 0;
}

int Run(const Options& o) {
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    if (o.files.size() > static_cast<std::size_t>(MaxTracks)) {
        std::fprintf(stderr, "%zu files: a CD holds at most 99 tracks\nnothing was written\n",
                     o.files.size());
        return 1;
    }
    TPrepareResult prepared;
    const bool ready = Prepare(o, prepared);
    int rc = 1;
    if (ready) {
        TCueBurner burner;
        burner.OnDebugMessage = [](void*, const std::string& msg, std::uint8_t type) {
            if (type == 0 || type == 4)
                std::fprintf(stderr, "%s\n", msg.c_str());
        };
        if (OpenDrive(burner, o.drive) && (!o.erase || EraseFirst(burner)) && AddTracks(burner, prepared)) {
            if (o.speed != "max")
                burner.SetWriteSpeed(static_cast<std::uint16_t>(std::stoi(o.speed)));
            burner.WriteMethod = o.sao ? wmSAO : wmTAO;
            burner.FinalizeDisc = o.finalize;
            rc = Burn(burner, prepared.entries.size());
        }
    }
    // Prepared files are only needed for this burn.
    std::string error;
    if (!RemovePreparedFiles(prepared, error))
        std::fprintf(stderr, "could not remove the work folder: %s\n", error.c_str());
    return rc;
}

// Decodes one MP3 file the way preparation does, so that decoding can be checked and timed alone.
int ConvertOne(const std::string& source, const std::string& target, bool quiet) {
    int lastShown = -1;
    const TConvertResult r = ConvertToWave(source, target, [&](int percent) {
        if (!quiet && percent / 10 != lastShown) {
            lastShown = percent / 10;
            std::printf("decoding %s %d%%\n", source.c_str(), percent);
            std::fflush(stdout);
        }
        return interrupted.load();
    });
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), r.error.c_str());
        return 1;
    }
    if (r.cancelled) {
        std::fprintf(stderr, "%s: cancelled\n", source.c_str());
        return 1;
    }
    const std::int64_t frames = r.dataBytes / (r.channels * 2);
    if (!quiet)
        std::printf("%s: %u Hz, %u channel%s, %lld samples\n", target.c_str(), r.sampleRate, r.channels,
                    r.channels == 1 ? "" : "s", static_cast<long long>(frames));
    return 0;
}

CommandRegistration convertToWave(
    "convert-to-wave", "decode an MP3 file into a WAVE file, as audio preparation does",
    [](CLI::App& sub) -> CommandRunner {
        auto source = std::make_shared<std::string>();
        auto target = std::make_shared<std::string>();
        auto quiet = std::make_shared<bool>(false);
        sub.add_flag("-q,--quiet", *quiet, "print nothing but errors");
        sub.add_option("source", *source, "the MP3 file")->required();
        sub.add_option("target", *target,
                       "the WAVE file to write; an existing regular file other than the source is replaced")
            ->required();
        return [=] {
            std::signal(SIGINT, [](int) { interrupted = true; });
            return ConvertOne(*source, *target, *quiet);
        };
    });

CommandRegistration burnAudio(
    "burn-audio", "burn MP3 and WAVE files as an audio CD, one track each, in the order given",
    [](CLI::App& sub) -> CommandRunner {
        auto o = std::make_shared<Options>();
        sub.add_option("--drive", o->drive,
                       "drive letter (V or V:) or a line of 'vemor-cli drives'; default: the first");
        sub.add_option("--speed", o->speed, "write speed in multiples of CD speed, or max")
            ->check([](const std::string& s) -> std::string {
                if (s == "max")
                    return {};
                if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
                    return "a number of at most 3 digits, or max";
                return {};
            });
        sub.add_flag("--sao", o->sao,
                     "session at once with a cue sheet (default: track at once); needs a blank disc and "
                     "always closes it, with or without --finalize");
        sub.add_flag("--finalize", o->finalize, "close the disc: no further session");
        sub.add_flag("--erase", o->erase, "erase a rewritable disc first");
        sub.add_option("files", o->files, "MP3 and WAV files")->required();
        return [o] { return Run(*o); };
    });

} // namespace
} // namespace vemor::cli
