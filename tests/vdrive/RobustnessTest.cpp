// Outside input the virtual recorder must survive: command blocks, directions and buffers of
// any shape, and disc descriptions damaged on disk. Every answer has to be one a drive gives
// (GOOD or CHECK CONDITION with fixed-format sense), no byte past the buffer may change, and
// whatever state the drive records must load again in the next run. The sanitizer pass runs
// these too, which is where a read past a track list would show.

#include "VDriveFixture.h"
#include "vdrive/Export.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

namespace vemor::vdrive::test {
namespace {

struct Shape {
    std::uint8_t opcode;
    std::uint8_t length;
    DataDirection dir;
};

// Every command the drive knows, with its usual length and direction.
constexpr Shape Shapes[] = {
    {0x00, 6, DataDirection::None}, {0x01, 6, DataDirection::None},  {0x03, 6, DataDirection::In},
    {0x04, 6, DataDirection::Out},  {0x12, 6, DataDirection::In},    {0x1B, 6, DataDirection::None},
    {0x1E, 6, DataDirection::None}, {0x23, 10, DataDirection::In},   {0x25, 10, DataDirection::In},
    {0x28, 10, DataDirection::In},  {0x2A, 10, DataDirection::Out},  {0x35, 10, DataDirection::None},
    {0x43, 10, DataDirection::In},  {0x46, 10, DataDirection::In},   {0x51, 10, DataDirection::In},
    {0x52, 10, DataDirection::In},  {0x53, 10, DataDirection::None}, {0x54, 10, DataDirection::None},
    {0x55, 10, DataDirection::Out}, {0x5A, 10, DataDirection::In},   {0x5B, 10, DataDirection::None},
    {0x5C, 10, DataDirection::In},  {0x5D, 10, DataDirection::Out},  {0xA1, 12, DataDirection::None},
    {0xB6, 12, DataDirection::Out}, {0xBB, 12, DataDirection::None}, {0xBF, 12, DataDirection::Out},
};

constexpr std::size_t GuardBytes = 64;
constexpr std::uint8_t GuardFill = 0xC3;

// Runs one command with guard bytes behind its buffer and checks the answer is a drive's.
::testing::AssertionResult Sound(VirtualDrive& drive, const Bytes& cdb, DataDirection dir, Bytes buffer) {
    const std::size_t size = buffer.size();
    buffer.resize(size + GuardBytes, GuardFill);
    const CommandResult r = drive.Execute(cdb, dir, std::span<std::uint8_t>(buffer.data(), size));
    std::string what;
    for (std::uint8_t b : cdb)
        what += std::to_string(b) + " ";
    for (std::size_t i = size; i < buffer.size(); ++i)
        if (buffer[i] != GuardFill)
            return ::testing::AssertionFailure()
                   << "byte " << i << " past a buffer of " << size << " changed: " << what;
    if (r.transferred > size)
        return ::testing::AssertionFailure()
               << "transferred " << r.transferred << " of " << size << ": " << what;
    if (r.hostStatus != 0 && r.hostStatus != HostDataOverrun)
        return ::testing::AssertionFailure() << "host status " << int(r.hostStatus) << ": " << what;
    if (r.status == ScsiCheckCondition) {
        const std::uint8_t key = r.Key();
        if (r.sense[0] != 0x70 || r.sense[7] != 10 || (key != 2 && key != 3 && key != 5 && key != 6))
            return ::testing::AssertionFailure()
                   << "sense " << int(r.sense[0]) << "/" << int(key) << ": " << what;
    } else if (r.status != ScsiGood) {
        return ::testing::AssertionFailure() << "status " << int(r.status) << ": " << what;
    }
    return ::testing::AssertionSuccess();
}

class RobustnessTest : public VDriveTest {
protected:
    std::mt19937 rng{20261212};

    int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng); }
    std::uint8_t Byte() {
        // Mostly zeros and small numbers, which get further into a handler than noise does.
        const int roll = Pick(10);
        return static_cast<std::uint8_t>(roll < 5 ? 0 : roll < 8 ? Pick(4) : Pick(256));
    }
    static void PutBe(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
    }

    // A command of a known shape with random fields, or now and then a block of any shape. A
    // third of them are the well-formed commands that move a recording on.
    void RandomCommand() {
        static const Bytes steps[] = {
            {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0x5B, 0, 0x01, 0, 0, 0xFF, 0, 0, 0, 0},
            {0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0},
            {0x5B, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0},
            {0x53, 0, 0, 0, 0, 0, 0, 0, 64, 0},
            {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0x04, 0x11, 0, 0, 0, 0},
            {0x1B, 0, 0, 0, 0x02, 0},
            {0x1B, 0, 0, 0, 0x03, 0},
            {0x2A, 0, 0, 0, 0, 0, 0, 0, 8, 0},
        };
        const Shape& s = Shapes[Pick(static_cast<int>(std::size(Shapes)))];
        Bytes cdb(Pick(12) == 0 ? static_cast<std::size_t>(Pick(17)) : s.length);
        for (auto& b : cdb)
            b = Byte();
        if (Pick(3) == 0) {
            cdb = steps[Pick(static_cast<int>(std::size(steps)))];
            const Shape* known = std::find_if(std::begin(Shapes), std::end(Shapes),
                                              [&](const Shape& k) { return k.opcode == cdb[0]; });
            const Bytes format =
                cdb[0] == 0x04
                    ? Bytes{0, 0x82, 0, 8, 0, 0, 0, 0, static_cast<std::uint8_t>(Pick(2) ? 0x98 : 0x54),
                            0, 0,    0}
                    : Bytes{};
            Bytes buffer = format;
            if (cdb[0] == 0x2A)
                buffer.assign(8 * 2048, 0x5A);
            if (cdb[0] == 0x2A || Pick(2) == 0)
                if (auto nwa = drive_->NextWritableAddress(); nwa && cdb[0] == 0x2A)
                    PutBe(cdb, 2, static_cast<std::uint32_t>(*nwa), 4);
            ASSERT_TRUE(Sound(*drive_, cdb, known->dir, std::move(buffer)));
            clock_->Advance(std::chrono::milliseconds(50));
            return;
        }
        if (!cdb.empty())
            cdb[0] = Pick(20) == 0 ? static_cast<std::uint8_t>(Pick(256)) : s.opcode;
        DataDirection dir = Pick(6) == 0 ? static_cast<DataDirection>(Pick(3)) : s.dir;
        std::size_t size = static_cast<std::size_t>(Pick(4) == 0 ? Pick(70000) : Pick(600));
        if (s.opcode == 0x2A && cdb.size() >= 10 && Pick(2) == 0) {
            // A write at the drive's own next address, so that recordings grow and close.
            if (auto nwa = drive_->NextWritableAddress())
                PutBe(cdb, 2, static_cast<std::uint32_t>(*nwa), 4);
            const int blocks = 1 + Pick(40);
            PutBe(cdb, 7, static_cast<std::uint32_t>(blocks), 2);
            size = static_cast<std::size_t>(blocks) * (Pick(3) == 0 ? 2352 : 2048);
        }
        Bytes buffer(size, static_cast<std::uint8_t>(Pick(256)));
        for (std::size_t i = 0; i < std::min<std::size_t>(size, 64); ++i)
            buffer[i] = Byte(); // the parameter lists live up front
        ASSERT_TRUE(Sound(*drive_, cdb, dir, std::move(buffer)));
        clock_->Advance(std::chrono::milliseconds(50)); // blanks and formats end in the end
    }
    void ExpectLoadsAgain() {
        Reopen();
        EXPECT_EQ(drive_->LoadError(), "") << DescribeDisc(*drive_);
    }
};

TEST_F(RobustnessTest, RandomCommandsGetDriveAnswersAndLeaveLoadableDiscs) {
    for (MediumKind kind : {MediumKind::CDR, MediumKind::CDRW, MediumKind::DVDR, MediumKind::DVDRW,
                            MediumKind::DVDPlusR, MediumKind::DVDPlusRW, MediumKind::DVDRAM}) {
        SCOPED_TRACE(InfoOf(kind).name);
        Insert(kind, InfoOf(kind).dvd ? 4000 : 40000); // room for a few CD sessions with their gaps
        for (int round = 0; round < 4; ++round) {
            // Each round starts from a write mode the medium takes, then anything goes.
            const bool dvdMinus = kind == MediumKind::DVDR || kind == MediumKind::DVDRW;
            // Track mode and block type belong together: audio with raw blocks, data with Mode 1.
            const bool audio = !dvdMinus && Pick(3) == 0;
            SetWriteParameters(dvdMinus ? 0x02 : 0x01, (Pick(2) ? 0xC0 : 0x00) | (audio ? 0x00 : 0x04),
                               audio ? 0x00 : 0x08);
            for (int i = 0; i < 500; ++i) {
                RandomCommand();
                if (HasFatalFailure())
                    return;
            }
            ExpectLoadsAgain();
        }
    }
}

// A disc with a closed session of a data and an audio track and an open second session, its
// description then damaged in many ways.
TEST_F(RobustnessTest, DamagedDiscDescriptionsAreRefusedOrServed) {
    Insert(MediumKind::CDRW);
    SetWriteParameters(0x01, 0xC4, 0x08);
    ASSERT_TRUE(Write(0, 300).Good()); // a CD track holds at least 300 blocks
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    SetWriteParameters(0x01, 0xC0, 0x00);
    ASSERT_TRUE(Write(300 + 150, 300, 2352).Good());
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(None({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}).Good());
    SetWriteParameters(0x01, 0xC4, 0x08);
    const std::int32_t second = *drive_->NextWritableAddress();
    ASSERT_TRUE(Write(second, 20).Good());
    drive_.reset();
    const auto folder = dir_.Path() / "vdrive0";
    std::ifstream in(folder / "medium.json");
    const nlohmann::json original = nlohmann::json::parse(in);
    ASSERT_EQ(original.at("tracks").size(), 3u);

    // Where a mutation can strike: every number and flag of the description.
    const auto leavesOf = [](const nlohmann::json& j) {
        std::vector<nlohmann::json::json_pointer> leaves;
        const nlohmann::json flat = j.flatten();
        for (const auto& [path, value] : flat.items())
            if (value.is_number() || value.is_boolean())
                leaves.emplace_back(path);
        return leaves;
    };
    const std::int64_t capacity = original.at("capacity").get<std::int64_t>();
    const std::int64_t numbers[] = {
        -151, -150, -1, 0, 1, 2, 3, 40, 99, 150, 6750, capacity - 1, capacity, capacity + 1, 0x7FFFFFFF};
    const char* kinds[] = {"cd-r",  "cd-rw",  "cd-rom",  "dvd-r",  "dvd-rw",
                           "dvd+r", "dvd+rw", "dvd-ram", "dvd-rom"};

    int served = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        nlohmann::json damaged = original;
        for (int n = 1 + Pick(3); n > 0; --n) {
            const int what = Pick(10);
            if (what < 6) {
                const auto leaves = leavesOf(damaged);
                auto& leaf = damaged[leaves[static_cast<std::size_t>(Pick(static_cast<int>(leaves.size())))]];
                if (leaf.is_boolean())
                    leaf = !leaf.get<bool>();
                else
                    leaf = Pick(2) ? numbers[Pick(static_cast<int>(std::size(numbers)))]
                                   : leaf.get<std::int64_t>() + Pick(3) - 1;
            } else if (what < 8) {
                auto& list = damaged[Pick(2) ? "tracks" : "sessions"];
                if (!list.empty())
                    list.erase(static_cast<std::size_t>(Pick(static_cast<int>(list.size()))));
            } else if (what < 9) {
                damaged["kind"] = kinds[Pick(static_cast<int>(std::size(kinds)))];
            } else {
                damaged["sessions"].push_back(damaged["sessions"].back());
            }
        }
        std::ofstream(folder / "medium.json", std::ios::trunc) << damaged.dump();
        drive_ = std::make_unique<VirtualDrive>(DriveConfig{}, folder, false, clock_);
        const bool loaded = drive_->LoadError().empty();
        (loaded ? served : refused) += 1;
        const std::int32_t nwa = drive_->NextWritableAddress().value_or(0);
        const auto u = static_cast<std::uint32_t>(nwa);
        const Bytes battery[] = {
            {0x00, 0, 0, 0, 0, 0},
            {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0},
            {0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 48, 0},
            {0x52, 0x01, 0, 0, 0, 1, 0, 0, 48, 0},
            {0x52, 0x01, 0, 0, 0, 3, 0, 0, 48, 0},
            {0x52, 0x00, 0, 0, 0, 40, 0, 0, 48, 0},
            {0x52, 0x02, 0, 0, 0, 2, 0, 0, 48, 0},
            {0x43, 0, 0, 0, 0, 0, 0, 0, 200, 0},
            {0x43, 0x02, 0, 0, 0, 0, 2, 0, 200, 0},
            {0x43, 0x02, 0x01, 0, 0, 0, 0, 0, 12, 0},
            {0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 28, 0},
            {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0},
            {0x46, 0, 0, 0, 0, 0, 0, 1, 0, 0},
            {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},
            {0x28, 0, 0, 0, 0, 200, 0, 0, 1, 0},
        };
        for (const Bytes& cdb : battery)
            ASSERT_TRUE(
                Sound(*drive_, cdb, cdb[0] == 0x00 ? DataDirection::None : DataDirection::In, Bytes(4096)));
        const Bytes changes[] = {
            {0x2A, 0, static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
             static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u), 0, 0, 1, 0},
            {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0x5B, 0, 0x01, 0, 0, 0xFF, 0, 0, 0, 0},
            {0x53, 0, 0, 0, 0, 0, 0, 0, 16, 0},
            {0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0},
            {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        };
        for (const Bytes& cdb : changes)
            ASSERT_TRUE(
                Sound(*drive_, cdb, cdb[0] == 0x2A ? DataDirection::Out : DataDirection::None, Bytes(2352)));
        EXPECT_FALSE(DescribeDisc(*drive_).empty());
        if (loaded) {
            ExpectLoadsAgain();
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace vemor::vdrive::test
