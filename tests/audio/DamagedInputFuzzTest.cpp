// Damaged input for the two parsers of outside files: the WAVE check and MP3 preparation. Every
// mutation is derived from a fixed seed, so a failure repeats; VEMOR_FUZZ_ROUNDS raises the count
// for a longer run by hand.

#include "AudioTestSupport.h"
#include "audio/PrepareAudio.h"
#include "audio/Wave.h"

#include <random>

namespace vemor::test {
const char* WaveCheckRule(const std::string& path, bool& accepted);
const char* PreparationRule(const std::string& source, const std::string& target, bool& decoded);
} // namespace vemor::test

using namespace vemor;
using namespace vemor::test;

namespace {

int Rounds(int quick) {
    const char* env = std::getenv("VEMOR_FUZZ_ROUNDS");
    return env ? std::max(1, std::atoi(env)) : quick;
}

// Flips bytes, cuts the file short, or overwrites a run with random bytes (in the first
// `focus` bytes, where the headers are, two times out of three).
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, std::mt19937& rng, std::size_t focus) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::size_t area = pick(3) < 2 ? std::min(focus, bytes.size()) : bytes.size();
    switch (pick(3)) {
    case 0:
        for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i)
            bytes[pick(area)] = static_cast<std::uint8_t>(rng());
        break;
    case 1:
        bytes.resize(pick(bytes.size()));
        break;
    default: {
        const std::size_t at = pick(area), len = std::min<std::size_t>(1 + pick(64), bytes.size() - at);
        for (std::size_t i = 0; i < len; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(rng());
    }
    }
    return bytes;
}

TEST(DamagedInput, TheWaveCheckNeverReadsPastTheFile) {
    TempDir dir;
    const auto original = ReadBytes(MakeSweepWave(dir, "seed.wav", 3000));
    std::mt19937 rng(20261212);
    const std::string path = dir / "m.wav";
    int accepted = 0;
    for (int round = 0, n = Rounds(3000); round < n; ++round) {
        WriteBytes(path, Mutate(original, rng, 64));
        bool ok = false;
        const char* broken = WaveCheckRule(path, ok);
        ASSERT_EQ(broken, nullptr) << "round " << round << ": " << broken;
        accepted += ok;
    }
    EXPECT_GT(accepted, 0) << "much damage still leaves a file the writer takes";
}

TEST(DamagedInput, PreparationOfABrokenMp3EndsInAFileOrAReason) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    ScopedEnv cache("XDG_CACHE_HOME", dir.path().c_str());
    const auto original = ReadBytes(MakeMp3(MakeSweepWave(dir, "seed.wav", 8000), dir / "seed.mp3", "-b 64"));
    std::mt19937 rng(12122026);
    const std::string source = dir / "m.mp3", target = dir / "m.wav";
    int decoded = 0;
    for (int round = 0, n = Rounds(150); round < n; ++round) {
        WriteBytes(source, Mutate(original, rng, 600));
        bool ok = false;
        const char* broken = PreparationRule(source, target, ok);
        ASSERT_EQ(broken, nullptr) << "round " << round << ": " << broken;
        decoded += ok;
    }
    EXPECT_GT(decoded, 0) << "most damage still leaves frames to decode";
}

} // namespace
