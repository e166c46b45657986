// One data burn on every kind of writable disc: a first session, sessions that carry the earlier
// files over (DVD-R/RW incrementally, or once only when written disc at once; a BD-RE formatted on
// the way), and a test write. After each step every file of every session is read back from the
// exported disc by xorriso, bsdtar and isoinfo; a refused or simulated write leaves the disc as it
// was.

#include "BurnFixture.h"
#include "drive/Media.h"
#include "tests/Tools.h"

using namespace vemor;
using namespace vemor::test;

namespace {

// What a later session with import does on a disc.
enum class Later {
    Session, // a new session after the last one
    Grow,    // the volume grows in place: the disc has no sessions
    Refused, // the first burn closed the disc
};

struct MediaCase {
    const char* name;
    vd::MediumKind kind;
    bool restrictedOverwrite;
    Later later;
    bool simulates;          // the drive can write in test mode
    std::int32_t spares = 0; // a BD formatted with spare areas before the burn
    bool dao = false;        // DVD-R/RW written disc at once (--dao) instead of incrementally
};

const MediaCase Cases[] = {
    {"CD-R", vd::MediumKind::CDR, false, Later::Session, true},
    {"CD-RW", vd::MediumKind::CDRW, false, Later::Session, true},
    {"DVD-R", vd::MediumKind::DVDR, false, Later::Session, true},
    {"DVD-RW", vd::MediumKind::DVDRW, false, Later::Session, true},
    {"DVD-R disc at once", vd::MediumKind::DVDR, false, Later::Refused, true, 0, true},
    {"DVD-RW disc at once", vd::MediumKind::DVDRW, false, Later::Refused, true, 0, true},
    {"DVD-RW restricted overwrite", vd::MediumKind::DVDRW, true, Later::Grow, false},
    {"DVD+R", vd::MediumKind::DVDPlusR, false, Later::Session, false},
    {"DVD+RW", vd::MediumKind::DVDPlusRW, false, Later::Grow, false},
    {"DVD-RAM", vd::MediumKind::DVDRAM, false, Later::Grow, false},
    {"DVD+R DL", vd::MediumKind::DVDPlusRDL, false, Later::Session, false},
    {"DVD-R DL", vd::MediumKind::DVDRDL, false, Later::Refused, true},
    {"BD-R", vd::MediumKind::BDR, false, Later::Session, false},
    {"BD-R with spares", vd::MediumKind::BDR, false, Later::Session, false, 393216},
    {"BD-RE", vd::MediumKind::BDRE, false, Later::Grow, false},
};

void PrintTo(const MediaCase& c, std::ostream* os) {
    *os << c.name;
}

class DataBurnOnEveryDisc : public BurnFixture, public ::testing::WithParamInterface<MediaCase> {
protected:
    void SetUp() override {
        BurnFixture::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* tool : {"xorriso", "isoinfo", "bsdtar"})
            ASSERT_TRUE(Installed(tool));
    }

    vd::Medium BlankDisc() const {
        vd::Medium m = vd::Medium::Blank(GetParam().kind, 0);
        m.formatted = GetParam().restrictedOverwrite;
        if (GetParam().spares > 0) {
            m.formatted = true;
            m.spares = GetParam().spares;
            m.capacity -= m.spares;
        }
        return m;
    }

    // The sector where the last volume's descriptors stand: sector 16 after the start of the last
    // session, or of the disc where a volume grows in place.
    std::int32_t LastVolumeStart() {
        const vd::Medium m = Disc();
        return m.tracks.empty() ? 0 : m.tracks.back().start;
    }

    // Every file burned so far reads back intact through three independent readers.
    void ExpectReadersAgree(const std::string& step) {
        SCOPED_TRACE(step);
        const std::string image = Exported();
        const std::int32_t start = LastVolumeStart();

        const std::string byXorriso = dir.mkdir(step + "-xorriso");
        const Output x = Shell("xorriso -indev " + Q(image) + " -load sbsector " + std::to_string(start) +
                               " -osirrox on -extract / " + Q(byXorriso));
        ASSERT_EQ(x.status, 0) << x.text;
        EXPECT_EQ(FilesBelow(byXorriso), expected) << "xorriso";

        // libarchive reads the volume at sector 16, as the kernel mounts the last session: the
        // last volume's descriptors are copied there.
        const std::string view = dir / (step + "-view.iso");
        fs::copy_file(image, view);
        if (start != 0) {
            const Output dd =
                Shell("dd if=" + Q(image) + " of=" + Q(view) + " bs=2048 skip=" + std::to_string(start + 16) +
                      " seek=16 count=3 conv=notrunc status=none");
            ASSERT_EQ(dd.status, 0) << dd.text;
        }
        const std::string byBsdtar = dir.mkdir(step + "-bsdtar");
        const Output tar = Shell("bsdtar -xf " + Q(view) + " -C " + Q(byBsdtar));
        ASSERT_EQ(tar.status, 0) << tar.text;
        EXPECT_EQ(FilesBelow(byBsdtar), expected) << "bsdtar";

        // isoinfo matches the Joliet identifier as written, version suffix included.
        for (const auto& [rel, content] : expected) {
            const Output i = Shell("isoinfo -J -T " + std::to_string(start) + " -i " + Q(image) + " -x " +
                                   Q("/" + rel + ";1"));
            EXPECT_TRUE(i.text == content)
                << "isoinfo " << rel << ": " << i.text.size() << " bytes, not " << content.size();
        }
    }

    // A burn that must not start: its refusal names the reason, and the disc is as it was.
    void ExpectRefused(const std::string& why) {
        const vd::Medium before = Disc();
        const std::vector<std::string> result = Burn();
        ASSERT_EQ(result.size(), 1u);
        EXPECT_NE(result[0].find(why), std::string::npos) << result[0];
        const vd::Medium after = Disc();
        EXPECT_EQ(after.tracks.size(), before.tracks.size());
        EXPECT_EQ(after.sessions.size(), before.sessions.size());
        EXPECT_EQ(after.randomExtent, before.randomExtent);
        EXPECT_EQ(after.finalized, before.finalized);
        EXPECT_TRUE(TheWire().Only(0x2A).empty()) << "nothing was written";
    }
};

TEST_P(DataBurnOnEveryDisc, SessionsReadBackAndRefusalsLeaveTheDiscAlone) {
    const MediaCase& c = GetParam();
    Open(BlankDisc());
    zel->DiscAtOnce = c.dao;
    Add("first/a.txt", "session one");
    Add("first/photo.jpg", Random(150000, 1));
    Add("top.bin", Random(5000, 2));
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    ExpectReadersAgree("first");

    for (const char* step : {"second", "third"}) {
        Attach();
        zel->DiscAtOnce = c.dao;
        ASSERT_TRUE(zel->ImportSession(255, nullptr)) << step;
        Add(std::string(step) + "/b.bin", Random(300000, step[0]));
        Add("first/" + std::string(step) + ".txt",
            std::string("into an old folder in the ") + step + " session");
        if (c.later == Later::Refused) {
            ExpectRefused("closed");
            expected.erase(std::string(step) + "/b.bin");
            expected.erase("first/" + std::string(step) + ".txt");
            ExpectReadersAgree(std::string(step) + "-refused");
            break;
        }
        ASSERT_EQ(Burn(), std::vector<std::string>{""}) << step;
        ExpectReadersAgree(step);
    }
    const vd::Medium disc = Disc();
    if (c.later == Later::Grow) {
        EXPECT_TRUE(disc.tracks.empty()) << "a disc written in place has no sessions";
    } else if (c.later == Later::Session) {
        EXPECT_EQ(disc.sessions.size(), 3u);
        EXPECT_FALSE(disc.finalized) << "a multisession disc stays open";
    }
    if (c.kind == vd::MediumKind::BDRE) {
        EXPECT_TRUE(disc.formatted && disc.spares > 0) << "a blank BD-RE is formatted with spares first";
    }
}

TEST_P(DataBurnOnEveryDisc, ATestWriteWritesNothing) {
    const MediaCase& c = GetParam();
    Open(BlankDisc());
    zel->TestWrite = true;
    zel->DiscAtOnce = c.dao;
    Add("notes.txt", "only a test");
    if (!c.simulates) {
        ExpectRefused("test mode");
        return;
    }
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const vd::Medium disc = Disc();
    EXPECT_TRUE(disc.IsBlank()) << "a simulated write leaves a blank disc";
    EXPECT_FALSE(disc.finalized);
}

// A compilation larger than layer 0 of a double-layer disc runs on into layer 1 with no step of
// the user's: small discs (layer 0 of 2 MB) stand in for the 8.5 GB ones.
class DoubleLayerBurn : public DataBurnOnEveryDisc {};

TEST_P(DoubleLayerBurn, ACompilationLargerThanLayerZeroCrossesTheLayerBreak) {
    Open(vd::Medium::Blank(GetParam().kind, 2048));
    Add("video.bin", Random(3 * 1024 * 1024, 9));
    Add("notes.txt", "across the layers");
    ASSERT_EQ(Burn(), std::vector<std::string>{""});
    const vd::Medium disc = Disc();
    ASSERT_FALSE(disc.tracks.empty());
    EXPECT_GT(disc.tracks.back().End(), disc.LayerZeroCapacity()) << "the recording reaches layer 1";
    ExpectReadersAgree("layers");
}

const MediaCase DoubleLayerCases[] = {
    {"DVD+R DL", vd::MediumKind::DVDPlusRDL, false, Later::Session, false},
    {"DVD-R DL", vd::MediumKind::DVDRDL, false, Later::Refused, true},
};

INSTANTIATE_TEST_SUITE_P(EveryWritableDisc, DataBurnOnEveryDisc, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p))
                                             ? *p
                                             : (*p == '+' ? 'P' : '_');
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(DoubleLayerDiscs, DoubleLayerBurn, ::testing::ValuesIn(DoubleLayerCases),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                             return std::string(info.param.kind == vd::MediumKind::DVDPlusRDL ? "DVDPRDL"
                                                                                              : "DVD_RDL");
                         });

} // namespace
