// Fuzz entry point for the two parsers of outside audio files: the WAVE check the writer applies
// and MP3 preparation. The input is written to a file and goes through both; besides crashes, a
// broken rule stops the run (the functions below name it). The seeded driver in
// DamagedInputFuzzTest.cpp runs the same rules in every test run.

#include "audio/PrepareAudio.h"
#include "audio/Wave.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace vemor::test {

namespace {

std::int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

} // namespace

// Whatever the writer accepts, it reads inside the file. `accepted` tells whether it did. The broken
// rule, or nullptr.
const char* WaveCheckRule(const std::string& path, bool& accepted) {
    const TWaveCheck check = CheckWave(path);
    accepted = check.Accepted();
    if (!accepted)
        return nullptr;
    if (check.dataOffset < 12)
        return "samples start inside the RIFF header";
    if (check.dataBytes < 0 || check.dataOffset + check.dataBytes > SizeOf(path))
        return "samples run past the end of the file";
    if (check.frames != (check.dataBytes + 2351) / 2352)
        return "frames do not cover the samples";
    return nullptr;
}

// Preparation ends in a valid WAVE file holding every decoded byte, or in a reason and no file.
// `decoded` tells which. The broken rule, or nullptr.
const char* PreparationRule(const std::string& source, const std::string& target, bool& decoded) {
    std::filesystem::remove(target);
    const TConvertResult r = ConvertToWave(source, target);
    decoded = r.error.empty();
    if (!decoded)
        return std::filesystem::exists(target) ? "a failed decode left a file behind" : nullptr;
    const TWaveCheck check = CheckWave(target);
    if (check.dataOffset != 44 || check.dataBytes != r.dataBytes)
        return "the header does not describe the decoded samples";
    if (SizeOf(target) != 44 + r.dataBytes)
        return "the file is not a 44-byte header and the samples";
    return nullptr;
}

} // namespace vemor::test

#ifdef VEMOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemor-audio-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern + "/";
    }();
    const std::string input = folder + "input", target = folder + "prepared.wav";
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    bool accepted = false, decoded = false;
    for (const char* broken :
         {vemor::test::WaveCheckRule(input, accepted), vemor::test::PreparationRule(input, target, decoded)})
        if (broken) {
            std::fprintf(stderr, "broken rule: %s\n", broken);
            std::abort();
        }
    return 0;
}
#endif
