// burn-audio: audio files, in the order given, as the tracks of an audio CD.

#include "Command.h"
#include "Drive.h"
#include "JobRun.h"
#include "audio/CueBurner.h"
#include "audio/PrepareAudio.h"
#include "drive/ASPI.h"
#include "isowriter/CDBC.h"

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

// Set by the SIGINT handler of convert-to-wave and read by its progress callback. Returning true
// from that callback is how the decode is asked to stop.
std::atomic<bool> interrupted{false};

// The burn-audio options, with defaults used when a flag is absent: the maximum speed, track at
// once, a gap of 2 seconds, and no CD-TEXT.
struct Options {
    std::string drive;
    std::string speed = "max";
    bool sao = false;
    bool finalize = false;
    bool erase = false;
    double gap = 2;
    bool cdText = false;
    std::string title, performer; // the disc's CD-TEXT; empty: from the tags
    std::vector<std::string> files;
};

// Checks the gap against the write method, opens the drive through the cue burner, sets the speed,
// method and finalization, and hands an audio job to RunBurnJob.
int Run(const Options& o) {
    CatchSignals();
    // The seconds become frames, at 75 frames per second. For example, a gap of 0.5 gives 37.5,
    // which the option check has already limited to the 0 to 10 second range.
    const int gapFrames = TrackGapFrames(o.gap);
    // Only track at once is refused here. With --sao, any gap TrackGapFrames accepted goes into
    // the job, including 0 for gapless playback.
    if (gapFrames != PauseFrames && !o.sao) {
        std::fprintf(stderr, "--gap other than 2 seconds needs --sao: under track at once the drive writes "
                             "2 seconds of pause before every track itself\n");
        return 1;
    }
    // The data burner is built only because RunBurnJob takes both burners. The drive is opened,
    // and the speed set, on the cue burner alone.
    TZelBurner zel;
    TCueBurner burner;
    if (!OpenDrive(burner, o.drive))
        return 1;
    if (o.speed != "max")
        burner.SetWriteSpeed(static_cast<std::uint16_t>(std::stoi(o.speed)));
    burner.WriteMethod = o.sao ? wmSAO : wmTAO;
    burner.FinalizeDisc = o.finalize;
    TBurnJobSettings job;
    job.Kind = TBurnKind::Audio;
    job.AudioFiles = o.files;
    job.EraseFirst = o.erase;
    job.AudioGapFrames = gapFrames;
    job.WriteCdText = o.cdText;
    job.CdText.title = o.title;
    job.CdText.performer = o.performer;
    return RunBurnJob(zel, burner, std::move(job));
}

// Decodes one audio file into CD audio the way preparation does, so that decoding can be checked and timed
// alone.
int ConvertOne(const std::string& source, const std::string& target, bool quiet) {
    // Progress is printed only when the tens digit changes. For example, 31% through 39% print
    // once, at 31, and the next line appears at 40%.
    int lastShown = -1;
    const TConvertResult r = ConvertToWave(source, target, [&](int percent) {
        if (!quiet && percent / 10 != lastShown) {
            lastShown = percent / 10;
            std::printf("decoding %s %d%%\n", source.c_str(), percent);
            std::fflush(stdout);
        }
        // The callback's return value is the cancel request, so a Ctrl-C stops the decode at its
        // next progress report.
        return interrupted.load();
    });
    // An error is reported before a cancellation, so a failed decode is never shown as cancelled.
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), r.error.c_str());
        return 1;
    }
    if (r.cancelled) {
        std::fprintf(stderr, "%s: cancelled\n", source.c_str());
        return 1;
    }
    // Each sample takes 2 bytes per channel. For example, 176400 data bytes in stereo give 176400
    // / 4 = 44100 sample frames, which is one second at 44,100 Hz.
    const std::int64_t frames = r.dataBytes / (r.channels * 2);
    if (!quiet)
        std::printf("%s: %u Hz, %u channel%s, %lld samples\n", target.c_str(), r.sampleRate, r.channels,
                    r.channels == 1 ? "" : "s", static_cast<long long>(frames));
    return 0;
}

CommandRegistration convertToWave(
    "convert-to-wave",
    "decode an audio file into a WAVE file of CD audio (44,100 Hz, 16-bit stereo), as audio "
    "preparation does",
    [](CLI::App& sub) -> CommandRunner {
        auto source = std::make_shared<std::string>();
        auto target = std::make_shared<std::string>();
        auto quiet = std::make_shared<bool>(false);
        sub.add_flag("-q,--quiet", *quiet, "print nothing but errors");
        sub.add_option("source", *source, "the MP3, WAVE, FLAC, Ogg Vorbis, Opus or AIFF file")->required();
        sub.add_option("target", *target,
                       "the WAVE file to write; an existing regular file other than the source is replaced")
            ->required();
        // The capture copies the three shared_ptrs, so the parsed values stay alive for the
        // runner.
        return [=] {
            // The handler is installed only when convert-to-wave actually runs, not when the
            // command is registered.
            std::signal(SIGINT, [](int) { interrupted = true; });
            return ConvertOne(*source, *target, *quiet);
        };
    });

CommandRegistration burnAudio(
    "burn-audio",
    "burn audio files (MP3, WAVE, FLAC, Ogg Vorbis, Opus, AIFF) as an audio CD, one track "
    "each, in the order given",
    [](CLI::App& sub) -> CommandRunner {
        auto o = std::make_shared<Options>();
        AddDriveOption(sub, o->drive);
        sub.add_option("--speed", o->speed,
                       "write speed in multiples of CD speed, 1 to 999 (the burn says when the disc takes "
                       "another), or max")
            ->check([](const std::string& s) { return SpeedProblem(s); });
        sub.add_flag("--sao", o->sao,
                     "session at once with a cue sheet (default: track at once); needs a blank disc and "
                     "always closes it, with or without --finalize");
        sub.add_flag("--finalize", o->finalize, "close the disc: no further session");
        sub.add_flag("--erase", o->erase, "erase a rewritable disc first");
        sub.add_option("--gap", o->gap,
                       "the pause before every track but the first, in seconds (0 to 10, in 75ths of a "
                       "second; default 2); 0 plays an album without gaps; other than 2 needs --sao")
            ->check([](const std::string& s) {
                try {
                    return TrackGapFrames(std::stod(s)) < 0 ? std::string("a gap lasts 0 to 10 seconds")
                                                            : std::string();
                } catch (const std::exception&) {
                    return std::string("a gap is a number of seconds");
                }
            });
        sub.add_flag("--cd-text", o->cdText,
                     "write CD-TEXT (with --sao): each track's title and artist from its tags (the file "
                     "name when it has no title), the album and album artist for the disc; a drive that "
                     "cannot write CD-TEXT burns without it and says so");
        // needs() makes CLI11 refuse --title without --cd-text, and --performer below follows the
        // same rule.
        sub.add_option("--title", o->title, "the disc's CD-TEXT title (default: the album tag)")
            ->needs("--cd-text");
        sub.add_option("--performer", o->performer,
                       "the disc's CD-TEXT performer (default: the album-artist tag, or the artist all "
                       "tracks share)")
            ->needs("--cd-text");
        sub.add_option("files", o->files,
                       "MP3, WAVE, FLAC, Ogg Vorbis, Opus or AIFF files; all but 16-bit 44,100 Hz stereo "
                       "WAVE are converted to CD audio first")
            ->required();
        return [o] { return Run(*o); };
    });

} // namespace
} // namespace vemor::cli
