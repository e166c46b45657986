// BD-R, BD-RE, double-layer DVDs and DVD-R in incremental recording on the recorder: what the
// drive reports about each, how it records sessions and formats, and what it refuses (the disc
// staying as it was).

#include "VDriveFixture.h"

#include <sys/stat.h>

namespace vemor::vdrive::test {
namespace {

class NewMediaTest : public VDriveTest {
protected:
    Bytes Reply(std::initializer_list<int> cdb, std::size_t length = 4096) {
        Bytes reply;
        auto r = In(cdb, reply, length);
        EXPECT_TRUE(r.Good()) << int(r.Key()) << "/" << int(r.Asc()) << "/" << int(r.Ascq());
        return reply;
    }
    Bytes DiscInfo() { return Reply({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}); }
    std::uint16_t Profile() { return Be16(Reply({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}), 6); }
    bool FeatureCurrent(int feature) {
        Bytes r = Reply({0x46, 0x02, feature >> 8, feature & 0xFF, 0, 0, 0, 0, 64, 0});
        return r.size() > 10 && (r[10] & 0x01);
    }
    CommandResult CloseTrack(int track) {
        return None({0x5B, 0, 0x01, 0, track >> 8, track & 0xFF, 0, 0, 0, 0});
    }
    CommandResult CloseSession(int function = 0x02) { return None({0x5B, 0, function, 0, 0, 0, 0, 0, 0, 0}); }
    CommandResult Sync() { return None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }
    // FORMAT UNIT with one descriptor: blocks, format type and sub-type, type-dependent parameter.
    CommandResult Format(std::uint32_t blocks, int type, int subType, std::uint32_t parameter = 0) {
        Bytes p(12, 0);
        p[3] = 8;
        Put32Test(p, 4, blocks);
        p[8] = static_cast<std::uint8_t>(type << 2 | subType);
        p[9] = static_cast<std::uint8_t>(parameter >> 16);
        p[10] = static_cast<std::uint8_t>(parameter >> 8);
        p[11] = static_cast<std::uint8_t>(parameter);
        auto r = Out({0x04, 0x11, 0, 0, 0, 0}, p);
        if (r.Good())
            WaitWhileBusy();
        return r;
    }
    // Blocks for data: the last possible lead-out of a sequential disc, READ CAPACITY's of a
    // formatted BD-RE (whose disc information calls it complete).
    std::int32_t Capacity() {
        Bytes di = DiscInfo();
        if ((di[2] & 0x03) != 2)
            return static_cast<std::int32_t>(Be32(di, 20));
        return static_cast<std::int32_t>(Be32(Reply({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0)) + 1;
    }
    // The disc as its description and sectors stand: refused steps must leave both alone.
    std::string Snapshot() {
        return Shell("cat '" + (dir_.Path() / "vdrive0/medium.json").string() + "' 2>/dev/null; md5sum < '" +
                     (dir_.Path() / "vdrive0/sectors.dat").string() + "' 2>/dev/null");
    }
    // Page 05h as incremental writers send it: BUFE, LS_V with link size 16, incremental;
    // multi-session 11b, fixed packets of 16 blocks, track mode 5; mode 1 blocks.
    void SelectIncremental() {
        Bytes page(8 + 52, 0);
        page[8] = 0x05;
        page[9] = 0x32;
        page[10] = 0x40 | 0x20 | 0x00;
        page[11] = 0xC0 | 0x20 | 0x05;
        page[12] = 0x08;
        page[13] = 16;
        page[8 + 13] = 16;
        auto r = Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<int>(page.size()), 0}, page);
        ASSERT_TRUE(r.Good()) << int(r.Key()) << "/" << int(r.Asc());
    }
    // Byte 0 of the block at `lba` as the drive reads it back.
    int ReadByte(std::int32_t lba) {
        Bytes b;
        auto u = static_cast<std::uint32_t>(lba);
        auto r =
            In({0x28, 0, int(u >> 24), int(u >> 16 & 0xFF), int(u >> 8 & 0xFF), int(u & 0xFF), 0, 0, 1, 0}, b,
               2048);
        return r.Good() && !b.empty() ? b[0] : -1;
    }
};

// Each new kind shows its profile, its features, its size as disc information and track
// information give it, and the write speeds a drive offers for it.
TEST_F(NewMediaTest, EachKindReportsItsProfileSizeAndSpeeds) {
    struct Case {
        MediumKind kind;
        std::uint16_t profile;
        std::int32_t capacity;
        int currentFeature; // one feature only this medium makes current
        bool incremental;   // feature 0021h current
        std::uint32_t topSpeed;
        std::size_t speeds;
    };
    const Case cases[] = {
        {MediumKind::DVDPlusRDL, 0x002B, 4173824, 0x003B, false, 11080, 3},
        {MediumKind::DVDRDL, 0x0015, 4171712, 0x002F, true, 11080, 3},
        {MediumKind::BDR, 0x0041, 12219392, 0x0041, false, 35960, 4},
        {MediumKind::BDRE, 0x0043, 12219392, 0x0023, false, 8990, 1},
        {MediumKind::DVDR, 0x0011, 2298496, 0x002F, true, 11080, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(InfoOf(c.kind).name);
        Insert(c.kind);
        EXPECT_EQ(Profile(), c.profile);
        EXPECT_TRUE(FeatureCurrent(c.currentFeature));
        EXPECT_EQ(FeatureCurrent(0x0021), c.incremental);
        EXPECT_EQ(FeatureCurrent(0x0040), InfoOf(c.kind).bd);  // BD Read
        EXPECT_EQ(FeatureCurrent(0x001F), !InfoOf(c.kind).bd); // DVD Read
        Bytes di = DiscInfo();
        EXPECT_EQ(di[2] & 0x03, 0);                         // blank
        EXPECT_EQ(Be32(di, 20), std::uint32_t(c.capacity)); // last possible lead-out
        if (c.kind != MediumKind::BDRE) {                   // an unformatted BD-RE has no track yet
            Bytes t = TrackInfo(1);
            EXPECT_EQ(Be32(t, 12), 0u);
            EXPECT_EQ(Be32(t, 16), std::uint32_t(c.capacity));
        }
        Bytes perf = Reply({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0x03, 0});
        ASSERT_EQ(perf.size(), 8 + 16 * c.speeds);
        EXPECT_EQ(Be32(perf, 0), perf.size() - 4);
        EXPECT_EQ(Be32(perf, 8 + 12), c.topSpeed);
        EXPECT_EQ(Be32(perf, 8 + 4), std::uint32_t(c.capacity - 1));
        // Asked for fewer descriptors, the drive sends fewer.
        EXPECT_EQ(Reply({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 0}).size(), 8u + 16);
    }
}

// vemor-vdisc's sizes: 50 and 100 GB BDs hold two and four layers' worth of blocks.
TEST_F(NewMediaTest, BdSizesAndSpareAreas) {
    EXPECT_EQ(BdCapacity(25), 12219392);
    EXPECT_EQ(BdCapacity(50), 24438784);
    EXPECT_EQ(BdCapacity(100), 48878592);
    EXPECT_EQ(BdCapacity(30), 0);
    // Formatted with the default spares: the sizes disc makers give.
    EXPECT_EQ(BdCapacity(25) - BdDefaultSpares(BdCapacity(25)), 11826176);
    EXPECT_EQ(BdCapacity(50) - BdDefaultSpares(BdCapacity(50)), 23652352);
    EXPECT_EQ(BdCapacity(100) - BdDefaultSpares(BdCapacity(100)), 47305728);
}

// A BD-R takes sessions like a DVD+R: each written at the next writable address of the last
// track, closed by track and session, and finalised by function 110b. The test write and an
// address that is not the next writable one are refused and leave the disc as it was.
TEST_F(NewMediaTest, BdRTakesSessionsAtTheNextWritableAddressOnly) {
    Insert(MediumKind::BDR);
    ASSERT_TRUE(Write(0, 40).Good());
    ASSERT_TRUE(Sync().Good());
    ASSERT_TRUE(CloseTrack(1).Good());
    ASSERT_TRUE(CloseSession().Good());
    Bytes di = DiscInfo();
    EXPECT_EQ(di[2] & 0x03, 1); // appendable
    EXPECT_EQ(di[4], 2);        // the empty session counts
    // The track number names the track: FFh is not taken on BD-R.
    Bytes reply;
    EXPECT_TRUE(HasSense(In({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 48, 0}, reply), {5, 0x24, 0}));
    const std::int32_t next = NextWritable(2);
    EXPECT_EQ(next, 64); // whole 32-block clusters
    const std::string before = Snapshot();
    EXPECT_TRUE(HasSense(Write(40, 16), {5, 0x21, 0x02}));
    EXPECT_TRUE(HasSense(Write(next + 32, 16), {5, 0x21, 0x02}));
    // No simulation on BD: the drive refuses the test write bit.
    Bytes page(8 + 52, 0);
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = 0x10 | 0x00;
    page[11] = 0xC5;
    page[12] = 0x08;
    EXPECT_TRUE(
        HasSense(Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<int>(page.size()), 0}, page), {5, 0x26, 0}));
    EXPECT_EQ(Snapshot(), before);
    ASSERT_TRUE(Write(next, 20, 2048, 7).Good());
    ASSERT_TRUE(Sync().Good());
    ASSERT_TRUE(CloseTrack(2).Good());
    ASSERT_TRUE(CloseSession(0x06).Good());
    EXPECT_EQ(DiscInfo()[2] & 0x03, 2); // finalised
    EXPECT_EQ(ReadByte(5), 5);
    EXPECT_EQ(ReadByte(next + 1), (next + 1 + 7) & 0xFF);
}

// Formats of a BD-R: spares only before the first write; pseudo-overwrite (sub-type 00b) has no
// session to close; certification and random recording are not offered.
TEST_F(NewMediaTest, BdRFormatsOnlyWhenBlank) {
    const std::int32_t whole = BdCapacity(25);
    struct Case {
        const char* name;
        int type, subType;
        std::uint32_t blocks;
        Sense expected;
        std::int32_t capacity; // after the format
    };
    const Case cases[] = {
        {"default spares", 0x00, 1, 0, Good, 11826176},
        {"chosen spares", 0x32, 1, std::uint32_t(whole - 262144), Good, whole - 262144},
        {"too few spares", 0x32, 1, std::uint32_t(whole - 32768), {5, 0x26, 0}, whole},
        {"random recording", 0x00, 2, 0, {5, 0x26, 0}, whole},
        {"a BD-RE format", 0x30, 1, std::uint32_t(whole - 393216), {5, 0x26, 0}, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(MediumKind::BDR);
        EXPECT_TRUE(HasSense(Format(c.blocks, c.type, c.subType), c.expected));
        EXPECT_EQ(Capacity(), c.capacity);
        EXPECT_EQ(Be32(TrackInfo(1), 16), std::uint32_t(c.capacity));
        Bytes spare = Reply({0xAD, 0x01, 0, 0, 0, 0, 0, 0x0A, 0, 16, 0, 0});
        EXPECT_EQ(std::int32_t(Be32(spare, 8)), whole - c.capacity);
    }
    // Written once, a BD-R takes no format.
    Insert(MediumKind::BDR);
    ASSERT_TRUE(Write(0, 32).Good());
    EXPECT_TRUE(HasSense(Format(0, 0x00, 1), {5, 0x30, 0x06}));
    // Pseudo-overwrite: one growing session, no CLOSE SESSION.
    Insert(MediumKind::BDR);
    ASSERT_TRUE(Format(0, 0x00, 0).Good());
    EXPECT_TRUE(FeatureCurrent(0x0038));
    ASSERT_TRUE(Write(0, 32).Good());
    ASSERT_TRUE(CloseTrack(1).Good());
    EXPECT_TRUE(HasSense(CloseSession(), {5, 0x24, 0}));
}

// A BD-RE is written anywhere once formatted, after FORMAT UNIT with spares (default, chosen
// within the drive's bounds) or without them; a quick re-format keeps the spares and forgets
// the recording; it has nothing to close.
TEST_F(NewMediaTest, BdReIsFormattedThenWrittenAnywhere) {
    const std::int32_t whole = BdCapacity(25);
    Insert(MediumKind::BDRE);
    EXPECT_TRUE(HasSense(Write(0, 16), {5, 0x30, 0x10})); // not formatted yet
    // The format capacities: unformatted now; default, most and least spares, and none.
    Bytes fc = Reply({0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0});
    EXPECT_EQ(fc[8] & 0x03, 1);
    ASSERT_EQ(fc[3], 8u * 6);
    EXPECT_EQ(Be32(fc, 12), std::uint32_t(whole - 393216));
    EXPECT_EQ(fc[16] >> 2, 0x00);
    EXPECT_EQ(Be32(fc, 28), std::uint32_t(whole - 655360));
    EXPECT_EQ(Be32(fc, 36), std::uint32_t(whole - 131072));
    EXPECT_EQ(fc[48] >> 2, 0x31);
    struct Refusal {
        const char* name;
        int type, subType;
        std::uint32_t blocks;
    };
    const Refusal refusals[] = {
        {"spares below 4096 clusters", 0x30, 1, std::uint32_t(whole - 65536)},
        {"spares above the most", 0x30, 1, std::uint32_t(whole - 655360 - 32)},
        {"full certification", 0x30, 2, std::uint32_t(whole - 393216)},
        {"quick re-format of an unformatted disc", 0x30, 0, std::uint32_t(whole - 393216)},
        {"a BD-R format", 0x32, 1, std::uint32_t(whole - 393216)},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(HasSense(Format(r.blocks, r.type, r.subType), {5, 0x26, 0}));
        EXPECT_EQ(Capacity(), whole);
    }
    ASSERT_TRUE(Format(std::uint32_t(whole - 262144), 0x30, 1, 262144 / 32).Good());
    EXPECT_EQ(Capacity(), whole - 262144);
    EXPECT_EQ(Profile(), 0x0043);
    EXPECT_EQ(Reply({0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0})[8] & 0x03, 2); // formatted
    ASSERT_TRUE(Write(1000, 10, 2048, 3).Good());
    ASSERT_TRUE(Write(0, 16).Good());
    ASSERT_TRUE(Write(0, 16, 2048, 9).Good()); // again, over itself
    EXPECT_EQ(ReadByte(1001), (1001 + 3) & 0xFF);
    EXPECT_EQ(ReadByte(2), 2 + 9);
    EXPECT_TRUE(HasSense(Write(whole - 262144 - 8, 16), {5, 0x21, 0})); // into the spares
    EXPECT_TRUE(HasSense(CloseTrack(1), {5, 0x24, 0}));
    EXPECT_TRUE(HasSense(None({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {5, 0x30, 0x05})); // no BLANK
    // Quick re-format: same spares, nothing recorded.
    ASSERT_TRUE(Format(std::uint32_t(whole - 262144), 0x30, 0).Good());
    EXPECT_EQ(Capacity(), whole - 262144);
    EXPECT_EQ(ReadByte(1001), 0);
    // Without spares: the whole disc.
    ASSERT_TRUE(Format(std::uint32_t(whole), 0x31, 1).Good());
    EXPECT_EQ(Capacity(), whole);
    EXPECT_EQ(Be32(Reply({0xAD, 0x01, 0, 0, 0, 0, 0, 0x0A, 0, 16, 0, 0}), 8), 0u);
}

// A 100 GB disc is a sparse file: a block written near its end allocates a few blocks, not
// the disc.
TEST_F(NewMediaTest, ALargeDiscTakesOnlyTheSpaceWritten) {
    Insert(MediumKind::BDRE, BdCapacity(100));
    ASSERT_TRUE(Format(0, 0x00, 0).Good());
    const std::int32_t last = Capacity() - 64;
    ASSERT_TRUE(Write(last, 32).Good());
    drive_.reset();
    struct stat st {};
    ASSERT_EQ(::stat((dir_.Path() / "vdrive0/sectors.dat").c_str(), &st), 0);
    EXPECT_GE(st.st_size, static_cast<off_t>(last) * 2048);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 4LL * 1024 * 1024);
    Reopen();
    EXPECT_EQ(ReadByte(last + 1), (last + 1) & 0xFF);
}

// DVD-R and DVD-RW in incremental recording: sessions follow each other with a border zone the
// drive chooses, the next writable address is the only one it takes, and a DVD-RW blanked
// minimally refuses incremental writes until a full blank. A DVD-R DL has one session only.
TEST_F(NewMediaTest, IncrementalDvdMinusSessionsAndTheirBorders) {
    for (MediumKind kind : {MediumKind::DVDR, MediumKind::DVDRW}) {
        SCOPED_TRACE(InfoOf(kind).name);
        Insert(kind);
        SelectIncremental();
        ASSERT_TRUE(Write(0, 48).Good());
        EXPECT_TRUE(HasSense(Write(48, 8), {5, 0x64, 0})); // fixed packets are 16 blocks
        ASSERT_TRUE(Sync().Good());
        ASSERT_TRUE(CloseTrack(1).Good());
        ASSERT_TRUE(CloseSession().Good());
        Bytes di = DiscInfo();
        EXPECT_EQ(di[2] & 0x03, 1);
        EXPECT_EQ(di[6], 2); // first track in the (empty) last session
        const std::int32_t next = NextWritable(2);
        EXPECT_GT(next, 48); // a border zone lies between
        EXPECT_EQ(next % 16, 0);
        const std::string before = Snapshot();
        EXPECT_TRUE(HasSense(Write(48, 16), {5, 0x21, 0x02})); // right after the last session
        Bytes reply;
        EXPECT_TRUE(HasSense(In({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 48, 0}, reply), {5, 0x24, 0}));
        EXPECT_EQ(Snapshot(), before);
        ASSERT_TRUE(Write(next, 32).Good());
        ASSERT_TRUE(CloseTrack(2).Good());
        ASSERT_TRUE(CloseSession().Good());
        EXPECT_EQ(DiscInfo()[4], 3);
        EXPECT_EQ(ReadByte(next + 3), (next + 3) & 0xFF);
    }
    // Minimal blank: disc at once only; a full blank brings incremental back.
    Insert(MediumKind::DVDRW);
    SetWriteParameters(0x00, 0xC5, 0x08);
    ASSERT_TRUE(Write(0, 16).Good());
    ASSERT_TRUE(None({0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_FALSE(FeatureCurrent(0x0021));
    EXPECT_TRUE(HasSense(Write(0, 16), {5, 0x64, 0}));
    ASSERT_TRUE(None({0xA1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_TRUE(FeatureCurrent(0x0021));
    EXPECT_TRUE(Write(0, 16).Good());
    // DVD-R DL: a border closes the disc whatever page 05h asks.
    Insert(MediumKind::DVDRDL);
    SetWriteParameters(0x00, 0xC5, 0x08);
    ASSERT_TRUE(Write(0, 16).Good());
    ASSERT_TRUE(CloseTrack(1).Good());
    ASSERT_TRUE(CloseSession().Good());
    EXPECT_EQ(DiscInfo()[2] & 0x03, 2);
}

// Double-layer DVDs tell where layer 0 ends (physical format), a DVD+R DL takes a layer break of
// the host's once, before the first write, and a recording runs across the break.
TEST_F(NewMediaTest, DoubleLayerBreak) {
    Insert(MediumKind::DVDRDL);
    Bytes pf = Reply({0xAD, 0, 0, 0, 0, 0, 0, 0x10, 0x08, 0x04, 0, 0}, 2052);
    EXPECT_EQ((pf[6] >> 5) & 0x03, 1);                   // two layers
    EXPECT_EQ(Be32(pf, 16), 0x30000u + 4171712 / 2 - 1); // end of layer 0
    Bytes reply;
    EXPECT_TRUE(
        HasSense(In({0xAD, 0x01, 0, 0, 0, 0, 0, 0x0A, 0, 16, 0, 0}, reply), {5, 0x30, 0x02})); // no BD

    Insert(MediumKind::DVDPlusRDL);
    const std::int32_t half = 4173824 / 2;
    Bytes lb = Reply({0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0});
    EXPECT_EQ(lb[4] & 0x80, 0);
    EXPECT_EQ(std::int32_t(Be32(lb, 8)), half);
    auto send = [&](std::uint32_t layer0) {
        Bytes p(12, 0);
        p[1] = 10;
        Put32Test(p, 8, layer0);
        return Out({0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, p);
    };
    EXPECT_TRUE(HasSense(send(100008), {5, 0x26, 0}));                   // not whole ECC blocks
    EXPECT_TRUE(HasSense(send(std::uint32_t(half + 16)), {5, 0x26, 0})); // beyond layer 0
    ASSERT_TRUE(send(2048).Good());
    EXPECT_EQ(Capacity(), 4096);
    EXPECT_TRUE(HasSense(send(1024), {5, 0x2C, 0})); // set once
    EXPECT_EQ(Be32(Reply({0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}), 8), 2048u);
    // A track across the break.
    for (std::int32_t lba = 0; lba < 2080; lba += 32)
        ASSERT_TRUE(Write(lba, 32).Good()) << lba;
    ASSERT_TRUE(CloseTrack(1).Good());
    ASSERT_TRUE(CloseSession().Good());
    EXPECT_EQ(DiscInfo()[2] & 0x03, 1);
    EXPECT_EQ(ReadByte(2050), 2050 & 0xFF);
    EXPECT_EQ(Reply({0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0})[4] & 0x80, 0x80); // fixed now
}

} // namespace
} // namespace vemor::vdrive::test
