// Data burns on the virtual recorder, end to end: the burner writes through the program folder's
// libwnaspi32.so, `vemor-vdisc export-image` gives the disc back, and programs that have nothing
// to do with Vemor read it.

#include "BurnFixture.h"
#include "drive/Media.h"
#include "tests/Tools.h"

#include <algorithm>
#include <atomic>
#include <regex>
#include <sys/stat.h>

using namespace vemor;
using namespace vemor::test;

namespace {

using Cdb = std::array<std::uint8_t, 12>;

// Looks only at the operation code in byte 0 of each recorded command block, so a command counts
// however its other bytes are set; an empty list gives false.
bool Sent(const std::vector<Cdb>& commands, std::uint8_t opcode) {
    return std::any_of(commands.begin(), commands.end(), [opcode](const Cdb& c) { return c[0] == opcode; });
}

// The tree most tests burn: nested folders, an empty file, names beyond 8.3, and more data
// than the read-ahead holds, so that the writer waits for the reader now and then.
void AddTree(BurnFixture& t) {
    t.Add("readme.txt", "burned by Vemor\n");
    t.Add("Long file name with spaces.text", Random(5000, 1));
    t.Add("empty.dat", "");
    // Three folder levels below the root, so the image has to create each missing directory on the
    // way down before the file can go in.
    t.Add("deep/er/still/data.bin", Random(70000, 2));
    // 6 MiB plus 77 bytes does not end on a 2048-byte sector, so the last sector of this file is
    // only partly filled.
    t.Add("big/volume.bin", Random(6 * 1024 * 1024 + 77, 3));
}

class DataBurn : public BurnFixture {};

// The four tools must all be present: the test stops rather than passing with a reader missing.
TEST_F(DataBurn, ABlankCdrIsReadBackByFourIndependentReaders) {
    for (const char* tool : {"isoinfo", "iso-read", "bsdtar", "7z"})
        ASSERT_TRUE(Installed(tool));
    Open(vd::MediumKind::CDR);
    AddTree(*this);
    // Burn already checks that exactly one OnWriteDone came; an empty string in it is the success
    // result.
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    // Every sector the layout counted went to the drive as a full 2048-byte block, no more and no
    // fewer.
    EXPECT_EQ(zel->BytesWritten(), std::int64_t{zel->TrackSectors()} * 2048);
    EXPECT_EQ(finalizing, 1);

    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.tracks.size(), 1u);
    EXPECT_EQ(disc.tracks[0].start, 0);
    // The one track starts at LBA 0 and records exactly the sectors the burner laid out.
    EXPECT_EQ(disc.tracks[0].recorded, zel->TrackSectors());
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_TRUE(disc.sessions[0].closed);
    EXPECT_FALSE(disc.finalized) << "FinalizeDisc is off: the disc stays open for a next session";
    const auto commands = TheWire().Commands();
    EXPECT_TRUE(Sent(commands, 0x54)) << "OPC before writing";
    // Only counts commands with opcode 5Bh; a second close would mean the session was also handled
    // separately from the track.
    EXPECT_EQ(TheWire().Only(0x5B).size(), 1u) << "one CLOSE TRACK/SESSION";
    EXPECT_FALSE(Sent(commands, 0x53)) << "no reservation on a CD";
    {
        std::lock_guard<std::mutex> g(doneLock);
        // The fixture prefixes each debug message with its type number, so "1>>>" is a type-1
        // message; the speed must start with a non-zero digit, which rules out a reported speed of
        // 0X.
        const std::regex start(R"(1>>> STARTING WRITE PROCESS ON CD-R AT [1-9][0-9]*X)");
        // regex_match needs the whole line to match, and exactly one such line must appear, so the
        // start message is neither missing nor repeated.
        EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                                [&](const std::string& l) { return std::regex_match(l, start); }),
                  1);
    }

    const std::string iso = Exported();
    const Output info = Shell("isoinfo -d -i " + Q(iso));
    EXPECT_NE(info.text.find("Volume id: BURNED"), std::string::npos) << info.text;
    // Both checks look for a substring of isoinfo's report, so other lines in the report do not
    // matter.
    EXPECT_NE(info.text.find("Joliet with UCS level 1 found"), std::string::npos) << info.text;

    // iso-read finds every file under its primary-tree name, byte for byte: the name given, which
    // it takes from the Rock Ridge entries.
    ASSERT_TRUE(zel->RockRidge);
    // FileTable is static on TZelBurner, so it lists the entries of the image this test just
    // built; folder entries are skipped since only files can be extracted.
    for (const TFEntry* e : TZelBurner::FileTable()) {
        if (e->Directory)
            continue;
        const std::string path = PrimaryTreePath(e, true);
        const std::string target = dir / "read.out";
        const Output r = Shell("iso-read -i " + Q(iso) + " -e " + Q(path) + " -o " + Q(target));
        ASSERT_EQ(r.status, 0) << path << r.text;
        // Comparing with == inside EXPECT_TRUE keeps gtest from printing megabytes of binary
        // content when a file differs.
        EXPECT_TRUE(ReadFile(target) == ReadFile(e->SourceFile)) << path;
    }
    ExpectBsdtarReadsBack(iso);
    const std::string out7z = dir.mkdir("7z");
    // 7z takes its output folder joined to -o without a space; -y answers its prompts so the shell
    // call cannot hang.
    const Output x = Shell("7z x -y " + Q(iso) + " -o" + Q(out7z));
    ASSERT_EQ(x.status, 0) << x.text;
    // The map comparison is exact, so an extra, missing or differently named file fails just like
    // a wrong byte.
    EXPECT_EQ(FilesBelow(out7z), expected);
}

// Each kind of disc gets its own ending: DVD-R an incremental track closed by number and its border
// (or, disc at once, a reserved track closed by the flush), DVD+R and BD-R their track and session
// closed, rewritable discs written from sector 0 (a BD-RE formatted first, never closed).
TEST_F(DataBurn, EveryKindOfDiscEndsTheWayItNeeds) {
    ASSERT_TRUE(Installed("bsdtar"));
    struct Case {
        vd::MediumKind kind;
        bool dao;           // disc at once asked for
        bool reserves;      // RESERVE TRACK and the time stamp
        bool streams;       // SET STREAMING
        int closes;         // CLOSE TRACK/SESSION commands
        bool sessionClosed; // the disc's session afterwards (sequential discs)
        bool finalized;
        bool formats; // FORMAT UNIT before the first write
    };
    // One row per medium and mode; for example disc at once on DVD-R expects RESERVE TRACK, the
    // time stamp and SET STREAMING, no CLOSE command at all, and a finalized disc afterwards.
    const Case cases[] = {
        {vd::MediumKind::DVDPlusR, false, false, false, 2, true, false, false},
        {vd::MediumKind::DVDR, false, false, true, 2, true, false, false},
        {vd::MediumKind::DVDRW, false, false, true, 2, true, false, false},
        {vd::MediumKind::DVDR, true, true, true, 0, true, true, false},
        {vd::MediumKind::DVDRW, true, true, true, 0, true, true, false},
        {vd::MediumKind::DVDRDL, false, true, true, 0, true, true, false},
        {vd::MediumKind::DVDPlusRDL, false, false, false, 2, true, false, false},
        {vd::MediumKind::BDR, false, false, false, 2, true, false, false},
        {vd::MediumKind::BDRE, false, false, false, 0, false, false, true},
        {vd::MediumKind::DVDPlusRW, false, false, false, 1, false, false, false},
        {vd::MediumKind::DVDRAM, false, false, false, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(vd::InfoOf(c.kind).name) + (c.dao ? " disc at once" : ""));
        // Open replaces the disc with a fresh blank one of this kind and builds a new burner, so
        // nothing carries over from the previous case.
        Open(c.kind);
        // Set after Open because Open builds a new burner with the fixture's defaults.
        zel->DiscAtOnce = c.dao;
        // Add keeps adding to `expected`, so without clearing it the previous case's files would
        // be expected on this disc too.
        expected.clear();
        AddTree(*this);
        ASSERT_EQ(Burn(), std::vector<std::string>{""});
        const auto commands = TheWire().Commands();
        EXPECT_EQ(Sent(commands, 0x53), c.reserves);
        EXPECT_EQ(Sent(commands, 0xB6), c.streams);
        // Reservation and time stamp are expected together, so one column of the table drives both
        // opcodes.
        EXPECT_EQ(Sent(commands, 0xBF), c.reserves);
        EXPECT_EQ(Sent(commands, 0x04), c.formats);
        const auto closes = TheWire().Only(0x5B);
        // ASSERT rather than EXPECT, since the indexing below reads closes[0] and closes[1].
        ASSERT_EQ(static_cast<int>(closes.size()), c.closes);
        if (c.closes == 2) {
            EXPECT_EQ(closes[0][2], 1) << "the track first";
            // Byte 2 holds the close function of each CLOSE command: 1 for the track, then 2 for
            // the session.
            EXPECT_EQ(closes[1][2], 2) << "then the session, leaving the disc open";
        }
        if (c.closes == 2 && (c.kind == vd::MediumKind::DVDR || c.kind == vd::MediumKind::DVDRW)) {
            // Byte 5 carries the track number; on DVD-R the first track must be closed as track 1.
            EXPECT_EQ(closes[0][5], 1) << "a DVD-R track is closed by its number";
        }

        if (c.reserves) {
            const Cdb reserve = TheWire().Only(0x53).front();
            // Bytes 5 to 8 of the RESERVE TRACK block form a big-endian size; for example 00 00 0D
            // 05 gives 3333 blocks.
            const std::uint32_t blocks = reserve[5] << 24 | reserve[6] << 16 | reserve[7] << 8 | reserve[8];
            EXPECT_EQ(blocks, static_cast<std::uint32_t>(zel->TrackSectors())) << "exactly what is written";
        }
        if (c.kind == vd::MediumKind::DVDRAM) {
            // DVD-RAM is neither loaded nor slowed down before it is written.
            const auto firstWrite =
                std::find_if(commands.begin(), commands.end(), [](const Cdb& x) { return x[0] == 0x2A; });
            // If no WRITE(10) was sent, firstWrite is the end, and the whole command list must
            // then be free of these two opcodes.
            EXPECT_EQ(std::count_if(commands.begin(), firstWrite,
                                    [](const Cdb& x) { return x[0] == 0xBB || x[0] == 0x1B; }),
                      0);
        }
        const vd::Medium disc = Disc();
        // Random-access discs have no sessions or tracks to check here; only their finalized flag
        // and their contents are compared.
        if (!disc.IsRandomAccess()) {
            ASSERT_EQ(disc.sessions.size(), 1u);
            EXPECT_EQ(disc.sessions[0].closed, c.sessionClosed);
            EXPECT_EQ(disc.tracks[0].start, 0);
        }
        EXPECT_EQ(disc.finalized, c.finalized);
        // Each kind extracts into its own folder named after the medium, so files left from an
        // earlier case cannot be mistaken for this disc's.
        ExpectBsdtarReadsBack(Exported(), std::string("x") + vd::InfoOf(c.kind).toolName);
    }
}

// FinalizeDisc closes the disc for good, FinalizeTrack false leaves the session open, a test write
// leaves the disc as it was.
TEST_F(DataBurn, TheSettingsDecideHowTheWriteEnds) {
    struct Case {
        const char* name;
        vd::MediumKind kind;
        bool finalizeDisc, finalizeTrack, testWrite;
        int closes;
        std::uint8_t lastClose; // close function of the last CLOSE TRACK/SESSION
        bool blank, sessionClosed, finalized;
    };
    // For example the finalized DVD+R row expects two CLOSE commands whose last one has close
    // function 5, a closed session and a finalized disc.
    const Case cases[] = {
        {"finalized CD-R", vd::MediumKind::CDR, true, true, false, 1, 2, false, true, true},
        {"finalized DVD+R", vd::MediumKind::DVDPlusR, true, true, false, 2, 5, false, true, true},
        // Incremental DVD-R: the border closes the disc when page 05h asks for no next session.
        {"finalized DVD-R", vd::MediumKind::DVDR, true, true, false, 2, 2, false, true, true},
        {"finalized BD-R", vd::MediumKind::BDR, true, true, false, 2, 6, false, true, true},
        {"finalized DVD+R DL", vd::MediumKind::DVDPlusRDL, true, true, false, 2, 5, false, true, true},
        {"session left open", vd::MediumKind::CDR, false, false, false, 0, 0, false, false, false},
        {"test write", vd::MediumKind::CDR, false, true, true, 0, 0, true, false, false},
        // Disc at once simulated: reservation, time stamp and lead-out only followed, the disc blank.
        {"test write DVD-R", vd::MediumKind::DVDR, false, true, true, 0, 0, true, false, false},
        {"test write DVD-RW", vd::MediumKind::DVDRW, false, true, true, 0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a blank disc and a new burner, so the three settings below are the
        // only ones changed from the fixture's defaults.
        Open(c.kind);
        Add("a.bin", Random(200000, 6));
        zel->FinalizeDisc = c.finalizeDisc;
        zel->FinalizeTrack = c.finalizeTrack;
        zel->TestWrite = c.testWrite;
        ASSERT_EQ(Burn(), std::vector<std::string>{""});
        const auto closes = TheWire().Only(0x5B);
        ASSERT_EQ(static_cast<int>(closes.size()), c.closes);
        if (c.closes > 0) {
            // Only the low three bits of byte 2 are compared, since the expected values are close
            // functions alone.
            EXPECT_EQ(closes.back()[2] & 0x07, c.lastClose);
        }
        // OPC must be absent on test writes and present on every real one; the fixture turns
        // PerformOPC on.
        EXPECT_EQ(Sent(TheWire().Commands(), 0x54), !c.testWrite) << "OPC only when the laser writes";
        const vd::Medium disc = Disc();
        // After a test write the disc must still read as blank, and then its sessions are not
        // inspected.
        EXPECT_EQ(disc.IsBlank(), c.blank);
        if (!c.blank) {
            ASSERT_EQ(disc.sessions.size(), 1u);
            EXPECT_EQ(disc.sessions[0].closed, c.sessionClosed);
        }
        EXPECT_EQ(disc.finalized, c.finalized);
        if (c.testWrite) {
            // Both lists must be empty, so even the disc-at-once test writes on DVD-R and DVD-RW
            // must leave no trace on the disc.
            EXPECT_TRUE(disc.timeStamp.empty() && disc.tracks.empty()) << "nothing reserved, nothing stamped";
        }
        // This guard lasts only to the end of the loop body, so the next case's Open can take
        // doneLock again in Attach.
        std::lock_guard<std::mutex> g(doneLock);
        // The debug line is matched whole, type prefix included, and must appear once on a test
        // write and never otherwise.
        EXPECT_EQ(std::count(debug.begin(), debug.end(), "1>>> TEST/DUMMY WRITE"), c.testWrite ? 1 : 0);
    }
}

// Erasing a BD-RE formats it again: quick keeps its spare areas and forgets the recording. A BD-R
// is not erasable.
TEST_F(DataBurn, ABdReIsReformattedWhenErased) {
    Open(vd::MediumKind::BDRE);
    Add("old.txt", "the first burn");
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const vd::Medium burned = Disc();
    // A BD-RE is formatted during its first burn, so spare areas and a written extent exist to
    // compare after erasing.
    ASSERT_TRUE(burned.formatted);
    ASSERT_GT(burned.randomExtent, 0);

    // Attach builds a new burner on the same disc without placing a new one, so the burned disc is
    // what gets erased.
    Attach();
    // Starts at -1 so a missing OnEraseDone is told apart from success (0) and from an error (1).
    std::atomic<int> erased{-1};
    zel->OnEraseDone = [&erased](void*, bool withError) { erased = withError ? 1 : 0; };
    ASSERT_TRUE(zel->IsErasable());
    ASSERT_TRUE(zel->Erase(1));
    zel->WaitForEraseEnd();
    ASSERT_EQ(erased, 0);
    const vd::Medium after = Disc();
    EXPECT_TRUE(after.formatted);
    // The spare areas after erasing must equal those of the burned disc, while the written extent
    // drops to 0.
    EXPECT_EQ(after.spares, burned.spares);
    EXPECT_EQ(after.randomExtent, 0);
    EXPECT_TRUE(Sent(TheWire().Commands(), 0x04));
    // The erase went through FORMAT UNIT only.
    EXPECT_FALSE(Sent(TheWire().Commands(), 0xA1)) << "no BLANK on BD";

    // A fresh blank BD-R, with a new burner, to check that erasing is refused for that kind.
    Open(vd::MediumKind::BDR);
    EXPECT_FALSE(zel->IsErasable());
}

TEST_F(DataBurn, ARewritableCdIsErasedBeforeItIsWrittenAgain) {
    ASSERT_TRUE(Installed("bsdtar"));
    Open(vd::MediumKind::CDRW);
    Add("old/first.txt", "the first burn");
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    ASSERT_FALSE(Disc().IsBlank());

    Attach();
    std::atomic<int> erased{-1};
    zel->OnEraseDone = [&erased](void*, bool withError) { erased = withError ? 1 : 0; };
    ASSERT_TRUE(zel->IsErasable());
    ASSERT_TRUE(zel->Erase(1));
    zel->WaitForEraseEnd();
    ASSERT_EQ(erased, 0);
    ASSERT_TRUE(Disc().IsBlank());
    // Clearing the expectations means the exact comparison at the end fails if old/first.txt is
    // still readable on the disc.
    expected.clear();
    Add("new/second.txt", "the second burn");
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    // The second burn starts at sector 0 again, as on a blank disc, not after the first recording.
    EXPECT_EQ(zel->StartAddress, 0);
    ExpectBsdtarReadsBack(Exported());
}

TEST_F(DataBurn, ABootableDiscCarriesItsBootImage) {
    ASSERT_TRUE(Installed("xorriso"));
    Open(vd::MediumKind::CDR);
    Add("kernel.txt", "boot me");
    // 1474560 bytes, the size xorriso's report must show as the fd1.4 emulation named in the regex
    // below.
    const std::string image = Random(1474560, 9);
    zel->Bootable = true;
    zel->BootImage = dir.write("floppy.ima", image);
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const std::string iso = Exported();
    const Output report = Shell("xorriso -indev " + Q(iso) + " -report_el_torito plain");
    ASSERT_EQ(report.status, 0) << report.text;
    std::smatch m;
    // The last number on the El Torito line is captured and must equal the sector where the burner
    // placed the boot image.
    const std::regex line(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+fd1.4\s+0x0000\s+0x00\s+1\s+(\d+))");
    ASSERT_TRUE(std::regex_search(report.text, m, line)) << report.text;
    EXPECT_EQ(std::stoi(m[1].str()), zel->BootImageSector);
    // The bytes at BootImageSector times 2048 in the exported disc must be the floppy image
    // unchanged.
    EXPECT_TRUE(ReadFile(iso).substr(static_cast<std::size_t>(zel->BootImageSector) * 2048, image.size()) ==
                image);
}

// A DVD+R left open takes a second session at its next writable address, laid out for exactly
// that address, so that the new session's records point at its own sectors.
TEST_F(DataBurn, AnOpenDvdPlusRTakesTheNextSessionWhereItWillBeWritten) {
    ASSERT_TRUE(Installed("xorriso"));
    Open(vd::MediumKind::DVDPlusR);
    Add("first/a.txt", "session one");
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    // End of the first session's track; the second session may not start before it.
    const std::int32_t firstEnd = Disc().tracks.at(0).End();

    Attach();
    expected.clear();
    Add("second/b.bin", Random(300000, 4));
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);
    ASSERT_EQ(disc.tracks.size(), 2u);
    // The second session may begin at the first track's end or later.
    EXPECT_GE(zel->StartAddress, firstEnd);
    EXPECT_EQ(zel->StartAddress, disc.tracks[1].start);
    // The primary volume descriptor sits 16 sectors into the session, so a second session at
    // sector 2000 must have its PVD at 2016.
    EXPECT_EQ(zel->PVDSector, zel->StartAddress + 16);

    const std::string iso = Exported();
    // -load sbsector makes xorriso read the session that starts at that sector, so the file is
    // found only if the new session's records point at sectors counted from that start.
    const std::string load =
        "xorriso -indev " + Q(iso) + " -load sbsector " + std::to_string(zel->StartAddress);
    const Output found = Shell(load + " -find / -type f");
    ASSERT_EQ(found.status, 0) << found.text;
    EXPECT_NE(found.text.find("'/second/b.bin'"), std::string::npos) << found.text;
    const std::string out = dir / "b.out";
    const Output x = Shell(load + " -osirrox on -extract /second/b.bin " + Q(out));
    ASSERT_EQ(x.status, 0) << x.text;
    EXPECT_TRUE(ReadFile(out) == expected["second/b.bin"]);
}

TEST_F(DataBurn, ADiscThatMovedOnAfterTheLayoutIsNotWritten) {
    Open(vd::MediumKind::CDR);
    Add("a.txt", "laid out for sector 0");
    // The layout is fixed here for sector 0, before the disc is changed below.
    ASSERT_TRUE(zel->PrepareImage(false));
    ASSERT_EQ(zel->StartAddress, 0);

    // Meanwhile another program has written a session onto the disc.
    vd::Medium other = vd::Medium::Blank(vd::MediumKind::CDR, 0);
    vd::TrackRec t;
    t.number = 1;
    t.session = 1;
    t.recorded = 1000;
    t.closed = true;
    other.tracks.push_back(t);
    other.sessions.push_back({1, true, 1000});
    std::string error;
    // Saved straight into the recorder's disc store, bypassing the burner, so the burner's layout
    // still assumes a blank disc.
    ASSERT_TRUE(vd::DiscStore(dir / "vd/vdrive0").Save(other, error)) << error;

    // BurnImage still reports that the burn started; the mismatch only shows up later, in
    // OnWriteDone.
    ASSERT_TRUE(zel->BurnImage());
    zel->WaitForBurn();
    std::lock_guard<std::mutex> g(doneLock);
    ASSERT_EQ(done.size(), 1u);
    // rfind at position 0 tests for a prefix; the address number itself is not fixed, only the
    // text around it.
    EXPECT_EQ(done[0].rfind("WRITER ERROR [NEXT WRITABLE ADDRESS ", 0), 0u) << done[0];
    EXPECT_NE(done[0].find(" IS NOT THE IMAGE START 0]"), std::string::npos) << done[0];
    EXPECT_FALSE(Sent(TheWire().Commands(), 0x2A)) << "nothing written";
    // The foreign track is still the only one, so the refused burn added nothing.
    EXPECT_EQ(Disc().tracks.size(), 1u);
}

// ---- image files ----

class ImageFileBurn : public BurnFixture {
protected:
    // An image made by the burner's file mode.
    std::string MakeImage() {
        AddTree(*this);
        const std::string iso = dir / "made.iso";
        zel->ISOFileName = iso;
        // PrepareImage(true) lays the image out for file output, and BurnImage with
        // TWriteTarget::File writes it to ISOFileName instead of the drive.
        EXPECT_TRUE(zel->PrepareImage(true));
        EXPECT_TRUE(zel->BurnImage(TWriteTarget::File));
        zel->WaitForBurn();
        std::lock_guard<std::mutex> g(doneLock);
        EXPECT_EQ(done, std::vector<std::string>{""});
        // Cleared so that the next burn's OnWriteDone is the only entry left in `done`.
        done.clear();
        return iso;
    }

    std::vector<std::string> BurnFile(const std::string& file) {
        // Unlike Burn, there is no PrepareImage step: the file is burned as it is.
        const int started = zel->BurnISOFile(file);
        zel->WaitForBurn();
        std::lock_guard<std::mutex> g(doneLock);
        EXPECT_EQ(done.size(), 1u) << "exactly one OnWriteDone (started: " << started << ")";
        return done;
    }
};

TEST_F(ImageFileBurn, AnImageFileComesBackSectorForSector) {
    Open(vd::MediumKind::CDR);
    // Not a whole number of sectors: the last one is filled up with zeros.
    const std::string made = ReadFile(MakeImage());
    // Four bytes past the image's end; since the burned size must be exactly one sector more, the
    // made image itself is assumed to be whole sectors, for example 1000 sectors giving a
    // 1001-sector disc.
    const std::string file = dir.write("odd.iso", made + "tail");
    ASSERT_EQ(BurnFile(file), std::vector<std::string>{""});
    EXPECT_EQ(zel->TrackSectors(), static_cast<std::int32_t>(made.size() / 2048));
    const std::string burned = ReadFile(Exported());
    ASSERT_EQ(burned.size(), made.size() + 2048);
    EXPECT_TRUE(burned.substr(0, made.size()) == made);
    // The extra sector is "tail" followed by 2044 zero bytes, 4 plus 2044 making up 2048.
    EXPECT_EQ(burned.substr(made.size()), "tail" + std::string(2044, '\0'));
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_TRUE(disc.sessions[0].closed);
    // After the burn no source file is reported as being read.
    EXPECT_EQ(zel->CurrentFile(), "");
}

TEST_F(ImageFileBurn, ADiscThatIsNotBlankIsRefused) {
    Open(vd::MediumKind::CDR);
    const std::string iso = MakeImage();
    ASSERT_EQ(BurnFile(iso), std::vector<std::string>{""});
    const auto before = Disc();

    // A new burner on the disc that now holds the first burn.
    Attach();
    EXPECT_EQ(BurnFile(iso), std::vector<std::string>{"NEED EMPTY DISC FOR ISO BURNING"});
    EXPECT_FALSE(Sent(TheWire().Commands(), 0x2A)) << "nothing written";
    // The refusal comes before any writing or closing, and the track count is unchanged.
    EXPECT_FALSE(Sent(TheWire().Commands(), 0x5B)) << "nothing closed";
    EXPECT_EQ(Disc().tracks.size(), before.tracks.size());
}

TEST_F(ImageFileBurn, AFileThatCannotBeOpenedIsNamed) {
    Open(vd::MediumKind::CDR);
    const std::string missing = dir / "missing.iso";
    // BurnISOFile returns 0 for a file that cannot be opened, and the message is read below
    // without WaitForBurn, so OnWriteDone has already fired before the call returns.
    EXPECT_EQ(zel->BurnISOFile(missing), 0);
    std::lock_guard<std::mutex> g(doneLock);
    EXPECT_EQ(done, std::vector<std::string>{
                        "CAN'T OPEN FILE \"" + missing +
                        "\" OR FILE IS IN USES BY OTHER SOFTWARE [No such file or directory]"});
}

// ---- faults ----

// A DVD-RW formatted for restricted overwrite (profile 13h) is an overwritable medium: nothing
// is reserved, every write covers whole blocks of 16 sectors (the recorder refuses anything
// else), and the disc reads back.
TEST_F(DataBurn, RestrictedOverwriteDvdRwIsWrittenInWholeEccBlocks) {
    vd::Medium disc = vd::Medium::Blank(vd::MediumKind::DVDRW, 0);
    // A formatted blank DVD-RW is what the recorder presents as restricted overwrite.
    disc.formatted = true;
    Open(disc);
    AddTree(*this);
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const auto commands = TheWire().Commands();
    EXPECT_FALSE(Sent(commands, 0x53)) << "no reservation";
    const auto writes = TheWire().Only(0x2A);
    ASSERT_FALSE(writes.empty());
    for (const Cdb& c : writes) {
        // WRITE(10) carries a big-endian LBA in bytes 2 to 5 and a 16-bit block count in bytes 7
        // and 8; for example LBA 32 with 16 blocks passes, LBA 40 would not.
        const std::uint32_t lba = c[2] << 24 | c[3] << 16 | c[4] << 8 | c[5];
        const std::uint32_t n = c[7] << 8 | c[8];
        EXPECT_EQ(lba % 16, 0u);
        EXPECT_EQ(n % 16, 0u) << "at " << lba;
    }
    ASSERT_TRUE(Installed("bsdtar"));
    ExpectBsdtarReadsBack(Exported());
}

class FaultyBurn : public BurnFixture {};

TEST_F(FaultyBurn, ABusyDriveIsAskedAgainUntilItTakesTheBlock) {
    ASSERT_TRUE(Installed("bsdtar"));
    vd::FaultConfig busy;
    // The recorder answers busy to writes at LBA 200, 25 times over, before it accepts one.
    busy.busyWriteLba = 200;
    busy.busyWriteCount = 25;
    Open(vd::MediumKind::CDR, busy);
    AddTree(*this);
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const auto writes = TheWire().Only(0x2A);
    const auto covering = std::count_if(writes.begin(), writes.end(), [](const Cdb& c) {
        const std::uint32_t lba = c[2] << 24 | c[3] << 16 | c[4] << 8 | c[5];
        const std::uint32_t n = c[7] << 8 | c[8];
        // A write covers LBA 200 when lba ≤ 200 < lba + n; for example LBA 192 with 32 blocks
        // covers 192 to 223.
        return lba <= 200 && 200 < lba + n;
    });
    EXPECT_GE(covering, 2) << "the block the drive was too busy for went again";
    ExpectBsdtarReadsBack(Exported());
}

// A drive whose buffer is full answers NOT READY, LONG WRITE IN PROGRESS: the writer sends the
// block again after a pause of a few milliseconds (a fixed long pause would let a real drive's
// buffer run dry), and the disc reads back whole.
TEST_F(FaultyBurn, AFullBufferIsAskedAgainAfterAShortPause) {
    vd::FaultConfig full;
    // The first 100 writes are refused once with a full buffer.
    full.bufferFullWrites = 100;
    Open(vd::MediumKind::CDR, full);
    AddTree(*this);
    std::mutex lock;
    std::vector<int> pauses;
    // Replaces the fixture's shortened sleep with the real duration, recording each requested
    // pause.
    zel->SleepMs = [&](int ms) {
        std::lock_guard<std::mutex> g(lock);
        pauses.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const auto writes = TheWire().Only(0x2A);
    // (TrackSectors + 31) / 32 is the number of writes if each carried 32 sectors, for example 104
    // for 3300 sectors; the 100 refused writes come on top of that.
    EXPECT_GE(writes.size(), static_cast<std::size_t>(100 + (zel->TrackSectors() + 31) / 32))
        << "the first 100 writes went twice";
    std::lock_guard<std::mutex> g(lock);
    // At least 100 pauses must be under 10 ms, one for each refused write.
    EXPECT_GE(std::count_if(pauses.begin(), pauses.end(), [](int ms) { return ms < 10; }), 100)
        << "each sent again after a few milliseconds";
    ExpectBsdtarReadsBack(Exported());
}

// A drive that stays BUSY is asked again for a bounded time only; the wait shows while it lasts
// and the burn ends with the text that says the writer stayed busy.
TEST_F(FaultyBurn, AStuckBusyDriveEndsTheBurnAfterABoundedWait) {
    vd::FaultConfig stuck;
    stuck.busyWriteLba = 200;
    // So many busy answers that the write at LBA 200 never gets through.
    stuck.busyWriteCount = 1000000000;
    Open(vd::MediumKind::CDR, stuck);
    AddTree(*this);
    std::atomic<std::int64_t> waited{0};
    std::atomic<int> shown{0};
    // Does not sleep at all: it only adds up the requested time and records the largest wait
    // BusyWaitMs showed, so the bounded wait passes instantly.
    zel->SleepMs = [&](int ms) {
        waited += ms;
        shown = std::max(shown.load(), zel->BusyWaitMs());
    };
    const auto result = Burn();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], "WRITER BUSY/BUFFER FULL");
    EXPECT_GT(shown, 60000) << "the wait was visible while it lasted";
    // The summed pauses must stay under 30 minutes.
    EXPECT_LT(waited, 30 * 60 * 1000) << "bounded, not the 100 minutes of old";
    // Once the burn has ended, the shown wait goes back to 0.
    EXPECT_EQ(zel->BusyWaitMs(), 0);
}

TEST_F(FaultyBurn, AWriteErrorEndsTheBurnWithTheDrivesText) {
    vd::FaultConfig bad;
    // The recorder fails the write that reaches LBA 300 with a medium error.
    bad.failWriteLba = 300;
    Open(vd::MediumKind::CDR, bad);
    AddTree(*this);
    const auto result = Burn();
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], "WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]");
    EXPECT_FALSE(Sent(TheWire().Commands(), 0x5B)) << "no close after an error";
    // The track is still reported as finalizing once, even though it is never closed.
    EXPECT_TRUE(Sent(TheWire().Commands(), 0x35)) << "the drive's cache is still written out";
    EXPECT_EQ(finalizing, 1);
}

TEST_F(FaultyBurn, ASourceThatCannotBeReadMidBurnIsNamed) {
    Open(vd::MediumKind::CDR);
    // 8 MiB in the first file means the burn is under way before the second file is opened.
    Add("first.bin", Random(8 * 1024 * 1024, 5));
    const std::string gone = Add("second.txt", "gone before it is read");
    ASSERT_TRUE(zel->PrepareImage(false));
    // Removed after the layout, so the image still lists the file that can no longer be opened.
    std::filesystem::remove(gone);
    ASSERT_TRUE(zel->BurnImage())
        << "the read-ahead fills up with the first file before it reaches the second";
    zel->WaitForBurn();
    std::lock_guard<std::mutex> g(doneLock);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], "CAN'T OPEN FILE \"" + gone +
                           "\" OR FILE IS IN USES BY OTHER SOFTWARE [No such file or directory]");
    // Data from the first file was already written before the failure.
    EXPECT_GT(zel->BytesWritten(), 0);
    EXPECT_EQ(zel->CurrentFile(), "");
    EXPECT_FALSE(Sent(TheWire().Commands(), 0x5B));
    // The session stays open because the burn stopped without any CLOSE command.
    EXPECT_FALSE(Disc().sessions.at(0).closed);
}

TEST_F(FaultyBurn, ASourceThatChangedSizeFailsTheBurnByName) {
    // Laid out at one size, read at another: the disc holds the laid-out size, so it is no good
    // disc, though every other file on it reads back and the session is closed.
    for (const bool shrinks : {true, false}) {
        SCOPED_TRACE(shrinks ? "shrank" : "grew");
        Open(vd::MediumKind::CDR);
        Add("first.bin", Random(100000, 5));
        const std::string changing = Add("changing.bin", Random(30000, 6));
        ASSERT_TRUE(zel->PrepareImage(false));
        // 30000 bytes are laid out; the file is then cut to 10000 or extended to 50000 bytes.
        ASSERT_EQ(::truncate(changing.c_str(), shrinks ? 10000 : 50000), 0);
        ASSERT_TRUE(zel->BurnImage());
        zel->WaitForBurn();
        // This guard ends with the loop body, so the next iteration's Open can take doneLock in
        // Attach.
        std::lock_guard<std::mutex> g(doneLock);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], "FILE \"" + changing + "\" CHANGED ITS SIZE DURING THE BURN");
        const auto changed = zel->ChangedFiles();
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].SourceFile, changing);
        // ChangedFiles reports both sizes, the laid-out one and the one found during reading.
        EXPECT_EQ(changed[0].RecordedSize, 30000);
        EXPECT_EQ(changed[0].ActualSize, shrinks ? 10000 : 50000);
        // Unlike a missing or unreadable file, a size change still lets the session be closed.
        EXPECT_TRUE(Disc().sessions.at(0).closed);
    }
}

TEST_F(FaultyBurn, AReadErrorEndsTheBurnNamingTheFile) {
    Open(vd::MediumKind::CDR);
    Add("first.bin", Random(8 * 1024 * 1024, 5));
    const std::string bad = Add("bad.bin", "read back as an error");
    ASSERT_TRUE(zel->PrepareImage(false));
    // A file whose every read fails: the process's own memory at address 0.
    std::filesystem::remove(bad);
    std::filesystem::create_symlink("/proc/self/mem", bad);
    ASSERT_TRUE(zel->BurnImage());
    zel->WaitForBurn();
    std::lock_guard<std::mutex> g(doneLock);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].rfind("READ ERROR IN FILE \"" + bad + "\" [", 0), 0u) << done[0];
    EXPECT_FALSE(Sent(TheWire().Commands(), 0x5B)) << "no close after the error";
}

TEST_F(FaultyBurn, AnAbortStopsTheWriteAndLeavesTheSessionOpen) {
    vd::FaultConfig slow;
    // Slows the recorder so that the burn is still running when it is aborted.
    slow.writeSpeedKBs = 6000; // long enough to be aborted
    Open(vd::MediumKind::CDR, slow);
    AddTree(*this);
    ASSERT_TRUE(zel->PrepareImage(false));
    ASSERT_TRUE(zel->BurnImage());
    // Waits until 1 MiB has been written, or the burn ended early, polling every 5 ms.
    while (zel->Burning() && zel->BytesWritten() < 1024 * 1024)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The read-ahead buffer holds data while the burn is running.
    EXPECT_GT(zel->BufferFill(), 0);
    zel->AbortWrite();
    zel->WaitForBurn();
    {
        std::lock_guard<std::mutex> g(doneLock);
        EXPECT_EQ(done, std::vector<std::string>{"OPERATION ABORTED BY USER"});
    }
    // Less than the whole track was written, so the abort really cut the write short.
    EXPECT_LT(zel->BytesWritten(), std::int64_t{zel->TrackSectors()} * 2048);
    EXPECT_FALSE(Sent(TheWire().Commands(), 0x5B)) << "no CLOSE TRACK/SESSION after an abort";
    EXPECT_TRUE(Sent(TheWire().Commands(), 0x35)) << "the drive's cache is written out";
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_FALSE(disc.sessions[0].closed);
    // After the burn ends the read-ahead buffer is reported empty.
    EXPECT_EQ(zel->BufferFill(), 0);
}

TEST_F(FaultyBurn, OnlyOneBurnRunsAtATime) {
    vd::FaultConfig slow;
    slow.writeSpeedKBs = 6000;
    Open(vd::MediumKind::CDR, slow);
    AddTree(*this);
    ASSERT_TRUE(zel->PrepareImage(false));
    ASSERT_TRUE(zel->BurnImage());
    // A second burner with no device selected and no callbacks set.
    TZelBurner other;
    EXPECT_FALSE(other.BurnImage(TWriteTarget::File));
    // The file does not need to exist: the refusal comes because a burn is already running.
    EXPECT_EQ(other.BurnISOFile(dir / "x.iso"), 0);
    zel->AbortWrite();
    zel->WaitForBurn();
    std::lock_guard<std::mutex> g(doneLock);
    // The second burner's refusals raised no OnWriteDone on the running burner; only its own abort
    // result is counted.
    EXPECT_EQ(done.size(), 1u) << "the refused burns raised nothing on the running one";
}

// Runs without the fixture: no recorder and no device selected, only a fresh TZelBurner.
TEST(ZelBurnerSettings, DefaultsAndSetters) {
    TZelBurner zel;
    EXPECT_TRUE(zel.UnderrunProtection);
    EXPECT_TRUE(zel.FinalizeTrack);
    EXPECT_TRUE(zel.JolietFileSystem);
    EXPECT_TRUE(zel.WritePostGap);
    EXPECT_FALSE(zel.PerformOPC);
    EXPECT_FALSE(zel.FinalizeDisc);
    EXPECT_FALSE(zel.TestWrite);
    EXPECT_FALSE(zel.ReplaceFile);
    EXPECT_FALSE(zel.DoDebug);
    EXPECT_FALSE(zel.Erasing());
    EXPECT_EQ(zel.ReadSpeed, 0);
    EXPECT_EQ(zel.WriteSpeed(), 0);
    EXPECT_EQ(zel.DeviceBufferSize, 0u);
    EXPECT_EQ(zel.DeviceFreeBufferSize, 0u);
    EXPECT_EQ(zel.ISOFileName, "");
    EXPECT_EQ(zel.BufferFill(), 0);
    // Each pair is a value set and the value read back: below 2097152 the cache rises to 2097152,
    // and 5000000 comes back as 4999168, 2441 whole sectors of 2048 bytes.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {1000000, 2097152}, {5000000, 4999168}, {4194304, 4194304}, {-1, 2097152}};
    // The cache size before any setter is called.
    EXPECT_EQ(zel.CacheSize(), 4194304);
    for (const auto& [set, expected] : sizes) {
        zel.SetCacheSize(set);
        EXPECT_EQ(zel.CacheSize(), expected) << set;
    }
    zel.SetVersion("2.0");
    // SetVersion does not change the version the burner reports.
    EXPECT_EQ(zel.Version(), "1.1.8");
}

} // namespace
