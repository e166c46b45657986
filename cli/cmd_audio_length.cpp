/*
 * Registers audio-length, which measures each named file with AudioFileLength and prints the name,
 * the length in milliseconds and the same length as PlayTimeText formats it, separated by tabs. A
 * file that cannot be measured is reported on standard error, and the loop moves on to the next
 * file.
 */
#include "Command.h"
#include "audio/AudioStream.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vemor::cli {
namespace {

// The play length of audio files as the audio list shows it, measured by the audio core.
CommandRegistration
    audioLength("audio-length", "print the play length of audio files", [](CLI::App& sub) -> CommandRunner {
        // The vector is held in a shared_ptr so that the storage CLI11 fills while parsing
        // outlives this setup lambda and can still be read by the runner.
        auto files = std::make_shared<std::vector<std::string>>();
        sub.add_option("files", *files, "MP3, WAVE, FLAC, Ogg Vorbis, Opus or AIFF files")->required();
        return [files]() -> int {
            int status = 0;
            for (const std::string& file : *files) {
                const TAudioLength length = AudioFileLength(file);
                // A non-empty error marks this file as failed. The exit status becomes 1, but the
                // remaining files are still measured and printed.
                if (!length.error.empty()) {
                    std::fprintf(stderr, "%s: %s\n", file.c_str(), length.error.c_str());
                    status = 1;
                    continue;
                }
                std::printf("%s\t%lld ms\t%s\n", file.c_str(), static_cast<long long>(length.ms),
                            PlayTimeText(length.ms).c_str());
            }
            return status;
        };
    });

} // namespace
} // namespace vemor::cli
