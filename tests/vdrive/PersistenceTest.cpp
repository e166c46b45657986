// The disc as the next program finds it: a stream of writes is recorded as it goes, so that a
// program that dies half-way leaves an open track; a change that cannot be saved (a full file
// system, a folder that refuses the file) leaves the old disc and fails the command.

#include "VDriveFixture.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/resource.h>

namespace vemor::vdrive::test {
namespace {

class PersistenceTest : public VDriveTest {
protected:
    // The disc as another program, started now, finds it in the folder.
    Medium Found() {
        VirtualDrive other(DriveConfig{}, dir_.Path() / "vdrive0", false, clock_);
        EXPECT_EQ(other.LoadError(), "");
        auto m = other.CurrentMedium();
        EXPECT_TRUE(m.has_value());
        return m ? *m : Medium{};
    }
    // A blank disc of `kind` with the write parameters of its usual burn; the first LBA to write.
    std::int32_t Prepare(MediumKind kind) {
        Insert(kind);
        if (kind == MediumKind::DVDR) {
            SetWriteParameters(0x02, 0x05, 0x08); // disc at once in a reserved track
            EXPECT_TRUE(None({0x53, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}).Good()) << "reserve 4096 blocks";
        } else {
            SetWriteParameters(0x01, 0xC4, 0x08); // track at once, data, next session allowed
        }
        return 0;
    }
};

// Each medium: the writes of a burn reach the folder while the stream goes on, without waiting
// for the flush that a killed program never sends.
TEST_F(PersistenceTest, AStreamOfWritesIsRecordedAsItGoes) {
    for (MediumKind kind : {MediumKind::CDR, MediumKind::DVDPlusR, MediumKind::DVDR}) {
        SCOPED_TRACE(InfoOf(kind).name);
        std::int32_t lba = Prepare(kind);
        ASSERT_TRUE(Write(lba, 16).Good());
        lba += 16;
        Medium m = Found();
        ASSERT_EQ(m.tracks.size(), 1u) << "the write that opens a track is recorded at once";
        EXPECT_FALSE(m.tracks[0].closed);
        EXPECT_EQ(m.tracks[0].recorded, 16);
        // Writes of 16 blocks, as a burn sends them, until more than a buffer's worth went by.
        while (lba < 16 + 2 * 1024) {
            ASSERT_TRUE(Write(lba, 16).Good());
            lba += 16;
        }
        m = Found();
        ASSERT_EQ(m.tracks.size(), 1u);
        EXPECT_FALSE(m.tracks[0].closed);
        EXPECT_GT(m.tracks[0].recorded, 16) << "the stream moved on in the folder as well";
        EXPECT_LE(m.tracks[0].recorded, lba) << "never more than was written";
        EXPECT_EQ(m.sessions.size(), 1u);
        EXPECT_FALSE(m.sessions[0].closed);
    }
}

// A change the folder cannot take: the command that made it fails as a write error, and both the
// folder and the drive keep the disc as it was before the command.
TEST_F(PersistenceTest, AChangeThatCannotBeSavedLeavesTheOldDisc) {
    ::signal(SIGXFSZ, SIG_IGN); // a write past the file size limit fails with EFBIG instead
    rlimit usual{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &usual), 0);
    const auto tmp = [this] { return dir_.Path() / "vdrive0" / "medium.json.tmp"; };
    const struct {
        const char* name;
        std::function<void()> arm, disarm;
    } failures[] = {
        // Files cannot grow past a few bytes: what a full file system does to the new description.
        {"full file system",
         [&usual] {
             rlimit small{64, usual.rlim_max};
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&usual] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &usual), 0); }},
        // The temporary file cannot be made (a folder that refuses it, even to root).
        {"folder refuses the new file", [&] { std::filesystem::create_directory(tmp()); },
         [&] { std::filesystem::remove(tmp()); }},
    };
    const struct {
        const char* name;
        std::initializer_list<int> cdb;
    } commands[] = {
        {"close session", {0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}},
        {"close track", {0x5B, 0, 0x01, 0, 0, 0xFF, 0, 0, 0, 0}},
        {"flush", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& f : failures) {
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            // One closed session, and a second track written into the next one.
            Insert(MediumKind::CDR);
            SetWriteParameters(0x01, 0xC4, 0x08);
            ASSERT_TRUE(Write(0, 300).Good());
            ASSERT_TRUE(None({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}).Good());
            const std::int32_t next = NextWritable();
            ASSERT_TRUE(Write(next, 320).Good());
            Reopen(); // as the next program finds it
            SetWriteParameters(0x01, 0xC4, 0x08);
            const Medium before = Found();
            ASSERT_EQ(before.tracks.size(), 2u);
            ASSERT_FALSE(before.tracks[1].closed);

            f.arm();
            const CommandResult r = None(c.cdb);
            f.disarm();
            EXPECT_TRUE(HasSense(r, {3, 0x0C, 0})) << "the command could not be recorded";
            const Medium after = Found();
            EXPECT_EQ(after.tracks.size(), 2u);
            EXPECT_EQ(after.sessions.size(), 2u);
            EXPECT_TRUE(after.sessions[0].closed) << "the earlier session is still there";
            EXPECT_FALSE(after.tracks[1].closed) << "the new state was not kept";
            EXPECT_EQ(after.tracks[1].recorded, before.tracks[1].recorded);
            EXPECT_FALSE(std::filesystem::exists(tmp()));
            ASSERT_TRUE(drive_->CurrentMedium().has_value());
            EXPECT_FALSE(drive_->CurrentMedium()->tracks[1].closed) << "the drive went back as well";

            // With room again, the same command goes through.
            ASSERT_TRUE(None(c.cdb).Good());
            EXPECT_TRUE(Found().tracks[1].closed);
        }
        // A write that opens a track: refused, and the disc stays blank.
        SCOPED_TRACE(std::string(f.name) + ", first write");
        Insert(MediumKind::CDR);
        SetWriteParameters(0x01, 0xC4, 0x08);
        f.arm();
        const CommandResult r = Write(0, 16);
        f.disarm();
        EXPECT_TRUE(HasSense(r, {3, 0x0C, 0}));
        EXPECT_TRUE(Found().IsBlank());
        EXPECT_TRUE(drive_->CurrentMedium()->IsBlank());
        EXPECT_EQ(NextWritable(), 0);
    }
    ::signal(SIGXFSZ, SIG_DFL);
}

} // namespace
} // namespace vemor::vdrive::test
