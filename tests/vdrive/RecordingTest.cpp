// Whole recordings on the virtual recorder, read back by independent readers (isoinfo, sox).

#include "VDriveFixture.h"
#include "vdrive/Export.h"

#include <fstream>

namespace vemor::vdrive::test {
namespace {

// Fixture for whole-burn tests. Session builds ISO images, Export copies the drive's disc to a
// file, and Listing and Extract read that file back with isoinfo, so each check goes through a
// reader other than the drive. Read asserts a GOOD answer but still returns the reply.
class RecordingTest : public VDriveTest {
protected:
    // A folder with one text file, and its ISO image with the session starting at `lba`.
    std::filesystem::path Session(const std::string& name, const std::string& text, std::int32_t lba = 0,
                                  const std::filesystem::path& previous = {}) {
        auto root = dir_.Path() / name;
        std::filesystem::create_directories(root);
        std::ofstream(root / (name + ".txt")) << text;
        // The `previous` image lets the new session carry the files of the disc so far. Session
        // two's listing expects first.txt because of this.
        return MakeIso(root, dir_.Path() / (name + ".iso"), lba, previous);
    }
    std::filesystem::path Export(const std::string& name) {
        auto out = dir_.Path() / name;
        std::string error;
        // The path is returned even when the export fails, so a later isoinfo call prints its own
        // complaint into the failing assertion's message.
        EXPECT_TRUE(ExportImage(*drive_, out, 0, error)) << error;
        return out;
    }
    // isoinfo's listing of the session at `start` in `image`, Joliet names.
    std::string Listing(const std::filesystem::path& image, std::int32_t start = 0) {
        // -T makes isoinfo read the volume whose session starts at that sector. Stderr is merged
        // so that a failed read shows up in the listing the assertions print.
        return Shell("isoinfo -J -f -i '" + image.string() + "' -T " + std::to_string(start) + " 2>&1");
    }
    std::string Extract(const std::filesystem::path& image, std::int32_t start, const std::string& path) {
        // Stderr is dropped here so that only the file's bytes are compared with the expected
        // text.
        return Shell("isoinfo -J -i '" + image.string() + "' -T " + std::to_string(start) + " -x '" + path +
                     "' 2>/dev/null");
    }
    Bytes Read(std::initializer_list<int> cdb) {
        Bytes reply;
        auto r = In(cdb, reply);
        // On failure the sense key, ASC and ASCQ are printed. The reply is returned all the same.
        EXPECT_TRUE(r.Good()) << int(r.Key()) << "/" << int(r.Asc()) << "/" << int(r.Ascq());
        return reply;
    }
    // CLOSE TRACK/SESSION with Immed, then the wait until the drive has finished.
    void Close(int function, int track = 0) {
        // Byte 1 set to 0x01 asks for an immediate return, with the close function in byte 2 and
        // the track number in byte 5. The drive may still be busy afterwards, so every caller
        // waits before checking the result.
        ASSERT_TRUE(None({0x5B, 0x01, function, 0, 0, track, 0, 0, 0, 0}).Good());
        WaitWhileBusy();
    }
    // READ DISC INFORMATION; the low two bits of byte 2 are the disc status. The tests use 0 for
    // blank, 1 for appendable and 2 for finalised.
    std::uint8_t DiscStatus() { return Read({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0})[2] & 0x03; }
    static std::int32_t Blocks(const std::filesystem::path& iso) {
        // Integer division drops any partial sector, since the drive only records whole 2048-byte
        // blocks.
        return static_cast<std::int32_t>(std::filesystem::file_size(iso) / 2048);
    }
    // The track BurnIso makes of an image on CD: padded to the 300 blocks a CD track holds at least.
    static std::int32_t CdTrackBlocks(const std::filesystem::path& iso) { return std::max(300, Blocks(iso)); }
};

TEST_F(RecordingTest, CdRTrackAtOnceInTwoSessions) {
    Insert(MediumKind::CDR);
    auto iso1 = Session("first", "written in session one\n");
    BurnIso(iso1, false);
    std::int32_t size1 = CdTrackBlocks(iso1);

    // The TOC reply is a 4-byte header plus one 8-byte descriptor per track and one for the
    // lead-out (0xAA). One track therefore gives 4 + 2 * 8 = 20 bytes.
    Bytes toc = Read({0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0});
    ASSERT_EQ(toc.size(), 4u + 2 * 8);
    EXPECT_EQ(toc[2], 1);
    EXPECT_EQ(toc[3], 1);
    EXPECT_EQ(toc[5], 0x14); // ADR 1, data track
    // Bytes 8-11 are track 1's start. Bytes 16-19 are the lead-out's start, which equals the
    // padded track length because the track starts at 0.
    EXPECT_EQ(Be32(toc, 8), 0u);
    EXPECT_EQ(toc[12 + 2], 0xAA);
    EXPECT_EQ(Be32(toc, 16), static_cast<std::uint32_t>(size1));
    Bytes disc = Read({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0});
    EXPECT_EQ(disc[2] & 0x0F, 0x01) << "appendable, the next session empty";
    EXPECT_EQ(disc[4], 2) << "sessions, the empty one included";
    EXPECT_EQ(disc[5], 2);
    // Lead-out of the first session, lead-in, pregap.
    std::int32_t start2 = NextWritable();
    // Worked example: a 300-block track gives 300 + 6750 + 4500 + 150 = 11700 as the first
    // writable block of session two.
    EXPECT_EQ(start2, size1 + 6750 + 4500 + 150);
    EXPECT_EQ(NextWritable(2), start2);

    // The second image is built to start at start2 and imports the disc exported after session
    // one.
    auto iso2 = Session("second", "written in session two\n", start2, Export("after1.img"));
    BurnIso(iso2, false);
    std::int32_t leadOut2 = start2 + CdTrackBlocks(iso2);
    EXPECT_EQ(NextWritable(), leadOut2 + 2250 + 4500 + 150) << "later sessions leave a shorter lead-out";

    // Closing the empty third session without asking for another finalises the disc.
    SetWriteParameters(0x01, 0x04, 0x08);
    Close(0x02);
    EXPECT_EQ(DiscStatus(), 2);
    EXPECT_TRUE(HasSense(Write(leadOut2 + 6900, 1), {5, 0x21, 2})) << "a finalised disc takes no more";
    // READ TRACK INFORMATION of track 0xFF, the invisible track, is refused with an invalid-field
    // sense once the disc is finalised.
    EXPECT_TRUE(HasSense(In({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 48, 0}, toc), {5, 0x24, 0}));

    // What the next program run finds.
    Reopen();
    // READ TOC format 1 with the MSF bit. Bytes 2 and 3 are the first and last session, byte 6 is
    // the first track of the last session, and bytes 9-11 its start as minutes, seconds and
    // frames.
    Bytes sessions = Read({0x43, 0x02, 0x01, 0, 0, 0, 0, 0, 12, 0});
    EXPECT_EQ(sessions[2], 1);
    EXPECT_EQ(sessions[3], 2);
    EXPECT_EQ(sessions[6], 2);
    // MSF addresses count 150 frames ahead of LBA 0. At 75 frames a second, a minute is 4500
    // frames.
    std::int32_t frames = start2 + 150;
    EXPECT_EQ(sessions[9], frames / 4500);
    EXPECT_EQ(sessions[10], frames / 75 % 60);
    EXPECT_EQ(sessions[11], frames % 75);

    auto image = Export("disc.img");
    std::string listing = Listing(image, start2);
    EXPECT_NE(listing.find("/first.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("/second.txt"), std::string::npos) << listing;
    EXPECT_EQ(Extract(image, start2, "/first.txt"), "written in session one\n");
    EXPECT_EQ(Extract(image, start2, "/second.txt"), "written in session two\n");
    // Default start 0 reads session one's own volume, written before second.txt existed.
    EXPECT_EQ(Listing(image).find("/second.txt"), std::string::npos)
        << "session one alone does not know the later file";
}

// Many data blocks in one WRITE (10) each get a slot of their own: read back block by block, across
// the boundary between two writes and after the next program run, nothing shifts or overlaps.
TEST_F(RecordingTest, CdDataBlocksOfOneWriteKeepTheirOwnSlots) {
    Insert(MediumKind::CDR);
    // The checks below rely on each written block being filled with the low byte of its LBA. Two
    // writes make the boundary at LBA 40 fall inside the read.
    ASSERT_TRUE(Write(0, 40).Good());
    ASSERT_TRUE(Write(40, 24).Good());
    Reopen();
    Bytes reply;
    ASSERT_TRUE(In({0x28, 0, 0, 0, 0, 0, 0, 0, 64, 0}, reply, 64 * 2048).Good());
    ASSERT_EQ(reply.size(), 64u * 2048);
    // Sampling every 511th byte checks offsets 0, 511, 1022, 1533 and 2044 of each block.
    for (std::size_t b = 0; b < 64; ++b)
        for (std::size_t i = 0; i < 2048; i += 511)
            ASSERT_EQ(reply[b * 2048 + i], static_cast<std::uint8_t>(b)) << "block " << b << " byte " << i;
    Bytes raw;
    // ReadRaw returns 2352-byte slots with the 2048 data bytes first, so byte 2047 is the last
    // data byte and byte 2048 the first byte after it.
    ASSERT_TRUE(drive_->ReadRaw(0, 64, raw));
    ASSERT_EQ(raw.size(), 64u * 2352);
    for (std::size_t b = 0; b < 64; ++b) {
        EXPECT_EQ(raw[b * 2352 + 2047], static_cast<std::uint8_t>(b)) << "block " << b;
        EXPECT_EQ(raw[b * 2352 + 2048], 0) << "block " << b << ": the rest of the slot holds nothing";
    }
}

TEST_F(RecordingTest, CdRwBlankedAndRewritten) {
    Insert(MediumKind::CDRW);
    BurnIso(Session("old", "old contents\n"), true);
    EXPECT_EQ(DiscStatus(), 2);

    // A minimal blank with the immediate bit: NOT READY, operation in progress, until it is done.
    ASSERT_TRUE(None({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x04, 0x07}));
    Bytes sense;
    clock_->Advance(std::chrono::milliseconds(1500));
    // REQUEST SENSE. Byte 12 is the ASC, bit 7 of byte 15 marks valid progress, and bytes 16-17
    // give progress out of 65536. 32768 after 1500 ms implies a 3000 ms blank, which the next
    // advance completes.
    ASSERT_TRUE(In({0x03, 0, 0, 0, 18, 0}, sense).Good());
    EXPECT_EQ(sense[12], 0x04);
    EXPECT_EQ(sense[15], 0x80);
    EXPECT_EQ(Be16(sense, 16), 32768) << "half of the blank's time";
    clock_->Advance(std::chrono::milliseconds(1500));
    EXPECT_TRUE(None({0x00, 0, 0, 0, 0, 0}).Good());
    EXPECT_EQ(DiscStatus(), 0);
    EXPECT_EQ(NextWritable(), 0);

    auto iso = Session("new", "new contents\n");
    BurnIso(iso, true);
    auto image = Export("rewritten.img");
    std::string listing = Listing(image);
    EXPECT_NE(listing.find("/new.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("/old.txt"), std::string::npos) << listing;
    EXPECT_EQ(Extract(image, 0, "/new.txt"), "new contents\n");

    // A full blank without the immediate bit returns when it is over.
    auto before = clock_->Now();
    // Without the immediate bit, the command itself moves the test clock forward by the full blank
    // time before returning.
    ASSERT_TRUE(None({0xA1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_GE(clock_->Now() - before, std::chrono::milliseconds(DriveConfig{}.blankFullMs));
    EXPECT_TRUE(None({0x00, 0, 0, 0, 0, 0}).Good());
    EXPECT_EQ(DiscStatus(), 0);
}

TEST_F(RecordingTest, DvdPlusRClosed) {
    Insert(MediumKind::DVDPlusR);
    auto iso = Session("dvd", "on a DVD+R\n");
    std::int32_t blocks = Blocks(iso);
    BurnIso(iso, false); // leaves the session closed, the disc appendable
    EXPECT_EQ(DiscStatus(), 1);
    // Worked example: a 180-block image puts the next session at (180 + 15) / 16 * 16 = 192.
    EXPECT_EQ(NextWritable(), (blocks + 15) / 16 * 16) << "next session on an ECC block boundary";
    Close(0x05);
    EXPECT_EQ(DiscStatus(), 2);
    Bytes toc = Read({0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0});
    // On DVD the lead-out starts right after the image's blocks, with no 300-block padding as on
    // CD.
    EXPECT_EQ(Be32(toc, 16), static_cast<std::uint32_t>(blocks));
    EXPECT_TRUE(HasSense(Write(blocks, 1), {5, 0x21, 2}));
    // READ (10) of LBA 16, the first ISO 9660 volume descriptor. Its bytes 1-5 hold the standard
    // identifier.
    Bytes sector16 = Read({0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0});
    EXPECT_EQ(std::string(sector16.begin() + 1, sector16.begin() + 6), "CD001");
    auto image = Export("dvd.img");
    EXPECT_EQ(Extract(image, 0, "/dvd.txt"), "on a DVD+R\n");
}

TEST_F(RecordingTest, DvdPlusRTrackClosedThenFinalised) {
    Insert(MediumKind::DVDPlusR);
    SetWriteParameters(0x02, 0x04, 0x08);
    ASSERT_TRUE(Write(0, 31).Good());
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    EXPECT_EQ(NextWritable(), 31) << "flushing does not close a DVD+R track";
    // Close the invisible track (0xFF), then finalise (function 5). Once finalised, a second
    // finalise gets a command-sequence error.
    Close(0x01, 0xFF);
    Close(0x05);
    EXPECT_EQ(DiscStatus(), 2);
    EXPECT_TRUE(HasSense(None({0x5B, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0}), {5, 0x2C, 0}));
}

TEST_F(RecordingTest, DvdRDiscAtOnceInAReservedTrack) {
    Insert(MediumKind::DVDR);
    SetWriteParameters(0x01, 0x05, 0x08);
    EXPECT_TRUE(HasSense(Write(0, 1), {5, 0x64, 0})) << "no track at once on DVD-R";
    SetWriteParameters(0x42, 0x05, 0x08);
    EXPECT_TRUE(HasSense(Write(0, 1), {5, 0x2C, 0})) << "disc at once needs a reservation";
    // A SEND DISC STRUCTURE time stamp: byte 1 holds a data length of 20, and 14 ASCII digits
    // start at byte 8. Byte 12 is therefore the first digit of the month.
    Bytes stamp(22, 0);
    stamp[1] = 20;
    for (int i = 0; i < 14; ++i)
        stamp[8 + i] = static_cast<std::uint8_t>("20261212160000"[i]);
    ASSERT_TRUE(Out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp).Good());
    stamp[12] = '9'; // month 90
    EXPECT_TRUE(HasSense(Out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp), {5, 0x26, 0}));
    // RESERVE TRACK for 41 blocks, with the size in bytes 5-8.
    ASSERT_TRUE(None({0x53, 0, 0, 0, 0, 0, 0, 0, 41, 0}).Good());
    Bytes track = TrackInfo(1);
    // Bit 7 of byte 6 of the track information marks a reserved track. Bytes 24-27 are its size.
    EXPECT_EQ(track[6] & 0x80, 0x80) << "reserved track";
    EXPECT_EQ(Be32(track, 24), 41u);
    EXPECT_TRUE(HasSense(None({0x53, 0, 0, 0, 0, 0, 0, 0, 10, 0}), {5, 0x2C, 0}))
        << "one reservation at a time";
    // 42 blocks overrun the 41 reserved and are refused outright, recording nothing.
    EXPECT_TRUE(HasSense(Write(0, 42), {5, 0x63, 0}));
    ASSERT_TRUE(Write(0, 40).Good());
    // SYNCHRONIZE CACHE with the immediate bit. Blocks 0-39 are written, so block 40 of the
    // reservation is still missing.
    EXPECT_TRUE(HasSense(None({0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}), {5, 0x72, 0x04}))
        << "a block of the reservation is unwritten";
    ASSERT_TRUE(Write(40, 1).Good());
    ASSERT_TRUE(None({0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    WaitWhileBusy();
    EXPECT_EQ(DiscStatus(), 2) << "disc at once ends with the disc closed";
    EXPECT_EQ(Be32(TrackInfo(1), 24), 41u);
    EXPECT_EQ(drive_->CurrentMedium()->timeStamp, "20261212160000");
}

TEST_F(RecordingTest, AudioTrackAtOnceWithThePauseTheDriveWrites) {
    Insert(MediumKind::CDR);
    // (A page pairing an audio track mode with data blocks, or the reverse, is refused by MODE
    // SELECT itself; see the strictness tests.)
    SetWriteParameters(0x41, 0xC0, 0x00);
    // The fourth argument offsets the fill: each block starts with the low byte of LBA plus that
    // value. For example, the block at 450 with 9 gives 459.
    ASSERT_TRUE(Write(0, 300, 2352, 7).Good());
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    // The drive itself adds a 150-block pause after track 1, so track 2 begins at 300 + 150 = 450.
    EXPECT_EQ(NextWritable(), 450);
    ASSERT_TRUE(Write(450, 300, 2352, 9).Good());
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    Close(0x02);
    EXPECT_EQ(DiscStatus(), 1);

    Bytes toc = Read({0x43, 0x02, 0, 0, 0, 0, 0, 0, 100, 0});
    // Two tracks plus the lead-out give three descriptors.
    ASSERT_EQ(toc.size(), 4u + 3 * 8);
    EXPECT_EQ(toc[5], 0x10) << "audio";
    EXPECT_EQ(toc[13], 0x10);
    EXPECT_EQ(toc[14], 2);
    EXPECT_EQ(toc[17], 0); // 450 + 150 frames = 00:08:00
    EXPECT_EQ(toc[18], 8);
    EXPECT_EQ(toc[19], 0);
    EXPECT_EQ(toc[22], 0xAA);
    EXPECT_EQ(toc[26], 12) << "lead-out 750 + 150 frames = 00:12:00";
    EXPECT_EQ(toc[27], 0);
    // READ (10) of an audio block is refused with 5/64/00.
    EXPECT_TRUE(HasSense(In({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, toc), {5, 0x64, 0})) << "READ (10) of audio";

    std::string error;
    auto out = dir_.Path() / "audio";
    ASSERT_TRUE(ExportAudio(*drive_, out, error)) << error;
    // 300 frames at 75 a second is 4 s, and 4 s at 44100 Hz is 176400 samples. Track 2's pause is
    // not part of its WAVE.
    EXPECT_EQ(Shell("soxi -s '" + (out / "track01.wav").string() + "'"), "176400\n");
    EXPECT_EQ(Shell("soxi -s '" + (out / "track02.wav").string() + "'"), "176400\n");
    std::ifstream wav(out / "track02.wav", std::ios::binary);
    Bytes head(44 + 2352);
    wav.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head[44], static_cast<std::uint8_t>(450 + 9)) << "the WAVE starts at index 1";
    std::ifstream cue(out / "disc.cue");
    std::string cueText((std::istreambuf_iterator<char>(cue)), std::istreambuf_iterator<char>());
    // Index 00 of track 2 is at block 300, which is 300 / 75 = 4 s. Index 01 is at block 450,
    // which is 6 s.
    EXPECT_NE(cueText.find("TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00"), std::string::npos)
        << cueText;
    // The image holds 300 + 150 + 300 = 750 raw blocks.
    EXPECT_EQ(std::filesystem::file_size(out / "disc.bin"), 750u * 2352);
    EXPECT_EQ(Shell("soxi -D '" + (out / "track01.wav").string() + "'"), "4.000000\n");
}

// The cue sheet the audio burner builds for one WAVE of 300 frames, written from 00:00:00.
TEST_F(RecordingTest, SessionAtOnceFromACueSheet) {
    Insert(MediumKind::CDR);
    // Thirty-two bytes of cue sheet, matching the parameter list length sent in byte 8 of SEND CUE
    // SHEET (0x5D).
    const Bytes cue = {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,
                       0x01, 0x01, 0x01, 0x00, 0, 0, 4, 0, 0x01, 0xAA, 0x01, 0x01, 0, 0, 8, 0};
    const std::initializer_list<int> send = {0x5D, 0, 0, 0, 0, 0, 0, 0, 32, 0};
    EXPECT_TRUE(HasSense(Out(send, cue), {5, 0x2C, 0})) << "page 05h still says track at once";
    // A write type of 2 on page 05h lets the drive take a cue sheet.
    SetWriteParameters(0x02, 0x00, 0x00);
    // The last 8-byte entry is cut off, and the shorter list is refused as an invalid parameter
    // list.
    Bytes noLeadOut(cue.begin(), cue.end() - 8);
    EXPECT_TRUE(HasSense(Out({0x5D, 0, 0, 0, 0, 0, 0, 0, 24, 0}, noLeadOut), {5, 0x26, 0}));
    // This fault switch makes the drive refuse even a well-formed cue sheet, until it is cleared
    // again.
    drive_->Faults().refuseCueSheet = true;
    EXPECT_TRUE(HasSense(Out(send, cue), {5, 0x26, 0}));
    drive_->Faults().refuseCueSheet = false;
    ASSERT_TRUE(Out(send, cue).Good());

    // 00:00:00 is LBA -150, so the first write at LBA 0 skips ahead and is refused.
    EXPECT_TRUE(HasSense(Write(0, 1, 2352), {5, 0x21, 2})) << "writing starts at 00:00:00";
    // 600 blocks in steps of 26: the last step starts at -150 + 23 * 26 = 448 and writes only 2
    // blocks.
    for (std::int32_t lba = -150; lba < 450; lba += 26) { // lead-out at 00:08:00, LBA 450
        auto r = Write(lba, std::min(26, 450 - lba), 2352);
        ASSERT_TRUE(r.Good()) << lba << ": " << int(r.Key()) << "/" << int(r.Asc()) << "/" << int(r.Ascq())
                              << " host " << int(r.hostStatus);
        if (lba == -150 + 26) {
            // A flush in the middle of a session-at-once recording is a command-sequence error.
            EXPECT_TRUE(HasSense(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {5, 0x2C, 0})) << "flush half-way";
        }
    }
    EXPECT_EQ(DiscStatus(), 2);
    Bytes toc = Read({0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0});
    EXPECT_EQ(Be32(toc, 8), 150u) << "index 1 after 300 frames of silence";
    EXPECT_EQ(Be32(toc, 16), 450u);
    std::vector<std::uint8_t> raw;
    ASSERT_TRUE(drive_->ReadRaw(-150, 1, raw));
    // The fill rule also holds for negative addresses: block -150 starts with the low byte of
    // -150.
    EXPECT_EQ(raw[0], static_cast<std::uint8_t>(-150));
}

TEST_F(RecordingTest, TestWriteRecordsNothing) {
    Insert(MediumKind::CDR);
    // The 0x11 write type drives this test write. Its addresses advance, but nothing remains on
    // the disc afterwards.
    SetWriteParameters(0x11, 0x04, 0x08);
    ASSERT_TRUE(Write(0, 20).Good());
    EXPECT_TRUE(HasSense(Write(0, 1), {5, 0x21, 2})) << "the simulation follows the address";
    ASSERT_TRUE(Write(20, 20).Good());
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    Close(0x02);
    EXPECT_EQ(DiscStatus(), 0);
    EXPECT_EQ(NextWritable(), 0);
}

TEST_F(RecordingTest, CapacityLimitsWritesAndSessions) {
    // The capacity is set to 400 blocks, so 390 + 20 runs past the end and is refused with
    // 5/21/00.
    Insert(MediumKind::CDR, 400);
    SetWriteParameters(0x01, 0xC4, 0x08);
    ASSERT_TRUE(Write(0, 390).Good());
    EXPECT_TRUE(HasSense(Write(390, 20), {5, 0x21, 0}));
    ASSERT_TRUE(None({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());
    Close(0x02);
    // Closing a session with too little room left for another one ends with the disc finalised.
    EXPECT_EQ(DiscStatus(), 2) << "no room for another session";
}

TEST_F(RecordingTest, RewritableDvdsAreFormattedAndWrittenAnywhere) {
    struct Case {
        MediumKind kind;
        Bytes list;
        std::uint8_t wrongType; // byte 8 of a format this medium does not take
        std::uint16_t profile;  // once formatted
    };
    const Case cases[] = {
        {MediumKind::DVDPlusRW,
         {0x00, 0x82, 0x00, 0x08, 0, 0, 0, 0, 0x98, 0, 0, 0, 0, 0, 0, 0},
         0x54,
         0x001A},
        // Without certification (DCRT): certifying takes minutes.
        {MediumKind::DVDRAM,
         {0x00, 0xA2, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20, 0, 0, 0x08, 0, 0, 0, 0, 0},
         0x54,
         0x0012},
        // Restricted overwrite (format type 15h) turns a sequential DVD-RW into an overwritable one.
        {MediumKind::DVDRW,
         {0x00, 0x82, 0x00, 0x08, 0, 0x23, 0x12, 0x80, 0x54, 0, 0, 16, 0, 0, 0, 0},
         0x98,
         0x0013},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(InfoOf(c.kind).name);
        Insert(c.kind);
        Bytes wrongType = c.list;
        wrongType[8] = c.wrongType;
        // FORMAT UNIT with byte 1 = 0x11 sends a format list. Byte 8 holds the format type shifted
        // left by two, so 0x54 is type 15h.
        EXPECT_TRUE(HasSense(Out({0x04, 0x11, 0, 0, 0, 0}, wrongType), {5, 0x26, 0}));
        ASSERT_TRUE(Out({0x04, 0x11, 0, 0, 0, 0}, c.list).Good());
        // GET CONFIGURATION; bytes 6-7 give the current profile.
        EXPECT_EQ(Be16(Read({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}), 6), c.profile);
        // Until formatMs passes, commands get 2/04/04, format in progress.
        EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x04, 0x04}));
        clock_->Advance(std::chrono::milliseconds(DriveConfig{}.formatMs));
        // Restricted overwrite takes whole blocks of 16 sectors; the others single sectors.
        const int unit = c.kind == MediumKind::DVDRW ? 16 : 1;
        ASSERT_TRUE(Write(96, 2 * unit).Good());
        ASSERT_TRUE(Write(0, unit).Good());
        // Rewriting at 96 with offset 50 makes block 96 read 146. With 16-block units, block 97 is
        // rewritten too and reads 147; with single sectors it keeps 97.
        ASSERT_TRUE(Write(96, unit, 2048, 50).Good()) << "rewritten in place";
        Bytes back = Read({0x28, 0, 0, 0, 0, 96, 0, 0, 2, 0});
        EXPECT_EQ(back[0], 146);
        EXPECT_EQ(back[2048], unit == 1 ? 97 : 147);
        EXPECT_EQ(DiscStatus(), 2);
        Close(0x02);
        // READ CAPACITY reports the last LBA, so one more equals the capacity.
        Bytes capacity = Read({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(Be32(capacity, 0) + 1, static_cast<std::uint32_t>(InfoOf(c.kind).defaultCapacity));
    }
}

TEST_F(RecordingTest, FaultSwitches) {
    Insert(MediumKind::CDR);
    SetWriteParameters(0x01, 0x04, 0x08);
    auto& faults = drive_->Faults();
    // The busy count is consumed one command at a time: two BUSY answers, then GOOD.
    faults.busy = 2;
    EXPECT_EQ(None({0x00, 0, 0, 0, 0, 0}).status, ScsiBusy);
    EXPECT_EQ(None({0x00, 0, 0, 0, 0, 0}).status, ScsiBusy);
    EXPECT_TRUE(None({0x00, 0, 0, 0, 0, 0}).Good());
    faults.notReady = 1;
    EXPECT_TRUE(HasSense(Write(0, 1), {2, 0x04, 0x01}));
    EXPECT_EQ(NextWritable(), 0);

    // The failing write spans 31-61, which includes LBA 40. The earlier write of 0-30 avoids it.
    faults.failWriteLba = 40;
    faults.failKey = 3, faults.failAsc = 0x0C, faults.failAscq = 0x00;
    ASSERT_TRUE(Write(0, 31).Good());
    EXPECT_TRUE(HasSense(Write(31, 31), {3, 0x0C, 0x00}));
    EXPECT_EQ(NextWritable(), 31) << "the failed write recorded nothing";
    faults.failWriteLba.reset();

    faults.writeSpeedKBs = 2048; // 1 000 blocks of 2048 bytes a second
    auto before = clock_->Now();
    ASSERT_TRUE(Write(31, 10).Good());
    // Ten blocks at 1000 blocks a second take 10 ms of test clock.
    EXPECT_EQ(clock_->Now() - before, std::chrono::milliseconds(10));
    faults.writeSpeedKBs = 0;

    drive_->RemoveMedium();
    // With the medium removed, the answer is 2/3A/01. Reopen loads the disc again from its folder.
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x3A, 1}));
    Reopen();
    EXPECT_TRUE(None({0x00, 0, 0, 0, 0, 0}).Good()) << "the disc stays in its folder";
}

TEST_F(RecordingTest, ConfiguredFaultsApply) {
    DriveConfig config;
    config.faults.removeMediumAfter = 2;
    config.faults.busy = 1;
    // Faults in the configuration apply from the drive's first command. The first command is
    // answered BUSY, and the second already finds no medium.
    drive_ = std::make_unique<VirtualDrive>(config, dir_.Path() / "d", true, clock_);
    EXPECT_EQ(None({0x00, 0, 0, 0, 0, 0}).status, ScsiBusy);
    EXPECT_TRUE(HasSense(None({0x00, 0, 0, 0, 0, 0}), {2, 0x3A, 1}));
}

} // namespace
} // namespace vemor::vdrive::test
