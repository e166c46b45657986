// Verification after a burn on the virtual recorder: a clean burn reads back as written on every
// kind of disc, only the new session is read, and a sector the recorder damages after reporting
// it written is found and named with the file it belongs to.

#include "BurnFixture.h"

#include <algorithm>
using namespace vemor;
using namespace vemor::test;

namespace {

using Cdb = std::array<std::uint8_t, 12>;

std::uint32_t Lba(const Cdb& c) {
    return std::uint32_t{c[2]} << 24 | c[3] << 16 | c[4] << 8 | c[5];
}
std::uint32_t Blocks(const Cdb& c) {
    return std::uint32_t{c[7]} << 8 | c[8];
}

class Verification : public BurnFixture {
public:
    std::string bigFile; // the source of big/volume.bin

    // A tree of small and large files, folders, an empty file: more sectors than one read run.
    void AddTree() {
        expected.clear();
        Add("readme.txt", "verified by Vemor\n");
        Add("empty.dat", "");
        Add("deep/er/data.bin", Random(70000, 2));
        bigFile = Add("big/volume.bin", Random(3 * 1024 * 1024 + 77, 3));
    }

    // Runs a verification to its end; the text OnVerifyDone gave, which must match VerifyResult.
    std::string Verify() {
        std::vector<std::string> results;
        std::mutex lock;
        zel->OnVerifyDone = [&](void* sender, const std::string& r) {
            EXPECT_EQ(sender, zel.get());
            std::lock_guard<std::mutex> g(lock);
            results.push_back(r);
        };
        {
            std::lock_guard<std::mutex> g(TheWire().lock);
            TheWire().commands.clear();
        }
        EXPECT_TRUE(zel->VerifyBurn()) << zel->LastError;
        zel->WaitForVerify();
        zel->OnVerifyDone = nullptr;
        EXPECT_FALSE(zel->Verifying());
        EXPECT_EQ(results.size(), 1u) << "exactly one OnVerifyDone";
        EXPECT_EQ(zel->VerifyResult(), results.empty() ? "" : results.front());
        return results.empty() ? "(no result)" : results.front();
    }

    // The READ (10) commands of the last verification cover [first, first + count) in order, in
    // runs of at most 32 sectors, and nothing else.
    void ExpectReadBack(std::int64_t first, std::int64_t count) {
        const auto reads = TheWire().Only(0x28);
        ASSERT_FALSE(reads.empty());
        std::int64_t at = first;
        std::uint32_t largest = 0;
        for (const Cdb& r : reads) {
            ASSERT_EQ(Lba(r), at) << "the runs follow each other";
            ASSERT_LE(Blocks(r), 32u);
            largest = std::max(largest, Blocks(r));
            at += Blocks(r);
        }
        EXPECT_EQ(at, first + count) << "up to the end of what was written, not past it";
        if (count >= 32) {
            EXPECT_EQ(largest, 32u) << "read in runs, not sector by sector";
        }
    }

    // The sector of the big file's 100th sector in the layout of the tree on a blank `kind`.
    std::int32_t BigFileSector(vd::MediumKind kind) {
        Open(kind);
        AddTree();
        EXPECT_TRUE(zel->PrepareImage(false));
        for (const TFEntry* e : TZelBurner::FileTable())
            if (!e->Directory && e->SourceFile == bigFile)
                return zel->FirstFileSector + e->Extent + 100;
        ADD_FAILURE() << "big/volume.bin not in the image";
        return 0;
    }
};

TEST_F(Verification, ACleanBurnReadsBackAsWrittenOnEveryKindOfDisc) {
    const vd::MediumKind kinds[] = {
        vd::MediumKind::CDR,    vd::MediumKind::CDRW,       vd::MediumKind::DVDR,
        vd::MediumKind::DVDRW,  vd::MediumKind::DVDPlusR,   vd::MediumKind::DVDPlusRW,
        vd::MediumKind::DVDRAM, vd::MediumKind::DVDPlusRDL, vd::MediumKind::DVDRDL,
        vd::MediumKind::BDR,    vd::MediumKind::BDRE};
    for (const vd::MediumKind kind : kinds) {
        SCOPED_TRACE(vd::InfoOf(kind).name);
        Open(kind);
        AddTree();
        ASSERT_EQ(Burn(), std::vector<std::string>{""});
        const std::int64_t total = std::int64_t{zel->TrackSectors()} * 2048;
        EXPECT_EQ(zel->BytesToVerify(), total);
        EXPECT_EQ(Verify(), "");
        EXPECT_EQ(zel->BytesVerified(), total);
        ExpectReadBack(0, zel->TrackSectors());
        const vd::Medium disc = Disc();
        if (!disc.IsRandomAccess()) {
            ASSERT_EQ(disc.tracks.size(), 1u);
            // DVD-R closes its reserved track, one sector longer; the reads stop where the burn did.
            EXPECT_GE(disc.tracks[0].recorded, zel->TrackSectors()) << "no read past the recorded end";
        }
    }
}

// A later session is read from its own start to its end: the files of the earlier session it
// shows are not read again.
TEST_F(Verification, ASecondSessionIsReadFromItsStartToItsEnd) {
    for (const vd::MediumKind kind :
         {vd::MediumKind::CDR, vd::MediumKind::DVDPlusR, vd::MediumKind::DVDR, vd::MediumKind::DVDRW,
          vd::MediumKind::DVDPlusRDL, vd::MediumKind::BDR}) {
        SCOPED_TRACE(vd::InfoOf(kind).name);
        Open(kind);
        AddTree();
        ASSERT_EQ(Burn(), std::vector<std::string>{""});

        Attach();
        ASSERT_TRUE(zel->ImportSession(255, nullptr));
        Add("second/new.bin", Random(200000, 7));
        ASSERT_EQ(Burn(), std::vector<std::string>{""});
        const vd::Medium disc = Disc();
        ASSERT_EQ(disc.tracks.size(), 2u);
        EXPECT_EQ(zel->StartAddress, disc.tracks[1].start);
        EXPECT_EQ(Verify(), "");
        ExpectReadBack(disc.tracks[1].start, disc.tracks[1].recorded);
    }
}

// The recorder reports the damaged sector written; only reading it back shows the damage.
TEST_F(Verification, ASectorDamagedAfterWritingIsNamedWithItsFile) {
    struct Case {
        const char* name;
        vd::MediumKind kind;
        bool inFile; // else the primary volume descriptor
    };
    const Case cases[] = {
        {"file on CD-R", vd::MediumKind::CDR, true},
        {"file on DVD+RW", vd::MediumKind::DVDPlusRW, true},
        {"descriptor on DVD-R", vd::MediumKind::DVDR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t sector = c.inFile ? BigFileSector(c.kind) : 16;
        Close();
        vd::FaultConfig damage;
        damage.corruptLba = sector;
        Place(c.kind, damage);
        Attach();
        AddTree();
        ASSERT_EQ(Burn(), std::vector<std::string>{""}) << "the drive reported every block written";

        const std::string owner =
            c.inFile ? "file \"" + bigFile + "\"" : std::string("the file system's descriptors and folders");
        EXPECT_EQ(Verify(), "VERIFICATION FAILED: sector " + std::to_string(sector) +
                                " differs from what was written (" + owner + ")");
        EXPECT_EQ(zel->BytesVerified(), std::int64_t{sector} / 32 * 32 * 2048)
            << "the runs before it matched";
        if (c.inFile) {
            // The disc itself holds the damage: an export shows it too.
            const std::string disc = ReadFile(Exported());
            const std::string source = ReadFile(bigFile);
            EXPECT_NE(disc.substr(std::size_t(sector) * 2048, 2048), source.substr(100 * 2048, 2048));
        }
    }
}

TEST_F(Verification, AnImageFileBurnIsComparedWithTheImageFile) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "clean");
        vd::FaultConfig faults;
        if (damaged)
            faults.corruptLba = 70;
        Open(vd::MediumKind::CDR, faults);
        // Not a whole number of sectors: the last one is compared up to the image's end and
        // zeros after it.
        const std::string image = dir.write("image.bin", Random(300 * 2048 + 5, 9));
        ASSERT_EQ(zel->BurnISOFile(image), 1);
        zel->WaitForBurn();
        EXPECT_EQ(done, std::vector<std::string>{""});
        EXPECT_EQ(zel->BytesToVerify(), 301 * 2048);
        EXPECT_EQ(Verify(), damaged
                                ? "VERIFICATION FAILED: sector 70 differs from what was written (file \"" +
                                      image + "\")"
                                : "");
        if (!damaged)
            ExpectReadBack(0, 301);
    }
}

// Verification compares with the sources as they are now: a source changed after the burn no
// longer vouches for the disc.
TEST_F(Verification, ASourceChangedSinceTheBurnIsNamed) {
    Open(vd::MediumKind::DVDPlusRW);
    AddTree();
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    EXPECT_EQ(Verify(), "");

    std::string changed = ReadFile(bigFile);
    changed[5000] = static_cast<char>(~changed[5000]);
    dir.write("src/big/volume.bin", changed);
    const std::string text = Verify();
    EXPECT_EQ(text.rfind("VERIFICATION FAILED: sector ", 0), 0u) << text;
    EXPECT_NE(text.find("differs from what was written (file \"" + bigFile + "\")"), std::string::npos)
        << text;

    dir.write("src/big/volume.bin", changed.substr(0, 1000));
    EXPECT_EQ(Verify(), "VERIFICATION FAILED: the source \"" + bigFile +
                            "\" cannot be read again in full: it is shorter than when it was written");
}

TEST_F(Verification, WhatLeftNoDiscIsNotVerified) {
    Open(vd::MediumKind::CDR);
    EXPECT_FALSE(zel->VerifyBurn()) << "no burn yet";
    EXPECT_EQ(zel->LastError, "NOTHING TO VERIFY: THE LAST BURN WROTE NO DISC");

    zel->TestWrite = true;
    AddTree();
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    EXPECT_FALSE(zel->VerifyBurn()) << "a test write leaves the disc blank";
    EXPECT_TRUE(Disc().IsBlank());

    vd::FaultConfig failing;
    failing.failWriteLba = 100;
    Open(vd::MediumKind::CDR, failing);
    AddTree();
    ASSERT_EQ(Burn().size(), 1u);
    ASSERT_NE(done.front(), "");
    EXPECT_FALSE(zel->VerifyBurn()) << "a failed burn";
    EXPECT_EQ(zel->BytesToVerify(), 0);

    Open(vd::MediumKind::CDR);
    AddTree();
    zel->ISOFileName = dir / "made.iso";
    ASSERT_TRUE(zel->PrepareImage(true));
    ASSERT_TRUE(zel->BurnImage(TWriteTarget::File));
    zel->WaitForBurn();
    EXPECT_FALSE(zel->VerifyBurn()) << "an image file is no disc";
}

} // namespace
