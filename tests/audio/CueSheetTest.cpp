// The track model, the cue sheet and transfer queue built from it, and the write parameters page.

#include "audio/CueSheet.h"

#include "AudioTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

// Converts an absolute frame count to minutes, seconds and frames at 75 frames a second and 4500 a
// minute; for example 1150 frames gives 0, 15 (1150 / 75 = 15) and 25 (1150 - 15 * 75).
TCueEntry Entry(std::uint8_t tno, std::uint8_t index, std::uint8_t form, std::int64_t frames) {
    return {0x01,
            tno,
            index,
            form,
            0,
            static_cast<std::uint8_t>(frames / 4500),
            static_cast<std::uint8_t>(frames / 75 % 60),
            static_cast<std::uint8_t>(frames % 75)};
}

// The application's layout: one track per WAVE file, one index point at its start, pregap 150.
void AddSongs(TCueSheet& sheet, const std::vector<std::string>& files) {
    // Clearing first lets the helper be called on a sheet that already holds tracks, as the later
    // tests do.
    sheet.ClearTracks();
    for (const auto& f : files) {
        // The sheet's FileError is streamed on failure so the reason appears in the test output.
        ASSERT_TRUE(sheet.AddFile(f, ftWave)) << sheet.FileError();
        ASSERT_TRUE(sheet.AddTrack(ttAudio));
        ASSERT_TRUE(sheet.AddIndex(0, 0, 0));
        // 150 frames is a two-second pause at 75 frames a second.
        ASSERT_TRUE(sheet.SetPregap(150));
    }
}

class CueSheet : public ::testing::Test {
protected:
    // Declared before files, because members are initialised in declaration order and the WAVE
    // files are written into this folder.
    TempDir dir;
    // Frames of each song: whole frames, a part of a frame, and a long one.
    std::vector<std::int64_t> frames{1000, 300, 4567};
    // 588 sample pairs make one 2352-byte frame, so b.wav holds 299 whole frames plus 100 pairs;
    // the tests expect 300 frames for it, counting the partial frame as whole.
    std::vector<std::string> files{MakeSweepWave(dir, "a.wav", 1000 * 588),
                                   MakeSweepWave(dir, "b.wav", 299 * 588 + 100),
                                   MakeSweepWave(dir, "c.wav", 4567 * 588)};
};

TEST_F(CueSheet, SessionAtOnceFollowsTheTableForNWaveFiles) {
    for (const TWriteMethod method : {wmDAO, wmSAO}) {
        for (std::size_t n = 1; n <= files.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "method " << int(method) << ", " << n << " files");
            TCueSheet sheet;
            // Uses only the first n songs, so the cue table is checked for one, two and three
            // tracks.
            AddSongs(sheet, {files.begin(), files.begin() + static_cast<long>(n)});
            ASSERT_EQ(sheet.Build(method), "");

            // Track 1's index 1 sits at 0:04:00, which is 300 frames, because 150 leading frames
            // come before its 150-frame pregap.
            std::vector<TCueEntry> expected{
                {0x01, 0, 0, 0x01, 0, 0, 0, 0}, {0x01, 1, 0, 0, 0, 0, 0, 0}, {0x01, 1, 1, 0, 0, 0, 4, 0}};
            // p is the absolute frame of the next track's index 0; with three songs track 2 starts
            // at 1300 and track 3 at 1750.
            std::int64_t p = 300 + frames[0];
            for (std::size_t k = 2; k <= n; ++k) {
                expected.push_back(Entry(static_cast<std::uint8_t>(k), 0, 0, p));
                expected.push_back(Entry(static_cast<std::uint8_t>(k), 1, 0, p + 150));
                // Each later track adds its pregap and its song, so the lead-out for three songs
                // lands at 1900 + 4567 = 6467.
                p += 150 + frames[k - 1];
            }
            expected.push_back(Entry(0xAA, 1, 0x01, p));
            EXPECT_EQ(sheet.CueTable(), expected);
            // TotalBytes covers every frame from 0 to the lead-out, leading silence included.
            EXPECT_EQ(sheet.TotalBytes(), p * 2352);

            // Silence for the first 300 frames of track 1, then each song after its pregap.
            const auto& q = sheet.Queue();
            // One leading stretch of silence, then a pregap and a song for each file.
            ASSERT_EQ(q.size(), 1 + 2 * n);
            EXPECT_EQ(q[0].FileName, "");
            // 352800 bytes is 150 frames of 2352 bytes.
            EXPECT_EQ(q[0].Length, 352800);
            std::int64_t sum = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const TFilesQue& gap = q[1 + 2 * k];
                const TFilesQue& song = q[2 + 2 * k];
                EXPECT_EQ(gap.FileName, "");
                EXPECT_EQ(gap.Kind, qkPregap);
                EXPECT_EQ(gap.Length, 352800);
                EXPECT_FALSE(gap.TrackEnd);
                EXPECT_EQ(song.FileName, files[k]);
                EXPECT_EQ(song.Kind, qkIndex);
                // The song's data starts after the 44-byte WAVE header.
                EXPECT_EQ(song.Offset, 44);
                EXPECT_EQ(song.Length, frames[k] * 2352);
                EXPECT_TRUE(song.TrackEnd);
                sum += gap.Length + song.Length;
            }
            // The queue sends exactly as many bytes as TotalBytes counts, so nothing is left over
            // or missing.
            EXPECT_EQ(q[0].Length + sum, sheet.TotalBytes());
        }
    }
}

TEST_F(CueSheet, TrackAtOnceSendsEachSongWholeAndLeavesThePausesToTheDrive) {
    TCueSheet sheet;
    AddSongs(sheet, files);
    ASSERT_EQ(sheet.Build(wmTAO), "");
    const auto& q = sheet.Queue();
    ASSERT_EQ(q.size(), 3u);
    // TotalBytes still counts 150 frames that the TAO queue never sends, so the sum starts there.
    std::int64_t total = 352800;
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(q[k].FileName, files[k]);
        EXPECT_EQ(q[k].Kind, ftWave);
        EXPECT_EQ(q[k].Offset, 44);
        EXPECT_EQ(q[k].Length, frames[k] * 2352);
        // DataEnd is where the file's samples stop; for b.wav it lies 1952 bytes (488 sample
        // pairs) short of Offset + Length.
        EXPECT_EQ(q[k].DataEnd, 44 + static_cast<std::int64_t>(std::filesystem::file_size(files[k])) - 44);
        EXPECT_TRUE(q[k].TrackEnd);
        total += q[k].Length;
    }
    EXPECT_EQ(sheet.TotalBytes(), total);
    TCueSheet sao;
    AddSongs(sao, files);
    ASSERT_EQ(sao.Build(wmSAO), "");
    // Built from the same tracks, TAO and SAO must yield an identical cue table.
    EXPECT_EQ(sheet.CueTable(), sao.CueTable()) << "the cue table does not depend on the method";
}

TEST_F(CueSheet, IndexPointsRunForwardInsideTheFile) {
    struct Step {
        int m, s, f;
        bool accepted;
    };
    // Times are minutes, seconds and frames: 0:2:0 is 150 frames, 0:13:23 is 998 and 0:13:26 is
    // 1001, one past the file's end.
    const Step steps[] = {
        {0, 0, 0, true},    {0, 0, 0, true},   // two points at 0 are both accepted
        {0, 2, 0, true},                       // 150
        {0, 1, 74, false},                     // before the previous one
        {0, 2, 0, false},                      // on it
        {0, 0, 151, true},                     // frames beyond 74 simply count on
        {0, 0, -1, false},  {0, 13, 23, true}, // 998
        {0, 13, 26, false},                    // past the file's 1000 frames
        {0, 13, 25, true},                     // its very end
    };
    TCueSheet sheet;
    // AddIndex needs a track belonging to the most recently added file.
    ASSERT_FALSE(sheet.AddIndex(0, 0, 0)) << "no track yet";
    ASSERT_TRUE(sheet.AddFile(files[0], ftWave));
    ASSERT_FALSE(sheet.AddIndex(0, 0, 0)) << "the new file has no track yet";
    ASSERT_TRUE(sheet.AddTrack(ttAudio));
    for (const auto& st : steps)
        EXPECT_EQ(sheet.AddIndex(st.m, st.s, st.f), st.accepted) << st.m << ":" << st.s << ":" << st.f;
    const TFiles& file = sheet.Files()[0];
    // Only accepted points are stored, in order.
    EXPECT_EQ(file.IndexStart, (std::vector<std::int32_t>{0, 0, 150, 151, 998, 1000}));
    // Each length is the next start minus this one and the last runs to the file's end: 998 to
    // 1000 gives 2, and 1000 to 1000 gives 0.
    EXPECT_EQ(file.IndexLength, (std::vector<std::int32_t>{0, 150, 1, 847, 2, 0}));
    EXPECT_EQ(file.Tracks[0].IndexCount, 6);
}

TEST_F(CueSheet, ALaterTrackWithSeveralIndexPointsStartsAtItsSecond) {
    // One binary file of 3000 frames holding two tracks; the second track's index 0 is its pause.
    const std::string bin = dir / "disc.bin";
    // ftruncate extends the empty file with zeros, so a 3000-frame image exists without any data
    // being written.
    const int fd = ::open(bin.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, 3000 * 2352), 0);
    ::close(fd);
    TCueSheet sheet;
    ASSERT_TRUE(sheet.AddFile(bin, ftBinary));
    ASSERT_TRUE(sheet.AddTrack(ttAudio));
    ASSERT_TRUE(sheet.AddIndex(0, 0, 0));
    ASSERT_TRUE(sheet.AddTrack(ttAudio));
    ASSERT_TRUE(sheet.AddIndex(0, 0, 1000)); // index 0 of track 2
    ASSERT_TRUE(sheet.AddIndex(0, 0, 1200)); // index 1 of track 2
    ASSERT_EQ(sheet.Build(wmTAO), "");
    const auto& q = sheet.Queue();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].Offset, 0);
    // Track 1 runs up to track 2's index 0 at frame 1000.
    EXPECT_EQ(q[0].Length, 1000 * 2352);
    // In TAO track 2 is sent from its index 1 at frame 1200, so the 200 frames of its index 0 are
    // skipped.
    EXPECT_EQ(q[1].Offset, 1200 * 2352);
    EXPECT_EQ(q[1].Length, 1800 * 2352) << "from index 1 to the end of the file, nothing past it";
    // The 150 unsent frames plus 1000 + 1800 sent frames; track 2's index-0 frames are not
    // counted.
    EXPECT_EQ(sheet.TotalBytes(), 352800 + 2800 * 2352);
    // Without pregaps the index numbers of a non-WAVE track with two points start at 0.
    const std::vector<TCueEntry> expected{{0x01, 0, 0, 1, 0, 0, 0, 0}, {0x01, 1, 0, 0, 0, 0, 0, 0},
                                          Entry(1, 1, 0, 150),         Entry(2, 0, 0, 1150),
                                          Entry(2, 1, 0, 1350),        Entry(0xAA, 1, 1, 3150)};
    // Every file frame is shifted by the 150 leading frames: index 0 at 1000 becomes 1150 and the
    // end of the file at 3000 becomes the lead-out at 3150.
    EXPECT_EQ(sheet.CueTable(), expected);
}

TEST_F(CueSheet, ModelsThatCannotBeBurnedAreRefusedWithAReason) {
    TCueSheet sheet;
    EXPECT_NE(sheet.Build(wmTAO), "") << "no tracks";
    ASSERT_TRUE(sheet.AddFile(files[0], ftWave));
    // With a file but no track, Build names the missing track.
    EXPECT_NE(sheet.Build(wmTAO).find("no track"), std::string::npos);
    ASSERT_TRUE(sheet.AddTrack(ttAudio));
    EXPECT_NE(sheet.Build(wmTAO).find("no index point"), std::string::npos);
    // 98 more tracks make 99 in all, the limit.
    for (int t = 1; t < 99; ++t) {
        ASSERT_TRUE(sheet.AddTrack(ttAudio));
    }
    EXPECT_FALSE(sheet.AddTrack(ttAudio)) << "a CD holds 99 tracks";
    EXPECT_EQ(sheet.FileError(), "a CD holds at most 99 tracks");

    // A file longer than a CD can address.
    const std::string bin = dir / "long.bin";
    const int fd = ::open(bin.c_str(), O_CREAT | O_WRONLY, 0600);
    // 100 minutes of 4500 frames each, past the highest address 99:59:74.
    ASSERT_EQ(::ftruncate(fd, std::int64_t(100) * 4500 * 2352), 0);
    ::close(fd);
    sheet.ClearTracks();
    ASSERT_TRUE(sheet.AddFile(bin, ftBinary));
    ASSERT_TRUE(sheet.AddTrack(ttAudio));
    ASSERT_TRUE(sheet.AddIndex(0, 0, 0));
    EXPECT_NE(sheet.Build(wmSAO).find("99:59:74"), std::string::npos);
    // A refused Build leaves no cue table and a total of zero.
    EXPECT_TRUE(sheet.CueTable().empty());
    EXPECT_EQ(sheet.TotalBytes(), 0);
    EXPECT_FALSE(sheet.AddFile(dir / "missing.bin", ftBinary));
    EXPECT_FALSE(sheet.AddFile(dir / "missing.wav", ftWave));
    // FileError holds the reason of the last failed AddFile.
    EXPECT_NE(sheet.FileError().find("cannot open"), std::string::npos);
}

TEST_F(CueSheet, ATrackCountsFromItsIndexOneAndMustLastFourSeconds) {
    // One binary file of 1599 frames: track 1 of 1000 frames, then track 2 with 300 frames of
    // index 0 and 299 of index 1, too short although its file range is 599 frames long.
    const std::string bin = dir / "disc.bin";
    const int fd = ::open(bin.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, 1599 * 2352), 0);
    ::close(fd);
    for (const TWriteMethod method : {wmTAO, wmSAO}) {
        TCueSheet sheet;
        ASSERT_TRUE(sheet.AddFile(bin, ftBinary));
        ASSERT_TRUE(sheet.AddTrack(ttAudio));
        ASSERT_TRUE(sheet.AddIndex(0, 0, 0));
        ASSERT_TRUE(sheet.AddTrack(ttAudio));
        ASSERT_TRUE(sheet.AddIndex(0, 0, 1000));
        ASSERT_TRUE(sheet.AddIndex(0, 0, 1300));
        // Track 2 counts from index 1 at 1300 to the file's end at 1599: 299 frames, 3.99 seconds,
        // one frame short of the 300 that four seconds need.
        EXPECT_EQ(sheet.Build(method),
                  bin + ": the track lasts 3.99 seconds; a CD track lasts at least 4 seconds");
        EXPECT_TRUE(sheet.Queue().empty());
        // A refused Build also clears the queue and the disc size.
        EXPECT_EQ(sheet.DiscFrames(), 0);
    }
    // The songs of the fixture, the shortest exactly 4 seconds, and the room each method needs.
    TCueSheet sheet;
    AddSongs(sheet, files);
    ASSERT_EQ(sheet.Build(wmTAO), "");
    // In TAO only the pauses between tracks take room on the disc, none before the first.
    EXPECT_EQ(sheet.DiscFrames(), frames[0] + 150 + frames[1] + 150 + frames[2]);
    ASSERT_EQ(sheet.Build(wmSAO), "");
    // SAO also writes track 1's pregap.
    EXPECT_EQ(sheet.DiscFrames(), 150 + frames[0] + 150 + frames[1] + 150 + frames[2]);
    // TotalBytes covers 300 leading frames and DiscFrames only 150 of them, hence the difference
    // of 150.
    EXPECT_EQ(sheet.DiscFrames(), sheet.TotalBytes() / 2352 - 150);
}

TEST(CueWriteParameters, EditsThePageTheDriveReported) {
    struct Case {
        const char* name;
        TCueWriteChoice choice;
        std::uint8_t byte2, byte3, byte4, byte8;
    };
    const Case cases[] = {
        {"TAO audio, underrun protection on a capable drive",
         {wmTAO, true, true, false, false, true, false, 0x20},
         0x41,
         0x00,
         0x00,
         0x00},
        {"TAO audio, copy, session left open",
         {wmTAO, false, true, false, true, true, true, 0x20},
         0x01,
         0xD0,
         0x00,
         0x00},
        {"TAO data, protection not offered by the drive",
         {wmTAO, true, false, false, false, false, false, 0x20},
         0x01,
         0x04,
         0x0D,
         0x20},
        // An audio page (track mode 0 with raw blocks) before the cue sheet: a strict drive
        // refuses a data track mode with raw blocks.
        {"SAO audio", {wmSAO, false, false, false, false, true, false, 0x20}, 0x02, 0x00, 0x00, 0x00},
        {"SAO data", {wmSAO, false, false, false, false, false, false, 0x20}, 0x02, 0x04, 0x08, 0x20},
        {"test write keeps the multi-session bits",
         {wmTAO, false, false, true, false, true, false, 0},
         0x11,
         0xC0,
         0x00,
         0x00},
    };
    // The page may follow the 8-byte header directly or an 8-byte block further on, so both places
    // are tried.
    for (const int start : {8, 16}) {
        std::uint8_t sense[512] = {};
        sense[start] = 0x05;
        // Page length 0x32 is 50 bytes after the two page header bytes, 52 in all.
        sense[start + 1] = 0x32; // 52-byte page
        // Filling with 0xEE makes every byte the function rewrites stand out.
        for (int i = 2; i < 0x34; ++i)
            sense[start + i] = 0xEE;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", page at " << start);
            const auto list = CueWriteParameterList(sense, sizeof sense, c.choice);
            // An 8-byte zeroed header plus the 2 + 0x32 bytes of the page.
            ASSERT_EQ(list.size(), 0x32u + 10);
            EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.begin() + 8),
                      std::vector<std::uint8_t>(8, 0));
            const std::uint8_t* page = list.data() + 8;
            EXPECT_EQ(page[0], 0x05);
            EXPECT_EQ(page[2], c.byte2);
            EXPECT_EQ(page[3], c.byte3);
            EXPECT_EQ(page[4], c.byte4);
            EXPECT_EQ(page[8], c.byte8);
            EXPECT_EQ(page[9], 0);
            for (int i = 10; i < 14; ++i)
                EXPECT_EQ(page[i], 0) << "packet size";
            EXPECT_EQ(page[14], 0x00);
            // 0x96 is 150.
            EXPECT_EQ(page[15], 0x96) << "a pause of 150 frames";
            EXPECT_EQ(page[16], 0xEE) << "the rest of the page as the drive gave it";
        }
    }
    std::uint8_t bad[512] = {};
    bad[8] = 0x05;
    bad[9] = 0xFF; // would run past the answer
    // The page claims 0xFF bytes but only 200 bytes of answer are given, so no list is built.
    EXPECT_TRUE(CueWriteParameterList(bad, 200, {}).empty());
}

} // namespace
