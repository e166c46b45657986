// Command blocks against the virtual recorder and the answers an MMC drive gives them.

#include "VDriveFixture.h"
#include "vdrive/Export.h"

#include <array>
#include <fstream>
#include <functional>

namespace vemor::vdrive::test {
namespace {

using CommandTest = VDriveTest;

// Requests a real recorder refuses, each with the sense it gives, against a blank CD-R.
TEST_F(CommandTest, RefusedRequestsGetTheirSense) {
    // Each case gives a command block, its direction, the data it sends when the direction is Out,
    // and the sense expected. Good marks the cases that must succeed.
    struct Case {
        const char* what;
        std::initializer_list<int> cdb;
        DataDirection dir;
        Bytes data;
        Sense sense;
    };
    // Eight header bytes followed by write parameters page 05h with page length 32h, 60 bytes in
    // all. Page byte 2 carries write type 3, raw. The same list gets a different sense when the
    // page-format bit of MODE SELECT is clear.
    const Bytes raw = [] {
        Bytes p(8 + 52, 0);
        p[8] = 0x05, p[9] = 0x32, p[10] = 0x03, p[11] = 0x04, p[12] = 0x08;
        return p;
    }();
    const Bytes streaming8(8, 0);
    const Bytes cue(24, 0);
    const Case cases[] = {
        {"unknown operation code", {0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, {}, {5, 0x20, 0}},
        {"link bit in the control byte", {0x00, 0, 0, 0, 0, 0x01}, DataDirection::None, {}, {5, 0x24, 0}},
        {"command block too short", {0x28, 0, 0, 0, 0}, DataDirection::In, {}, {5, 0x24, 0}},
        {"reserved bits of READ CAPACITY",
         {0x25, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         DataDirection::In,
         {},
         {5, 0x24, 0}},
        {"vital product data", {0x12, 0x01, 0x80, 0, 36, 0}, DataDirection::In, {}, {5, 0x24, 0}},
        {"descriptor sense", {0x03, 0x01, 0, 0, 18, 0}, DataDirection::In, {}, {5, 0x24, 0}},
        {"TOC of a blank disc", {0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, DataDirection::In, {}, {5, 0x24, 0}},
        {"full TOC is not offered",
         {0x43, 0x02, 0x02, 0, 0, 0, 1, 0, 100, 0},
         DataDirection::In,
         {},
         {5, 0x24, 0}},
        {"saved mode values", {0x5A, 0, 0xC5, 0, 0, 0, 0, 0, 100, 0}, DataDirection::In, {}, {5, 0x39, 0}},
        {"mode page 01h", {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 100, 0}, DataDirection::In, {}, {5, 0x24, 0}},
        {"raw write type", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, DataDirection::Out, raw, {5, 0x26, 0}},
        {"mode select without page format",
         {0x55, 0x00, 0, 0, 0, 0, 0, 0, 60, 0},
         DataDirection::Out,
         raw,
         {5, 0x24, 0}},
        {"write off the next writable address",
         {0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0},
         DataDirection::Out,
         Bytes(2048),
         {5, 0x21, 2}},
        {"read of an unrecorded block",
         {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         DataDirection::In,
         {},
         {5, 0x21, 0}},
        {"close session of a blank disc",
         {0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0},
         DataDirection::None,
         {},
         {5, 0x2C, 4}},
        {"finalise function 5 on a CD",
         {0x5B, 0, 0x05, 0, 0, 0, 0, 0, 0, 0},
         DataDirection::None,
         {},
         {5, 0x24, 0}},
        {"close function 3", {0x5B, 0, 0x03, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, {}, {5, 0x24, 0}},
        {"blank a CD-R", {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, {}, {5, 0x30, 5}},
        {"format a CD-R", {0x04, 0x11, 0, 0, 0, 0}, DataDirection::Out, Bytes(16), {5, 0x30, 6}},
        {"cue sheet in track at once mode",
         {0x5D, 0, 0, 0, 0, 0, 0, 0, 24, 0},
         DataDirection::Out,
         cue,
         {5, 0x2C, 0}},
        {"reserve zero blocks", {0x53, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, {}, {5, 0x24, 0}},
        {"reserve more than the disc holds",
         {0x53, 0, 0, 0, 0, 0, 0x06, 0, 0, 0},
         DataDirection::None,
         {},
         {5, 0x24, 0}},
        {"DVD time stamp on a CD",
         {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0},
         DataDirection::Out,
         Bytes(22),
         {5, 0x30, 5}},
        {"short streaming descriptor",
         {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0},
         DataDirection::Out,
         streaming8,
         {5, 0x1A, 0}},
        {"disc information of type 1",
         {0x51, 0x01, 0, 0, 0, 0, 0, 0, 34, 0},
         DataDirection::In,
         {},
         {5, 0x24, 0}},
        {"track 2 of a blank disc",
         {0x52, 0x01, 0, 0, 0, 2, 0, 0, 48, 0},
         DataDirection::In,
         {},
         {5, 0x24, 0}},
        {"track 0", {0x52, 0x01, 0, 0, 0, 0, 0, 0, 48, 0}, DataDirection::In, {}, {5, 0x24, 0}},
        {"configuration type 3", {0x46, 0x03, 0, 0, 0, 0, 0, 0, 8, 0}, DataDirection::In, {}, {5, 0x24, 0}},
        {"ATIP is fine", {0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 28, 0}, DataDirection::In, {}, Good},
        {"flagged reserve is fine on a blank disc",
         {0x53, 0, 0, 0, 0, 0, 0, 0x10, 0, 0},
         DataDirection::None,
         {},
         Good},
    };
    for (const auto& c : cases) {
        // Each case starts on a fresh blank CD-R, so no state carries over from the case before
        // it.
        Insert(MediumKind::CDR);
        // Out cases send their data. The others receive into 512 bytes, which is more than any
        // allocation length in the table (the largest is 100).
        Bytes buffer = c.dir == DataDirection::Out ? c.data : Bytes(512, 0);
        Bytes cdb;
        for (int b : c.cdb)
            cdb.push_back(static_cast<std::uint8_t>(b));
        auto r = drive_->Execute(cdb, c.dir, buffer);
        EXPECT_TRUE(HasSense(r, c.sense)) << c.what;
    }
}

// What each blank medium reports about itself.
TEST_F(CommandTest, BlankMediaDescribeThemselves) {
    // trackForInfo is FFh, the invisible track, for CDs and track 1 for DVDs. The capacity is the
    // next writable address plus the free blocks, for example 0 + 359849 on a blank CD-R.
    struct Case {
        MediumKind kind;
        std::uint16_t profile;
        bool erasable;
        std::uint8_t discStatus; // byte 2 bits 0..1
        std::uint32_t capacity;
        int trackForInfo;
    };
    const Case cases[] = {
        {MediumKind::CDR, 0x0009, false, 0, 359849, 0xFF},
        {MediumKind::CDRW, 0x000A, true, 0, 359849, 0xFF},
        {MediumKind::DVDR, 0x0011, false, 0, 2298496, 1},
        {MediumKind::DVDRW, 0x0014, true, 0, 2298496, 1},
        {MediumKind::DVDPlusR, 0x001B, false, 0, 2295104, 1},
        {MediumKind::DVDPlusRW, 0x001A, true, 0, 2295104, 1},
        {MediumKind::DVDRAM, 0x0012, true, 2, 2236704, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(InfoOf(c.kind).name);
        Insert(c.kind);
        Bytes reply;
        // GET CONFIGURATION reports the current profile in header bytes 6..7.
        ASSERT_TRUE(In({0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}, reply).Good());
        EXPECT_EQ(Be16(reply, 6), c.profile);
        // 56 bytes are allowed but only 34 come back, the size of the disc information answer; the
        // reply vector holds only what was sent.
        ASSERT_TRUE(In({0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0}, reply).Good());
        EXPECT_EQ(reply.size(), 34u);
        // Byte 2 bit 4 is the erasable flag. DVD-RAM is the only case here that reports disc
        // status 2 while blank.
        EXPECT_EQ((reply[2] & 0x10) != 0, c.erasable);
        EXPECT_EQ(reply[2] & 0x03, c.discStatus);
        Bytes track = TrackInfo(c.trackForInfo);
        EXPECT_EQ(Be32(track, 12), 0u) << "next writable address";
        EXPECT_EQ(Be32(track, 12) + Be32(track, 16), c.capacity) << "next writable address + free blocks";
        EXPECT_EQ(track[7] & 0x01, 1) << "NWA valid";
    }
}

// A capacity of 0 picks the default disc size. Its lead-out start of 79:59:74 is (79*60+59)*75+74
// = 359999 frames, which minus 150 gives the 359849 blocks reported elsewhere.
TEST_F(CommandTest, AtipCarriesLeadOutAndDiscType) {
    struct Case {
        MediumKind kind;
        std::int32_t capacity;
        std::uint8_t m, s, f;
        std::uint8_t typeBits;
    };
    const Case cases[] = {{MediumKind::CDR, 0, 79, 59, 74, 0x80},
                          {MediumKind::CDRW, 0, 79, 59, 74, 0xC0},
                          {MediumKind::CDR, Cd74Capacity, 74, 0, 0, 0x80}};
    for (const auto& c : cases) {
        Insert(c.kind, c.capacity);
        Bytes atip;
        ASSERT_TRUE(In({0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 26, 0}, atip).Good());
        ASSERT_EQ(atip.size(), 26u); // the allocation length cuts the 28-byte answer
        // The length field still counts the full answer after it (28 - 2). It is not cut down to
        // the 26 bytes delivered.
        EXPECT_EQ(Be16(atip, 0), 26);
        // Byte 6 bits 7..6: a CD-RW adds 40h to the 80h that every CD sets.
        EXPECT_EQ(atip[6] & 0xC0, c.typeBits);
        EXPECT_EQ(atip[12], c.m);
        EXPECT_EQ(atip[13], c.s);
        EXPECT_EQ(atip[14], c.f);
    }
}

// On a DVD+RW, DVD+RW (2Ah) is current. DVD+R (2Bh), DVD-R/-RW Write (2Fh) and CD Track at Once
// (2Dh) are offered but not current, and feature 99h does not exist.
TEST_F(CommandTest, FeaturesAndCapabilitiesPage) {
    Insert(MediumKind::DVDPlusRW);
    Bytes reply;
    struct Case {
        int feature;
        bool present;
        std::uint8_t currentBit;
        int firstDataByte;
    };
    const Case cases[] = {{0x002A, true, 1, 0x01},
                          {0x002B, true, 0, 0x01},
                          {0x002F, true, 0, 0x4E}, // disc at once also on DVD-R DL
                          {0x002D, true, 0, 0x46},
                          {0x0099, false, 0, 0}};
    for (const auto& c : cases) {
        // RT 2 asks for the one descriptor with the given code. A feature the drive lacks returns
        // only the 8-byte header.
        ASSERT_TRUE(In({0x46, 0x02, c.feature >> 8, c.feature & 0xFF, 0, 0, 0, 0, 114, 0}, reply).Good());
        ASSERT_EQ(reply.size() > 8, c.present) << std::hex << c.feature;
        // The header's data length counts every byte after its own four.
        EXPECT_EQ(Be32(reply, 0), reply.size() - 4);
        if (!c.present)
            continue;
        EXPECT_EQ(Be16(reply, 8), c.feature);
        EXPECT_EQ(reply[10] & 0x01, c.currentBit) << std::hex << c.feature;
        EXPECT_EQ(reply[12], c.firstDataByte) << std::hex << c.feature;
    }
    // Current features only: every descriptor carries the current bit.
    ASSERT_TRUE(In({0x46, 0x01, 0, 0, 0, 0, 0, 0x10, 0, 0}, reply).Good());
    // Each descriptor is 4 header bytes plus the additional length in its byte 3; the walk steps
    // by that sum.
    for (std::size_t at = 8; at < reply.size(); at += 4 + reply[at + 3])
        EXPECT_EQ(reply[at + 2] & 0x01, 1) << "feature " << Be16(reply, at);

    ASSERT_TRUE(In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, reply).Good());
    ASSERT_EQ(reply[8], 0xAA) << "page 2Ah, savable (PS)";
    EXPECT_EQ(reply[11] & 0x37, 0x37);     // writes CD-R, CD-RW, DVD-R, DVD-RAM, test write
    EXPECT_EQ(reply[12] & 0x80, 0x80);     // underrun protection
    EXPECT_EQ(Be16(reply, 8 + 18), 11080); // 8x DVD with a DVD inside
}

TEST_F(CommandTest, WriteParametersPageRoundTrip) {
    Insert(MediumKind::CDR);
    // Reading back, page bytes 2 and 3 return the 52h and C4h written.
    SetWriteParameters(0x52, 0xC4, 0x08); // BUFE, test write, session at once
    Bytes reply;
    ASSERT_TRUE(In({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 60, 0}, reply).Good());
    ASSERT_EQ(reply.size(), 60u);
    // 58 is the 60-byte answer less the 2 bytes of the length field; the page itself is 32h (50)
    // bytes long.
    EXPECT_EQ(Be16(reply, 0), 58);
    EXPECT_EQ(reply[8], 0x85) << "page 05h, savable (PS)";
    EXPECT_EQ(reply[9], 0x32);
    EXPECT_EQ(reply[10], 0x52);
    EXPECT_EQ(reply[11], 0xC4);
    // Page bytes 14..15 hold 150.
    EXPECT_EQ(Be16(reply, 8 + 14), 150);
    // Default values are the drive's own, whatever was selected.
    ASSERT_TRUE(In({0x5A, 0, 0x85, 0, 0, 0, 0, 0, 60, 0}, reply).Good());
    EXPECT_EQ(reply[10], 0x01);
    // A page list that claims more than was sent.
    Bytes page(8 + 20, 0);
    // The page claims 32h bytes, but only 20 follow the header. The list is refused with parameter
    // list length error 1A/00.
    page[8] = 0x05;
    page[9] = 0x32;
    EXPECT_TRUE(HasSense(Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 28, 0}, page), {5, 0x1A, 0}));
    ASSERT_TRUE(In({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 60, 0}, reply).Good());
    EXPECT_EQ(reply[10], 0x52) << "a refused page leaves the old one";
}

TEST_F(CommandTest, TrayAndRemovalLock) {
    Insert(MediumKind::CDR);
    const Sense trayOpen{2, 0x3A, 2};
    // PREVENT MEDIUM REMOVAL makes an eject by START STOP UNIT (LoEj with Start clear) fail with
    // 5/53/02 until the lock is released.
    ASSERT_TRUE(None({0x1E, 0, 0, 0, 1, 0}).Good());
    EXPECT_TRUE(HasSense(None({0x1B, 0, 0, 0, 0x02, 0}), {5, 0x53, 2}));
    ASSERT_TRUE(None({0x1E, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(None({0x1B, 0, 0, 0, 0x02, 0}).Good());
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), trayOpen));
    // The tray stays open for the next program run and for another process looking at the drive.
    VirtualDrive other(DriveConfig{}, dir_.Path() / "vdrive0", false, clock_);
    EXPECT_TRUE(other.TrayOpen());
    EXPECT_EQ(DescribeDisc(other).rfind("tray: open\nmedium: CD-R\n", 0), 0u) << "the disc lies on the tray";
    Reopen();
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), trayOpen));
    Bytes reply;
    ASSERT_TRUE(In({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, reply).Good());
    EXPECT_EQ(Be16(reply, 6), 0) << "no current profile while the tray is open";
    // Loading the tray raises unit attention 6/28/00 once; the following TEST UNIT READY succeeds.
    ASSERT_TRUE(None({0x1B, 0, 0, 0, 0x03, 0}).Good());
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {6, 0x28, 0}));
    EXPECT_TRUE(None({0x00, 0, 0, 0, 0, 0}).Good());
    EXPECT_FALSE(other.TrayOpen()) << "closed by the other process";
    std::string error;
    ASSERT_TRUE(None({0x1B, 0, 0, 0, 0x02, 0}).Good());
    // The other object puts a CD-RW in, which also closes the tray this drive sees.
    ASSERT_TRUE(other.InsertBlank(MediumKind::CDRW, 0, error)) << error;
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {6, 0x28, 0})) << "inserting a disc closes the tray";
    EXPECT_TRUE(None({0x00, 0, 0, 0, 0, 0}).Good());
    EXPECT_TRUE(None({0x1B, 0, 0, 0, 0x03, 0}).Good()) << "loading a closed tray changes nothing";
    EXPECT_TRUE(None({0x00, 0, 0, 0, 0, 0}).Good());
}

// The medium lock is the drive's, whichever program took it: a drive locked by another program
// refuses this one's eject and lock; a lock that cannot be taken for certain (its file a folder or
// a link) is refused with a hardware error instead of being granted without one.
TEST_F(CommandTest, TheRemovalLockIsTheDrivesForEveryProgram) {
    Insert(MediumKind::CDR);
    const std::vector<std::uint8_t> prevent{0x1E, 0, 0, 0, 1, 0}, allow{0x1E, 0, 0, 0, 0, 0};
    VirtualDrive other(DriveConfig{}, dir_.Path() / "vdrive0", false, clock_);
    // A lock taken through the other object blocks this one's eject. This one's own prevent
    // request gets 2/04/07.
    ASSERT_TRUE(other.Execute(prevent, DataDirection::None, {}).Good());
    EXPECT_TRUE(HasSense(None({0x1B, 0, 0, 0, 0x02, 0}), {5, 0x53, 2})) << "the tray stays shut";
    EXPECT_TRUE(HasSense(None({0x1E, 0, 0, 0, 1, 0}), {2, 0x04, 0x07})) << "the drive is another's";
    ASSERT_TRUE(other.Execute(allow, DataDirection::None, {}).Good());
    ASSERT_TRUE(None({0x1B, 0, 0, 0, 0x02, 0}).Good());
    ASSERT_TRUE(None({0x1B, 0, 0, 0, 0x03, 0}).Good());
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {6, 0x28, 0}));

    // The lock is kept in drive.lock in the drive folder. If that path is a folder or a link, a
    // prevent request fails with 4/44/00 and no lock is recorded, so the eject that follows
    // succeeds.
    const std::filesystem::path lock = dir_.Path() / "vdrive0" / "drive.lock";
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(lock); }},
        {"a symbolic link", [&] { std::filesystem::create_symlink(dir_.Path() / "elsewhere", lock); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's folder or link before this case makes its own.
        std::filesystem::remove_all(lock);
        c.make();
        EXPECT_TRUE(HasSense(None({0x1E, 0, 0, 0, 1, 0}), {4, 0x44, 0}));
        EXPECT_TRUE(None({0x1B, 0, 0, 0, 0x02, 0}).Good()) << "no lock was granted";
        ASSERT_TRUE(None({0x1B, 0, 0, 0, 0x03, 0}).Good());
        EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {6, 0x28, 0}));
    }
}

TEST_F(CommandTest, DataPhaseMismatchesNeverOverrunTheBuffer) {
    Insert(MediumKind::CDR);
    Bytes small(4, 0xA5);
    // READ CAPACITY has an 8-byte answer but gets 4 bytes of buffer. The result is a data overrun
    // with only those 4 bytes moved.
    auto r = drive_->Execute(Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, small);
    EXPECT_EQ(r.hostStatus, HostDataOverrun);
    EXPECT_EQ(r.transferred, 4u);
    // An allocation length far beyond the answer sends only the answer.
    Bytes big(4096, 0xA5);
    // Disc information is 34 bytes even with 65535 allowed, so byte 34 of the buffer keeps its
    // fill.
    r = drive_->Execute(Bytes{0x51, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, DataDirection::In, big);
    EXPECT_TRUE(r.Good());
    EXPECT_EQ(r.transferred, 34u);
    EXPECT_EQ(big[34], 0xA5);
    // A write whose data did not all arrive is not carried out.
    SetWriteParameters(0x01, 0x04, 0x08);
    Bytes half(2048, 1);
    // Two 2048-byte blocks need 4096 bytes but only 2048 arrive. The write is refused and the next
    // writable address stays 0.
    r = drive_->Execute(Bytes{0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, DataDirection::Out, half);
    EXPECT_EQ(r.hostStatus, HostDataOverrun);
    EXPECT_EQ(NextWritable(), 0);
    r = drive_->Execute(Bytes{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::In, half);
    EXPECT_EQ(r.hostStatus, HostDataOverrun) << "write sent as data in";
    EXPECT_EQ(NextWritable(), 0);
}

TEST_F(CommandTest, NoMediumAnswers) {
    // The folder "empty" holds no medium, so loading reports an error. TEST UNIT READY gets
    // 2/3A/01, INQUIRY still answers, and REQUEST SENSE returns key 2 with ASC 3Ah.
    drive_ = std::make_unique<VirtualDrive>(DriveConfig{}, dir_.Path() / "empty", false, clock_);
    EXPECT_FALSE(drive_->LoadError().empty());
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x3A, 1}));
    Bytes reply;
    EXPECT_TRUE(HasSense(In({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, reply), {2, 0x3A, 1}));
    EXPECT_TRUE(In({0x12, 0, 0, 0, 36, 0}, reply).Good());
    ASSERT_TRUE(In({0x03, 0, 0, 0, 18, 0}, reply).Good());
    EXPECT_EQ(reply[2], 2);
    EXPECT_EQ(reply[12], 0x3A);
}

TEST_F(CommandTest, DamagedDiscFolderGivesNoMedium) {
    const std::string damaged[] = {
        "{not json", R"({"kind": "cd-r"})",
        R"({"kind":"cd-r","capacity":359849,"finalized":false,"formatted":false,"random_extent":0,"sessions":[],
                                       "tracks":[{"number":1,"session":1,"start":0,"pregap":0,"recorded":10,"reserved":0,"audio":false,
                                       "data_mode":1,"block_size":2048,"control":4,"closed":true}]})",
        R"({"kind":"floppy","capacity":1,"finalized":false,"formatted":false,"random_extent":0,"sessions":[],"tracks":[]})"};
    // Each text must fail to load. The drive then has no medium and answers TEST UNIT READY with
    // 2/3A/01.
    for (const auto& text : damaged) {
        std::filesystem::create_directories(dir_.Path() / "bad");
        std::ofstream(dir_.Path() / "bad" / "medium.json") << text;
        VirtualDrive drive(DriveConfig{}, dir_.Path() / "bad", false, clock_);
        EXPECT_FALSE(drive.LoadError().empty()) << text;
        EXPECT_FALSE(drive.CurrentMedium().has_value());
        auto r = drive.Execute(Bytes{0x00, 0, 0, 0, 0, 0}, DataDirection::None, {});
        EXPECT_TRUE(HasSense(r, {2, 0x3A, 1}));
    }
}

// A disc changed through another object on the same folder first shows up as unit attention
// 6/28/00. After that this drive reports the new DVD+R profile 1Bh. An eject shows up the same
// way, followed by medium not present.
TEST_F(CommandTest, DiscChangedByAnotherProcessIsNoticed) {
    Insert(MediumKind::CDR);
    VirtualDrive other(DriveConfig{}, dir_.Path() / "vdrive0", false, clock_);
    std::string error;
    ASSERT_TRUE(other.InsertBlank(MediumKind::DVDPlusR, 0, error));
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {6, 0x28, 0}));
    Bytes reply;
    ASSERT_TRUE(In({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, reply).Good());
    EXPECT_EQ(Be16(reply, 6), 0x001B);
    other.Eject();
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {6, 0x28, 0}));
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x3A, 1}));
}

TEST_F(CommandTest, SpeedsFollowSetCdSpeedAndStreaming) {
    Insert(MediumKind::CDR);
    Bytes page;
    // SET CD SPEED with read speed FFFFh and a write speed of 02C4h = 708 kB/s. The page shows the
    // fastest write speed at byte 14 and the chosen one at byte 20: 706, the offered speed just
    // below the request.
    ASSERT_TRUE(None({0xBB, 0, 0xFF, 0xFF, 0x02, 0xC4, 0, 0, 0, 0, 0, 0}).Good()); // write 4x = 708 kB/s
    ASSERT_TRUE(In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, page).Good());
    EXPECT_EQ(Be16(page, 8 + 14), 8467);
    EXPECT_EQ(Be16(page, 8 + 20), 706) << "the offered speed of 4x";
    // Offered speeds, fastest first, in the descriptors at the end of the page.
    ASSERT_EQ(Be16(page, 8 + 30), 7);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(Be16(page, 8 + 32 + 4 * i + 2),
                  (std::array<int, 7>{8467, 7056, 5645, 4234, 2822, 1411, 706}[i]));
    // 7080 kB/s lies between 7056 and 8467, so 7056 is chosen.
    ASSERT_TRUE(None({0xBB, 0, 0xFF, 0xFF, 0x1B, 0xA8, 0, 0, 0, 0, 0, 0}).Good()); // 40x = 7080 kB/s
    ASSERT_TRUE(In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, page).Good());
    EXPECT_EQ(Be16(page, 8 + 20), 7056);
    std::string error;
    ASSERT_TRUE(drive_->InsertBlank(MediumKind::CDRW, 0, error)) << error;
    None({0x00, 0, 0, 0, 0, 0});
    ASSERT_TRUE(In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, page).Good());
    EXPECT_EQ(Be16(page, 8 + 20), 4234) << "a CD-RW is written at 24x at most";
    ASSERT_TRUE(drive_->InsertBlank(MediumKind::CDR, 0, error)) << error;
    None({0x00, 0, 0, 0, 0, 0});
    ASSERT_TRUE(In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, page).Good());
    EXPECT_EQ(Be16(page, 8 + 20), 7056) << "the speed asked for holds again for the next CD-R";
    // A write speed of FFFFh selects the fastest offered speed, 8467.
    ASSERT_TRUE(None({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, page).Good());
    EXPECT_EQ(Be16(page, 8 + 20), 8467);

    // SET STREAMING performance descriptor with end LBA at byte 8, read size and time at 12 and
    // 16, and write size and time at 20 and 24. 1418 kB in 1000 ms is 1418 kB/s, and the fastest
    // offered speed not above it is 1411.
    Bytes descriptor(28, 0);
    Put32Test(descriptor, 8, 2298495);
    Put32Test(descriptor, 12, 43965);
    Put32Test(descriptor, 16, 1000);
    Put32Test(descriptor, 20, 1418);
    Put32Test(descriptor, 24, 1000);
    ASSERT_TRUE(Out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, descriptor).Good());
    ASSERT_TRUE(In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, page).Good());
    EXPECT_EQ(Be16(page, 8 + 20), 1411) << "1418 kB/s asked for: 8x";
    Put32Test(descriptor, 24, 0);
    EXPECT_TRUE(HasSense(Out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, descriptor), {5, 0x26, 0}))
        << "a write time of 0";
}

// The fault settings written by hand in drives.json must load to the expected fields. The second
// pass reads the file SaveConfig wrote back and must find the same values.
TEST_F(CommandTest, FaultSwitchesComeFromTheConfiguration) {
    std::ofstream(dir_.Path() / "drives.json")
        << R"({"drives": [{"name": "f", "blank_minimal_ms": 5, "faults": {
        "busy": 2, "not_ready": 1, "fail_write": {"lba": 1000, "sense": [3, 12, 9]}, "refuse_cue_sheet": true,
        "write_speed": 1024, "remove_medium_after": 5, "buffer_full_writes": 7,
        "hold_write": {"lba": 30, "release": "/nowhere/release"}, "hold_read": {"lba": 40}},
        "certify_ms": 11, "immed_busy_ms": 12, "buffer_kbs": 13}]})";
    for (int pass = 0; pass < 2; ++pass) { // as written by hand, then as SaveConfig writes it back
        SCOPED_TRACE(pass);
        const VDriveConfig config = LoadConfig(dir_.Path());
        ASSERT_EQ(config.error, "");
        ASSERT_EQ(config.drives.size(), 1u);
        const FaultConfig& f = config.drives[0].faults;
        EXPECT_EQ(config.drives[0].blankMinimalMs, 5u);
        EXPECT_EQ(f.busy, 2);
        EXPECT_EQ(f.notReady, 1);
        EXPECT_EQ(f.failWriteLba, 1000);
        // The sense triple of fail_write splits into key, ASC and ASCQ.
        EXPECT_EQ(f.failKey, 3);
        EXPECT_EQ(f.failAsc, 12);
        EXPECT_EQ(f.failAscq, 9);
        EXPECT_TRUE(f.refuseCueSheet);
        EXPECT_EQ(f.writeSpeedKBs, 1024u);
        EXPECT_EQ(f.removeMediumAfter, 5);
        EXPECT_EQ(f.bufferFullWrites, 7);
        EXPECT_EQ(f.holdWriteLba, 30);
        EXPECT_EQ(f.holdReadLba, 40);
        EXPECT_EQ(f.holdReleaseFile, "/nowhere/release") << "one release file serves both holds";
        EXPECT_EQ(config.drives[0].certifyMs, 11u);
        EXPECT_EQ(config.drives[0].immedBusyMs, 12u);
        EXPECT_EQ(config.drives[0].bufferKBs, 13u);
        std::string error;
        ASSERT_TRUE(SaveConfig(dir_.Path(), config.drives, error)) << error;
    }
    // These must be refused: a sense with two values, a busy count that is not a number, a drive
    // name that is a path, and two drives with one name. Each refusal sets an error and leaves the
    // drive list empty.
    const char* refused[] = {
        R"({"drives": [{"name": "f", "faults": {"fail_write": {"lba": 1, "sense": [3, 12]}}}]})",
        R"({"drives": [{"name": "f", "faults": {"busy": "many"}}]})",
        R"({"drives": [{"name": "../elsewhere"}]})",
        R"({"drives": [{"name": "a"}, {"name": "a"}]})",
    };
    for (const char* text : refused) {
        std::ofstream(dir_.Path() / "drives.json") << text;
        const VDriveConfig config = LoadConfig(dir_.Path());
        EXPECT_NE(config.error, "") << text;
        EXPECT_TRUE(config.drives.empty()) << text;
    }
}

} // namespace
} // namespace vemor::vdrive::test
