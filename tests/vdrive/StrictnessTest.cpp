// The recorder refuses and delays what a strict real recorder refuses and delays: busy after
// Immed, a buffer that fills, short CD tracks, mode pages that do not belong together, partly
// written reservations, unaligned restricted-overwrite writes, slow certification, and test
// writes that must leave the disc as it was.

#include "VDriveFixture.h"

#include <fstream>
#include <future>
#include <thread>

namespace vemor::vdrive::test {
namespace {

using std::chrono::milliseconds;

class StrictnessTest : public VDriveTest {
protected:
    Bytes Read(std::initializer_list<int> cdb) {
        Bytes reply;
        auto r = In(cdb, reply);
        EXPECT_TRUE(r.Good()) << int(r.Key()) << "/" << int(r.Asc()) << "/" << int(r.Ascq());
        return reply;
    }
    CommandResult Sync(bool immed = false) { return None({0x35, immed ? 0x02 : 0, 0, 0, 0, 0, 0, 0, 0, 0}); }
    CommandResult TestUnitReady() { return None({0x00, 0, 0, 0, 0, 0}); }
    CommandResult ReadDiscInfo() {
        Bytes reply;
        return In({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, reply);
    }
    // A raw WRITE (10) of `blocks` 2048-byte blocks, without the fixture's wait for a full buffer.
    CommandResult RawWrite(std::int32_t lba, int blocks) {
        Bytes data(static_cast<std::size_t>(blocks) * 2048, 0x5A);
        auto u = static_cast<std::uint32_t>(lba);
        return Out({0x2A, 0, int(u >> 24), int(u >> 16 & 0xFF), int(u >> 8 & 0xFF), int(u & 0xFF), 0,
                    blocks >> 8, blocks & 0xFF, 0},
                   data);
    }
    // MODE SELECT of page 05h with bytes 0, 2, 3, 4 and 8 as given.
    CommandResult SelectPage(std::uint8_t code, std::uint8_t byte2, std::uint8_t byte3,
                             std::uint8_t blockType, std::uint8_t sessionFormat = 0) {
        Bytes page(8 + 52, 0);
        page[8] = code;
        page[9] = 0x32;
        page[10] = byte2;
        page[11] = byte3;
        page[12] = blockType;
        page[16] = sessionFormat;
        page[8 + 15] = 150;
        return Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<int>(page.size()), 0}, page);
    }
    void WriteTrack(std::int32_t lba, int blocks) {
        for (int done = 0; done < blocks; done += 32)
            ASSERT_TRUE(Write(lba + done, std::min(32, blocks - done)).Good());
    }
    std::uint32_t ImmedBusyMs() const { return drive_->Config().immedBusyMs; }
};

// After SYNCHRONIZE CACHE or CLOSE TRACK/SESSION with Immed the drive answers at once and stays
// busy: readiness and disc information say so until it has finished; without Immed it is
// ready when the command returns.
TEST_F(StrictnessTest, ImmedFlushAndCloseLeaveTheDriveBusy) {
    struct Case {
        const char* name;
        std::initializer_list<int> cdb;
        bool busy;
    };
    const Case cases[] = {
        {"sync immed", {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"sync", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"close session immed", {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}, true},
        {"close session", {0x5B, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(MediumKind::CDR);
        SetWriteParameters(0x01, 0xC4, 0x08);
        WriteTrack(0, 300);
        ASSERT_TRUE(Sync().Good());
        ASSERT_TRUE(None(c.cdb).Good());
        if (!c.busy) {
            EXPECT_TRUE(TestUnitReady().Good());
            continue;
        }
        EXPECT_TRUE(HasSense(TestUnitReady(), {2, 0x04, 0x07}));
        EXPECT_TRUE(HasSense(ReadDiscInfo(), {2, 0x04, 0x07}));
        EXPECT_TRUE(HasSense(SelectPage(0x05, 0x01, 0x04, 0x08), {2, 0x04, 0x07})) << "no page while busy";
        Bytes inquiry;
        EXPECT_TRUE(In({0x12, 0, 0, 0, 96, 0}, inquiry).Good()) << "identity is answered while busy";
        clock_->Advance(milliseconds(ImmedBusyMs() - 1));
        EXPECT_TRUE(HasSense(TestUnitReady(), {2, 0x04, 0x07}));
        clock_->Advance(milliseconds(1));
        EXPECT_TRUE(TestUnitReady().Good());
        EXPECT_TRUE(ReadDiscInfo().Good());
    }
}

// The buffer takes 2 MB; it drains at the write speed in use. A write that does not fit gets
// LONG WRITE IN PROGRESS and records nothing; once the drive has written enough the same write
// goes in. Formatted rewritable media hold the command instead.
TEST_F(StrictnessTest, AFullBufferAnswersLongWriteInProgress) {
    Insert(MediumKind::CDR);
    SetWriteParameters(0x01, 0x04, 0x08);
    // The buffer size as the capabilities page states it, in kB.
    const std::uint32_t bufferBytes = Be16(Read({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 100, 0}), 8 + 12) * 1024u;
    ASSERT_EQ(bufferBytes, 2u * 1024 * 1024);
    const int bufferBlocks = static_cast<int>(bufferBytes / 2048);
    for (int lba = 0; lba < bufferBlocks; lba += 32)
        ASSERT_TRUE(RawWrite(lba, 32).Good()) << lba;
    EXPECT_TRUE(HasSense(RawWrite(bufferBlocks, 32), {2, 0x04, 0x08}));
    EXPECT_EQ(NextWritable(), bufferBlocks) << "the refused write recorded nothing";
    Bytes capacity = Read({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0});
    EXPECT_EQ(Be32(capacity, 8), 0u) << "no room left";

    // 32 blocks at the 48x the drive writes CD-R at (8467 kB/s) take 7.74 ms.
    clock_->Advance(milliseconds(7));
    EXPECT_TRUE(HasSense(RawWrite(bufferBlocks, 32), {2, 0x04, 0x08}));
    clock_->Advance(milliseconds(1));
    EXPECT_TRUE(RawWrite(bufferBlocks, 32).Good());

    // A flush without Immed returns once the buffer is on the disc.
    auto before = clock_->Now();
    ASSERT_TRUE(Sync().Good());
    EXPECT_GE(clock_->Now() - before, milliseconds(240)) << "2 MB at 8467 kB/s";
    EXPECT_EQ(Be32(Read({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}), 8), bufferBytes);

    Insert(MediumKind::DVDPlusRW);
    for (int lba = 0; lba < bufferBlocks + 64; lba += 32)
        ASSERT_TRUE(RawWrite(lba, 32).Good()) << "a formatted rewritable disc waits for room: " << lba;
}

TEST_F(StrictnessTest, BufferFullSwitchAnswersEachWriteOnce) {
    Insert(MediumKind::CDR);
    SetWriteParameters(0x01, 0x04, 0x08);
    drive_->Faults().bufferFullWrites = 2;
    for (int lba : {0, 16}) {
        EXPECT_TRUE(HasSense(RawWrite(lba, 16), {2, 0x04, 0x08}));
        EXPECT_TRUE(RawWrite(lba, 16).Good()) << "the same write sent again goes in";
    }
    EXPECT_TRUE(RawWrite(32, 16).Good());
    EXPECT_EQ(NextWritable(), 48);
}

// A CD track holds at least 300 blocks (4 seconds): a shorter track is refused at close and
// stays open, and a cue sheet with a shorter track is refused.
TEST_F(StrictnessTest, CdTracksUnder300BlocksAreRefused) {
    Insert(MediumKind::CDR);
    SetWriteParameters(0x01, 0xC4, 0x08);
    WriteTrack(0, 299);
    EXPECT_TRUE(HasSense(Sync(), {5, 0x72, 0x03}));
    EXPECT_TRUE(HasSense(None({0x5B, 0x00, 0x01, 0, 0, 0xFF, 0, 0, 0, 0}), {5, 0x72, 0x03}));
    EXPECT_EQ(NextWritable(), 299) << "the track is still open";
    ASSERT_TRUE(Write(299, 1).Good());
    EXPECT_TRUE(Sync().Good());
    EXPECT_EQ(NextWritable(), 300 + 150);

    // Cue sheets: an audio track of 299 frames, then of 300.
    for (int frames : {299, 300}) {
        SCOPED_TRACE(frames);
        Insert(MediumKind::CDR);
        SetWriteParameters(0x02, 0x00, 0x00);
        int end = 150 + frames;
        Bytes cue = {0x01,
                     0x00,
                     0x00,
                     0x01,
                     0,
                     0,
                     0,
                     0,
                     0x01,
                     0x01,
                     0x00,
                     0x00,
                     0,
                     0,
                     0,
                     0,
                     0x01,
                     0x01,
                     0x01,
                     0x00,
                     0,
                     0,
                     2,
                     0,
                     0x01,
                     0xAA,
                     0x01,
                     0x01,
                     0,
                     static_cast<std::uint8_t>(end / 4500),
                     static_cast<std::uint8_t>(end / 75 % 60),
                     static_cast<std::uint8_t>(end % 75)};
        auto r = Out({0x5D, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(cue.size()), 0}, cue);
        EXPECT_TRUE(HasSense(r, frames < 300 ? Sense{5, 0x26, 0} : Good));
    }
}

// MODE SENSE marks both pages savable (PS); a page sent back with PS set is refused and the
// drive keeps its page. Track mode, data block type and session format must belong together.
TEST_F(StrictnessTest, WriteParameterPagesAreChecked) {
    Insert(MediumKind::CDR);
    Bytes sense = Read({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 100, 0});
    EXPECT_EQ(sense[8], 0x85);
    Bytes capabilities = Read({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 100, 0});
    EXPECT_EQ(capabilities[8], 0xAA);

    struct Case {
        const char* name;
        std::uint8_t code, byte2, byte3, blockType, sessionFormat;
        bool accepted;
    };
    const Case cases[] = {
        {"data mode 1", 0x05, 0x01, 0x04, 0x08, 0x00, true},
        {"data XA form 1", 0x05, 0x01, 0x04, 0x0A, 0x20, true},
        {"audio", 0x05, 0x02, 0x00, 0x00, 0x00, true},
        {"DVD-R disc at once", 0x05, 0x02, 0x05, 0x08, 0x00, true},
        {"PS set", 0x85, 0x01, 0x04, 0x08, 0x00, false},
        {"audio track mode, data blocks", 0x05, 0x01, 0x00, 0x08, 0x00, false},
        {"data track mode, raw blocks", 0x05, 0x02, 0x04, 0x00, 0x00, false},
        {"unknown session format", 0x05, 0x01, 0x04, 0x08, 0x30, false},
        {"link size 0 marked valid", 0x05, 0x21, 0x04, 0x08, 0x00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SelectPage(0x05, 0x01, 0xC4, 0x08).Good());
        auto r = SelectPage(c.code, c.byte2, c.byte3, c.blockType, c.sessionFormat);
        EXPECT_TRUE(HasSense(r, c.accepted ? Good : Sense{5, 0x26, 0}));
        auto page = drive_->WriteParameters();
        EXPECT_EQ(page[3], c.accepted ? c.byte3 : 0xC4) << "a refused page leaves the old one in place";
    }
}

// The session format of the page goes into the disc information when the session closes.
TEST_F(StrictnessTest, SessionFormatIsRecorded) {
    struct Case {
        std::uint8_t byte3, blockType, sessionFormat;
        int blockSize;
    };
    for (const Case& c : {Case{0xC0, 0x00, 0x00, 2352}, Case{0xC4, 0x08, 0x20, 2048}}) {
        SCOPED_TRACE(int(c.sessionFormat));
        Insert(MediumKind::CDR);
        ASSERT_TRUE(SelectPage(0x05, 0x01, c.byte3, c.blockType, c.sessionFormat).Good());
        for (int done = 0; done < 300; done += 10)
            ASSERT_TRUE(Write(done, 10, c.blockSize).Good());
        ASSERT_TRUE(Sync().Good());
        ASSERT_TRUE(None({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}).Good());
        Reopen();
        EXPECT_EQ(Read({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0})[8], c.sessionFormat);
    }
}

TEST_F(StrictnessTest, APartlyWrittenReservationIsReportedAtClose) {
    Insert(MediumKind::DVDR);
    SetWriteParameters(0x02, 0x05, 0x08);
    ASSERT_TRUE(None({0x53, 0, 0, 0, 0, 0, 0, 0, 100, 0}).Good());
    WriteTrack(0, 99);
    EXPECT_TRUE(HasSense(Sync(), {5, 0x72, 0x04}));
    ASSERT_TRUE(Write(99, 1).Good());
    EXPECT_TRUE(Sync().Good());
    EXPECT_EQ(Read({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0})[2] & 0x03, 2) << "disc at once closes the disc";
}

// A DVD-R is closed as its drive closes it: the track (RZone) by its number, then the border.
// A border over an RZone that is still open is refused; closing a reservation that a burn left
// half-written pads it to its end. A disc written at once keeps its one session.
TEST_F(StrictnessTest, DvdRTracksAreClosedByNumberThenTheBorder) {
    const struct {
        const char* name;
        std::uint8_t writeType;   // page 05h byte 2
        int reserve;              // blocks reserved first, 0 for none
        Sense borderWhileOpen;    // CLOSE SESSION before the track is closed
        std::int32_t trackBlocks; // the track once closed
        int discStatus;           // after the border
    } cases[] = {
        {"incremental", 0x00, 0, {5, 0x72, 0x03}, 64, 1},
        {"at once, half-written", 0x02, 100, {5, 0x72, 0x04}, 100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(MediumKind::DVDR);
        ASSERT_TRUE(SelectPage(0x05, c.writeType, 0xC5, 0x08).Good());
        if (c.reserve) {
            ASSERT_TRUE(None({0x53, 0, 0, 0, 0, 0, 0, 0, c.reserve, 0}).Good());
        }
        WriteTrack(0, 64);
        EXPECT_TRUE(HasSense(None({0x5B, 0, 0x01, 0, 0, 0xFF, 0, 0, 0, 0}), {5, 0x24, 0}))
            << "no track FFh on a DVD-R";
        EXPECT_TRUE(HasSense(None({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}), c.borderWhileOpen));
        ASSERT_TRUE(None({0x5B, 0, 0x01, 0, 0, 1, 0, 0, 0, 0}).Good());
        const Bytes track = TrackInfo(1);
        EXPECT_EQ(Be32(track, 24), static_cast<std::uint32_t>(c.trackBlocks)) << "the track's size";
        ASSERT_TRUE(None({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}).Good());
        EXPECT_EQ(Read({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0})[2] & 0x03, c.discStatus);
        const Medium m = *drive_->CurrentMedium();
        ASSERT_EQ(m.sessions.size(), 1u);
        EXPECT_TRUE(m.sessions[0].closed);
    }
}

TEST_F(StrictnessTest, RestrictedOverwriteTakesWholeEccBlocks) {
    Insert(MediumKind::DVDRW);
    Bytes list = {0x00, 0x02, 0x00, 0x08, 0, 0x23, 0x12, 0x80, 0x54, 0, 0, 16};
    ASSERT_TRUE(Out({0x04, 0x11, 0, 0, 0, 0}, list).Good());
    clock_->Advance(milliseconds(drive_->Config().formatMs));
    EXPECT_TRUE(Write(32, 16).Good());
    EXPECT_TRUE(Write(0, 32).Good());
    EXPECT_TRUE(HasSense(Write(1, 16), {5, 0x21, 0x02})) << "unaligned address";
    EXPECT_TRUE(HasSense(Write(48, 8), {5, 0x21, 0x02})) << "part of a block";
}

// DVD-RAM is certified unless the host asks for no certification (DCRT), which takes minutes.
TEST_F(StrictnessTest, DvdRamCertificationTakesMinutes) {
    for (std::uint8_t header : {0x02, 0x22}) {
        SCOPED_TRACE(int(header));
        Insert(MediumKind::DVDRAM);
        Bytes list = {0x00, header, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20, 0, 0, 0x08, 0};
        ASSERT_TRUE(Out({0x04, 0x11, 0, 0, 0, 0}, list).Good());
        clock_->Advance(milliseconds(drive_->Config().formatMs));
        EXPECT_TRUE(HasSense(TestUnitReady(), header & 0x20 ? Good : Sense{2, 0x04, 0x04}));
        clock_->Advance(milliseconds(drive_->Config().certifyMs));
        EXPECT_TRUE(TestUnitReady().Good());
    }
    EXPECT_GE(DriveConfig{}.certifyMs, 60000u);
}

// A test write on DVD-R and DVD-RW follows every step of a disc at once write, reservation and
// time stamp included, and leaves the disc as it was: blank, with nothing reserved.
TEST_F(StrictnessTest, TestWriteLeavesDvdMinusMediaBlank) {
    for (MediumKind kind : {MediumKind::DVDR, MediumKind::DVDRW}) {
        SCOPED_TRACE(InfoOf(kind).name);
        Insert(kind);
        auto before = drive_->CurrentMedium();
        SetWriteParameters(0x12, 0x05, 0x08);
        ASSERT_TRUE(None({0x53, 0, 0, 0, 0, 0, 0, 0, 64, 0}).Good());
        Bytes stamp(22, 0);
        stamp[1] = 20;
        std::string digits = "20261212235900";
        std::copy(digits.begin(), digits.end(), stamp.begin() + 8);
        ASSERT_TRUE(Out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp).Good());
        WriteTrack(0, 64);
        EXPECT_TRUE(HasSense(Write(64, 16), {5, 0x63, 0}))
            << "the simulated reservation still ends the track";
        ASSERT_TRUE(Sync().Good());
        Reopen();
        auto after = drive_->CurrentMedium();
        ASSERT_TRUE(after && before);
        EXPECT_TRUE(after->IsBlank());
        EXPECT_FALSE(after->finalized);
        EXPECT_TRUE(after->timeStamp.empty());
        EXPECT_EQ(Read({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0})[2] & 0x03, 0) << "blank";
        EXPECT_EQ(NextWritable(1), 0);
    }
}

// A WRITE at the held block waits before it changes anything; the drive answers other
// commands meanwhile; released, the write completes.
TEST_F(StrictnessTest, AHeldWriteWaitsUntilReleased) {
    Insert(MediumKind::CDR);
    SetWriteParameters(0x01, 0x04, 0x08);
    drive_->HoldWriteAt(40);
    ASSERT_TRUE(Write(0, 32).Good()) << "not the held block";
    auto held = std::async(std::launch::async, [this] { return Write(32, 16); });
    ASSERT_TRUE(drive_->WaitUntilHeld(std::chrono::seconds(10)));
    EXPECT_TRUE(TestUnitReady().Good());
    EXPECT_EQ(NextWritable(), 32) << "nothing of the held write is recorded yet";
    drive_->ReleaseHold();
    EXPECT_TRUE(held.get().Good());
    EXPECT_EQ(NextWritable(), 48);
}

TEST_F(StrictnessTest, AHoldFromTheConfigurationIsReleasedByAFile) {
    DriveConfig config;
    config.faults.holdWriteLba = 10;
    config.faults.holdReleaseFile = (dir_.Path() / "release").string();
    drive_ = std::make_unique<VirtualDrive>(config, dir_.Path() / "held", true, clock_);
    TestUnitReady();
    SetWriteParameters(0x01, 0x04, 0x08);
    auto held = std::async(std::launch::async, [this] { return Write(0, 16); });
    ASSERT_TRUE(drive_->WaitUntilHeld(std::chrono::seconds(10)));
    EXPECT_TRUE(std::filesystem::exists(config.faults.holdReleaseFile + ".held"));
    std::ofstream(config.faults.holdReleaseFile).put('\n');
    EXPECT_TRUE(held.get().Good());
}

} // namespace
} // namespace vemor::vdrive::test
