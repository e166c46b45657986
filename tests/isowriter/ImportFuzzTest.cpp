// The directory readers' fuzz entry point, driven without libFuzzer: seeded mutations of real
// directory sectors (from xorriso and genisoimage images, hostile ones written by hand, and the
// Rock Ridge sessions of the libFuzzer corpus) for a bounded number of rounds. Every mutation comes from a
// fixed seed, so a failure repeats; VEMOR_FUZZ_ROUNDS raises the count for a longer run by hand.

#include "ImportFuzz.h"

#include "FakeSessionDisc.h"
#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

using namespace vemor;
using namespace vemor::test;

namespace {

int Rounds(int quick) {
    const char* env = std::getenv("VEMOR_FUZZ_ROUNDS");
    return env ? std::max(1, std::atoi(env)) : quick;
}

std::uint32_t LE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// A fuzz input from an image's directory area: the root of the descriptor at `vd` and the eight
// sectors from it on (the folders of a small image follow their root).
std::vector<std::uint8_t> SeedFromImage(const std::vector<std::uint8_t>& image, std::size_t vd, bool joliet) {
    const std::uint8_t* d = image.data() + vd * 2048;
    const std::uint32_t root = LE32(d + 158), rootSize = LE32(d + 166);
    std::vector<std::uint8_t> seed = {static_cast<std::uint8_t>(joliet), static_cast<std::uint8_t>(root - 19),
                                      static_cast<std::uint8_t>((root - 19) >> 8),
                                      static_cast<std::uint8_t>((rootSize + 2047) / 2048)};
    const std::size_t from = std::size_t{root} * 2048, to = std::min(image.size(), from + 8 * 2048);
    seed.insert(seed.end(), image.begin() + static_cast<std::ptrdiff_t>(from),
                image.begin() + static_cast<std::ptrdiff_t>(to));
    return seed;
}

std::vector<std::vector<std::uint8_t>> Seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    TempDir src, out;
    src.write("A long file name.txt", "one");
    src.write("Folder/Inner file with a name.dat", "two");
    src.write("Folder/Deeper/x", "three");
    src.write("empty", "");
    for (const char* maker : {"xorriso -as mkisofs -J -R", "genisoimage -J -R"}) {
        const std::string iso = out / "seed.iso";
        const std::string command =
            std::string(maker) + " -o '" + iso + "' '" + src.path() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            continue;
        const std::string bytes = ReadFile(iso);
        const std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
        seeds.push_back(SeedFromImage(image, 16, false)); // the primary tree, with Rock Ridge records
        seeds.push_back(SeedFromImage(image, 17, true));  // the Joliet tree
    }
    // Written by hand: system-use data, a folder pointing back at the root, odd names.
    std::vector<std::uint8_t> hand = {1, 1, 0, 1};
    const std::vector<RecordSpec> records = {
        {Ucs2(u"File one.txt;1"), 30, 100, 0, 20},
        {Ucs2(u"Sub"), 21, 2048, 2, 10},
        {Ucs2(u"a/b"), 31, 1, 0, 0},
        {Ucs2(u"Loop"), 20, 2048, 2, 0},
        {Ucs2(u"Big;1"), 40, 0xFFFFFFFF, 0x80, 0},
        {Ucs2(u"Big;1"), 50, 10, 0, 0},
    };
    const auto root = DirectorySector(20, 20, records);
    const auto sub = DirectorySector(21, 20, {{Ucs2(u"inner.txt"), 32, 5, 1, 0}});
    hand.insert(hand.end(), root.begin(), root.end());
    hand.insert(hand.end(), sub.begin(), sub.end());
    seeds.push_back(hand);
    // Sessions with Rock Ridge entries, sound and lying (corpus/import, the libFuzzer seeds).
    const char* source = std::getenv("VEMOR_SOURCE_DIR");
    const std::filesystem::path corpus =
        std::filesystem::path(source ? source : ".") / "tests/isowriter/corpus/import";
    for (const auto& f : std::filesystem::directory_iterator(corpus))
        if (f.path().extension() == ".bin") {
            const std::string bytes = ReadFile(f.path().string());
            seeds.emplace_back(bytes.begin(), bytes.end());
        }
    return seeds;
}

// Flips bytes, cuts the input short, or overwrites a run with random bytes; the first bytes of
// each record (length, extent, size, flags, identifier length) are hit most often.
std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    switch (pick(4)) {
    case 0:
        for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i)
            bytes[pick(bytes.size())] = static_cast<std::uint8_t>(rng());
        break;
    case 1:
        bytes.resize(4 + pick(bytes.size() - 4));
        break;
    case 2: {
        // A field of a directory record after "." and "..": they begin at sector offset 68.
        const std::size_t at = std::min(bytes.size() - 1, 4 + 68 + pick(200));
        bytes[at] = static_cast<std::uint8_t>(pick(4) == 0 ? 0xFF : rng());
        break;
    }
    default: {
        const std::size_t at = pick(bytes.size()),
                          len = std::min<std::size_t>(1 + pick(64), bytes.size() - at);
        for (std::size_t i = 0; i < len; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(rng());
    }
    }
    return bytes;
}

} // namespace

TEST(ImportFuzz, MutatedDirectorySectorsNeitherCrashNorBreakTheTree) {
    const auto seeds = Seeds();
    ASSERT_FALSE(seeds.empty());
    for (const auto& seed : seeds)
        ASSERT_EQ(ImportAndCheck(seed.data(), seed.size()), nullptr);
    std::mt19937 rng(20261212);
    for (int round = 0, n = Rounds(5000); round < n; ++round) {
        SCOPED_TRACE(round);
        auto input = seeds[static_cast<std::size_t>(round) % seeds.size()];
        for (int k = 0, times = 1 + round % 3; k < times; ++k)
            input = Mutate(std::move(input), rng);
        const char* broken = ImportAndCheck(input.data(), input.size());
        ASSERT_EQ(broken, nullptr) << broken;
    }
}

// The libFuzzer seeds reach the Rock Ridge reader and do what their names say: the sound session
// comes in with its names and modes, a relocated folder once; each lying one loses its damaged
// entry, named, and keeps its sound sibling.
TEST(ImportFuzz, TheRockRidgeSeedsReachTheReader) {
    const char* source = std::getenv("VEMOR_SOURCE_DIR");
    const std::string corpus = std::string(source ? source : ".") + "/tests/isowriter/corpus/import/";
    auto seen = [&](const std::string& name) {
        const std::string bytes = ReadFile(corpus + name);
        TImportSeen out;
        EXPECT_EQ(ImportAndCheck(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &out),
                  nullptr);
        return out;
    };
    const TImportSeen sound = seen("rock-ridge-session.bin");
    EXPECT_TRUE(sound.skipped.empty());
    const std::map<std::string, std::uint32_t> modes = {
        {std::string(200, 'L') + ".", 0100644},
        {"run.sh", 0100755},
        {"stamps.txt", 0100600},
        {"link.", 0120777},
        {"Sub folder", 040755},
        {"Sub folder/inner.txt", 0100640},
        {"Deep", 0},
        {"Deep/moved.txt", 0100644},
    };
    EXPECT_EQ(sound.modes, modes) << "the relocation folder stays out";
    // A placeholder inside a relocated folder (a tree relocated twice) is followed too.
    const TImportSeen twice = seen("cl-in-a-relocated-folder.bin");
    EXPECT_TRUE(twice.skipped.empty());
    EXPECT_EQ(twice.modes, (std::map<std::string, std::uint32_t>{{"a", 040755},
                                                                 {"a/deep", 040755},
                                                                 {"a/deep/in.txt", 0100644},
                                                                 {"a/deep/deeper", 040755},
                                                                 {"a/deep/deeper/deepest.txt", 0100644}}));

    const std::map<std::string, std::pair<std::string, TSkipReason>> lying = {
        {"cl-at-itself.bin", {"/self", TSkipReason::UnreadableFolder}},
        {"cl-at-no-folder.bin", {"/nothing", TSkipReason::DamagedRockRidge}},
        {"cl-at-an-ancestor.bin", {"/a/b/up", TSkipReason::UnreadableFolder}},
        {"multi-extent-without-last.bin", {"/BIG.BIN", TSkipReason::BrokenSections}},
        {"multi-extent-folder-follows.bin", {"/BIG.BIN", TSkipReason::BrokenSections}},
        {"multi-extent-at-folder-end.bin", {"/BIG.BIN", TSkipReason::BrokenSections}},
        {"multi-extent-section-nowhere.bin", {"/BIG.BIN", TSkipReason::BrokenSections}},
        {"cl-relocation-chain.bin", {"/a/chain", TSkipReason::DamagedRockRidge}},
        {"re-outside-the-relocation-folder.bin", {"/a/MOVED", TSkipReason::DamagedRockRidge}},
    };
    // A file in three sections, each record with the same entries: one file with its mode.
    const TImportSeen sections = seen("multi-extent-file.bin");
    EXPECT_TRUE(sections.skipped.empty());
    EXPECT_EQ(sections.modes,
              (std::map<std::string, std::uint32_t>{{"big.bin", 0100644}, {"other.txt", 0100644}}));
    for (const auto& f : std::filesystem::directory_iterator(corpus)) {
        const std::string name = f.path().filename().string();
        if (f.path().extension() != ".bin" || name == "rock-ridge-session.bin" || name == "skip-length.bin" ||
            name == "multi-extent-file.bin" || name == "cl-in-a-relocated-folder.bin")
            continue;
        SCOPED_TRACE(name);
        const TImportSeen s = seen(name);
        ASSERT_EQ(s.skipped.size(), 1u);
        if (lying.count(name)) {
            EXPECT_EQ(s.skipped[0].SourceFile, lying.at(name).first);
            EXPECT_EQ(s.skipped[0].Reason, lying.at(name).second);
            continue;
        }
        EXPECT_EQ(s.skipped[0].SourceFile, "/DAMAGED.TXT");
        EXPECT_EQ(s.skipped[0].Reason, TSkipReason::DamagedRockRidge);
        EXPECT_EQ(s.modes.count("other.txt"), 1u);
    }
    EXPECT_EQ(seen("skip-length.bin").modes,
              (std::map<std::string, std::uint32_t>{{"skipped three.", 0100600}}));
}
