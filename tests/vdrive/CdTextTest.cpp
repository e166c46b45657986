// CD-TEXT in a session-at-once write: the packs the host sends in the lead-in, what the
// recorder keeps of them, READ TOC format 5, the export's cue and the recorder that cannot.

#include "VDriveFixture.h"
#include "vdrive/Export.h"

#include <fstream>
#include <functional>

namespace vemor::vdrive::test {
namespace {

// The CRC of a pack by long division of its 128 bits (times x^16) by x^16+x^12+x^5+1, the
// remainder inverted: the definition, written independently of the recorder's code.
std::uint16_t DefinedCrc(const Bytes& pack) {
    std::vector<int> bits;
    for (std::size_t i = 0; i < 16; ++i)
        for (int b = 7; b >= 0; --b)
            bits.push_back(pack[i] >> b & 1);
    bits.resize(bits.size() + 16, 0);
    const int poly[17] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // x^16 ... x^0
    for (std::size_t i = 0; i + 16 < bits.size(); ++i)
        if (bits[i])
            for (int k = 0; k <= 16; ++k)
                bits[i + static_cast<std::size_t>(k)] ^= poly[k];
    std::uint16_t rem = 0;
    for (std::size_t i = bits.size() - 16; i < bits.size(); ++i)
        rem = static_cast<std::uint16_t>(rem << 1 | bits[i]);
    return static_cast<std::uint16_t>(~rem);
}

Bytes Pack(std::uint8_t type, std::uint8_t track, std::uint8_t seq, std::uint8_t pos,
           const std::string& text) {
    Bytes p(18, 0);
    p[0] = type;
    p[1] = track;
    p[2] = seq;
    p[3] = pos;
    std::copy_n(text.begin(), std::min<std::size_t>(12, text.size()), p.begin() + 4);
    const std::uint16_t crc = DefinedCrc(p);
    p[16] = static_cast<std::uint8_t>(crc >> 8);
    p[17] = static_cast<std::uint8_t>(crc & 0xFF);
    return p;
}

// A disc "Album" by "Band" with two tracks, "One" and "Two", written by hand.
Bytes AlbumPacks() {
    const std::string titles("Album\0One\0Two\0", 14);
    const std::string performer("Band\0\0\0", 7);
    Bytes size(36, 0);
    size[1] = 1, size[2] = 2, size[4] = 2, size[5] = 1, size[19] = 3, size[20] = 5, size[28] = 0x09;
    std::vector<Bytes> packs = {Pack(0x80, 0, 0, 0, titles.substr(0, 12)),
                                Pack(0x80, 2, 1, 2, titles.substr(12)),
                                Pack(0x81, 0, 2, 0, performer),
                                Pack(0x8F, 0, 3, 0, std::string(size.begin(), size.begin() + 12)),
                                Pack(0x8F, 1, 4, 0, std::string(size.begin() + 12, size.begin() + 24)),
                                Pack(0x8F, 2, 5, 0, std::string(size.begin() + 24, size.end()))};
    Bytes all;
    for (const auto& p : packs)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes SixBit(const Bytes& packs) {
    Bytes out;
    for (std::size_t i = 0; i < packs.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(packs[i] << 16 | packs[i + 1] << 8 | packs[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(static_cast<std::uint8_t>(v >> s & 0x3F));
    }
    return out;
}

class CdTextTest : public VDriveTest {
protected:
    // Two audio tracks from track `first`, 300 frames each after a 2-second pause that starts
    // `start` seconds into the disc; the lead-in entry asks for CD-TEXT (data form 41h) when
    // `cdText`.
    Bytes Cue(bool cdText, int first, int start) {
        const auto entry = [](int tno, int index, int form, int seconds) {
            return Bytes{0x01,
                         static_cast<std::uint8_t>(tno),
                         static_cast<std::uint8_t>(index),
                         static_cast<std::uint8_t>(form),
                         0,
                         static_cast<std::uint8_t>(seconds / 60),
                         static_cast<std::uint8_t>(seconds % 60),
                         0};
        };
        Bytes cue;
        for (const Bytes& e :
             {entry(0, 0, cdText ? 0x41 : 0x01, 0), entry(first, 0, 0, start), entry(first, 1, 0, start + 2),
              entry(first + 1, 1, 0, start + 6), entry(0xAA, 1, 1, start + 10)})
            cue.insert(cue.end(), e.begin(), e.end());
        return cue;
    }
    CommandResult SendCue(bool cdText, int first = 1, int start = 0) {
        SetWriteParameters(0x02, 0x00, 0x00);
        return Out({0x5D, 0, 0, 0, 0, 0, 0, 0, 40, 0}, Cue(cdText, first, start));
    }
    // The lead-in takes as long to record as any other blocks: a host sends a write again while
    // the buffer is full (2/04/08), as a second passes.
    CommandResult Retried(const std::function<CommandResult()>& write) {
        CommandResult r = write();
        while (HasSense(r, {2, 0x04, 0x08})) {
            clock_->Advance(std::chrono::seconds(1));
            r = write();
        }
        return r;
    }
    CommandResult WriteBytes(std::int32_t lba, int blocks, const Bytes& data) {
        const auto a = static_cast<std::uint32_t>(lba);
        return Retried([&] {
            return Out({0x2A, 0, int(a >> 24), int(a >> 16 & 0xFF), int(a >> 8 & 0xFF), int(a & 0xFF), 0,
                        blocks >> 8, blocks & 0xFF, 0},
                       data);
        });
    }
    std::int32_t LeadInStart() {
        Bytes atip;
        EXPECT_TRUE(In({0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 28, 0}, atip).Good());
        return (atip[8] * 60 + atip[9]) * 75 + atip[10] - 450150;
    }
    // The lead-in from its start to -151: the six-bit form of `packs` over and over, each block
    // shaped by `edit` (its LBA and bytes) before it is sent. The last WRITE's result.
    CommandResult WriteLeadIn(const Bytes& packs,
                              const std::function<void(std::int32_t, Bytes&)>& edit = {}) {
        const Bytes cycle = SixBit(packs);
        std::size_t at = 0;
        CommandResult r;
        for (std::int32_t lba = LeadInStart(); lba < -150;) {
            const int n = std::min(300, -150 - lba);
            Bytes data;
            for (int b = 0; b < n; ++b) {
                Bytes block(96);
                for (auto& byte : block) {
                    byte = cycle[at];
                    at = (at + 1) % cycle.size();
                }
                if (edit)
                    edit(lba + b, block);
                data.insert(data.end(), block.begin(), block.end());
            }
            r = WriteBytes(lba, n, data);
            if (!r.Good())
                return r;
            lba += n;
        }
        return r;
    }
    void WriteTracks() {
        for (std::int32_t lba = -150; lba < 600; lba += 25)
            ASSERT_TRUE(Retried([&] { return Write(lba, 25, 2352); }).Good()) << lba;
    }
    Bytes Format5() {
        Bytes reply;
        EXPECT_TRUE(In({0x43, 0, 0x05, 0, 0, 0, 0, 0xFF, 0xFF, 0}, reply, 65535).Good());
        return reply;
    }
};

TEST_F(CdTextTest, PacksOfTheLeadInAreKeptReadBackAndExported) {
    Insert(MediumKind::CDR);
    const Bytes packs = AlbumPacks();
    ASSERT_TRUE(SendCue(true).Good());
    EXPECT_TRUE(HasSense(Write(-150, 1, 2352), {5, 0x21, 2})) << "writing starts with the lead-in";
    ASSERT_TRUE(WriteLeadIn(packs).Good());
    WriteTracks();

    for (int run = 0; run < 2; ++run) { // as written, and after the next program run
        const Bytes reply = Format5();
        ASSERT_EQ(reply.size(), 4 + packs.size());
        EXPECT_EQ(Be16(reply, 0), 2 + packs.size());
        EXPECT_EQ(Bytes(reply.begin() + 4, reply.end()), packs);
        Reopen();
        None({0x00, 0, 0, 0, 0, 0});
    }

    std::string error;
    const auto out = dir_.Path() / "export";
    ASSERT_TRUE(ExportAudio(*drive_, out, error)) << error;
    std::ifstream in(out / "disc.cue");
    const std::string cue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(cue.substr(0, cue.find("  TRACK 02")),
              "TITLE \"Album\"\nPERFORMER \"Band\"\nFILE \"disc.bin\" BINARY\n"
              "  TRACK 01 AUDIO\n    TITLE \"One\"\n    PERFORMER \"\"\n"
              "    INDEX 01 00:00:00\n");
    // libcdio reads the cue on its own.
    const std::string info = Shell("cd-info --no-header --no-device-info --no-disc-mode --cue-file '" +
                                   (out / "disc.cue").string() + "' 2>&1");
    EXPECT_NE(info.find("CD-TEXT for Disc:"), std::string::npos) << info;
    EXPECT_NE(info.find("TITLE: Album"), std::string::npos) << info;
    EXPECT_NE(info.find("PERFORMER: Band"), std::string::npos) << info;
    EXPECT_NE(info.find("CD-TEXT for Track  2:\n\tTITLE: Two"), std::string::npos) << info;
}

// The packs live in medium.json; packs that are not whole, or not hex, make the file damage.
TEST_F(CdTextTest, DamagedPacksInTheDiscFileAreNoDisc) {
    for (const char* packs : {"0011", "zz0102030405060708090a0b0c0d0e0f1011"}) {
        Insert(MediumKind::CDR);
        const auto file = dir_.Path() / "vdrive0" / "medium.json";
        std::ifstream in(file);
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        json.insert(json.find('{') + 1, std::string("\"cd_text\": \"") + packs + "\",");
        std::ofstream(file, std::ios::trunc) << json;
        Reopen();
        EXPECT_FALSE(drive_->CurrentMedium()) << packs;
        EXPECT_NE(drive_->LoadError().find("CD-TEXT"), std::string::npos) << drive_->LoadError();
    }
}

TEST_F(CdTextTest, WithoutCdTextFormat5HasNoPacks) {
    Insert(MediumKind::CDR);
    ASSERT_TRUE(SendCue(false).Good());
    EXPECT_TRUE(HasSense(WriteBytes(LeadInStart(), 1, Bytes(96)), {5, 0x21, 2})) << "no lead-in announced";
    WriteTracks();
    EXPECT_EQ(Format5(), (Bytes{0, 2, 0, 0}));
}

// Lead-ins a drive would not put on a disc that reads back right.
TEST_F(CdTextTest, MalformedLeadInsAreRefused) {
    const Bytes good = AlbumPacks();
    struct Case {
        const char* what;
        Bytes packs;
        std::function<void(std::int32_t, Bytes&)> edit;
    };
    Bytes badCrc = good;
    badCrc[17] ^= 0x01;
    Bytes noSize(good.begin(), good.begin() + 3 * 18);
    Bytes gap = good; // sequence numbers 0, 1, 2, 4, 5, 6
    for (std::size_t p = 3; p < 6; ++p) {
        gap[p * 18 + 2] = static_cast<std::uint8_t>(p + 1);
        const std::uint16_t crc = DefinedCrc(Bytes(gap.begin() + static_cast<std::ptrdiff_t>(p * 18),
                                                   gap.begin() + static_cast<std::ptrdiff_t>(p * 18 + 18)));
        gap[p * 18 + 16] = static_cast<std::uint8_t>(crc >> 8);
        gap[p * 18 + 17] = static_cast<std::uint8_t>(crc & 0xFF);
    }
    const Case cases[] = {
        {"a pack with a wrong CRC", badCrc, {}},
        {"a byte with more than 6 bits", good,
         [](std::int32_t lba, Bytes& b) { b[5] |= lba == -200 ? 0x40 : 0; }},
        {"no size information", noSize, {}},
        {"sequence numbers with a gap", gap, {}},
        // Near the end of the lead-in a block holds good packs out of turn: the lead-in no
        // longer repeats one list.
        {"a list that does not repeat", good,
         [&good](std::int32_t lba, Bytes& b) {
             if (lba == -160)
                 b = SixBit(Bytes(good.begin() + 18, good.begin() + 5 * 18));
         }},
    };
    for (const auto& c : cases) {
        Insert(MediumKind::CDR);
        ASSERT_TRUE(SendCue(true).Good());
        EXPECT_TRUE(HasSense(WriteLeadIn(c.packs, c.edit), {5, 0x26, 0})) << c.what;
    }
}

TEST_F(CdTextTest, ADriveWithoutCdTextSaysSoAndRefusesIt) {
    for (const bool writes : {true, false}) {
        DriveConfig config;
        config.cdText = writes;
        Insert(MediumKind::CDR, 0, config);
        Bytes feature;
        ASSERT_TRUE(In({0x46, 0x02, 0x00, 0x2E, 0, 0, 0, 0, 16, 0}, feature).Good());
        ASSERT_EQ(Be16(feature, 8), 0x002E);
        EXPECT_EQ(feature[12] & 0x01, writes ? 1 : 0) << "the R-W bit of CD Mastering";
        if (writes)
            EXPECT_TRUE(SendCue(true).Good());
        else
            EXPECT_TRUE(HasSense(SendCue(true), {5, 0x26, 0}));
        EXPECT_TRUE(SendCue(false).Good()) << "the same burn without CD-TEXT";
    }
}

TEST_F(CdTextTest, OnlyTheFirstSessionTakesCdText) {
    Insert(MediumKind::CDR);
    SetWriteParameters(0x01, 0xC0, 0x00); // track at once, audio, the session left open for more
    ASSERT_TRUE(Write(0, 300, 2352).Good());
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    ASSERT_TRUE(None({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}).Good());
    WaitWhileBusy();
    // The second session starts after the first one's lead-out (300), its own lead-out and
    // lead-in: index 0 of track 2 at LBA 11550, 2:36 into the disc.
    EXPECT_TRUE(HasSense(SendCue(true, 2, 156), {5, 0x26, 0}));
    EXPECT_TRUE(SendCue(false, 2, 156).Good()) << "the same session without CD-TEXT";
}

} // namespace
} // namespace vemor::vdrive::test
