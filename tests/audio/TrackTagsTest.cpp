// Titles and performers from the tags of music files, written by the tools that make such files
// (lame, sox) or laid out by hand (a WAVE's LIST INFO chunk), and the disc's texts made from them.

#include "audio/TrackTags.h"

#include "AudioTestSupport.h"

namespace vemor::test {
namespace {

// A 16-bit stereo WAVE of one second of silence with a LIST INFO chunk: INAM (title), IART
// (artist), IPRD (album).
void WaveWithInfo(const std::string& path, const std::string& title, const std::string& artist,
                  const std::string& album) {
    std::vector<std::uint8_t> info = {'I', 'N', 'F', 'O'};
    const auto le32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const auto& [id, text] : {std::pair{"INAM", title}, {"IART", artist}, {"IPRD", album}}) {
        info.insert(info.end(), id, id + 4);
        le32(info, static_cast<std::uint32_t>(text.size() + 1));
        info.insert(info.end(), text.begin(), text.end());
        info.push_back(0);
        if ((text.size() + 1) % 2)
            info.push_back(0);
    }
    const std::uint32_t data = 176400;
    std::vector<std::uint8_t> w = {'R', 'I', 'F', 'F'};
    le32(w, static_cast<std::uint32_t>(4 + 24 + 8 + info.size() + 8 + data));
    for (char c : std::string("WAVEfmt "))
        w.push_back(static_cast<std::uint8_t>(c));
    le32(w, 16);
    for (std::uint8_t b : {1, 0, 2, 0})
        w.push_back(b);
    le32(w, 44100);
    le32(w, 176400);
    for (std::uint8_t b : {4, 0, 16, 0})
        w.push_back(b);
    for (char c : std::string("LIST"))
        w.push_back(static_cast<std::uint8_t>(c));
    le32(w, static_cast<std::uint32_t>(info.size()));
    w.insert(w.end(), info.begin(), info.end());
    for (char c : std::string("data"))
        w.push_back(static_cast<std::uint8_t>(c));
    le32(w, data);
    w.resize(w.size() + data, 0);
    WriteBytes(path, w);
}

TEST(TrackTagsTest, TagsOfEveryKindOfFile) {
    ASSERT_TRUE(Installed("sox"));
    ASSERT_TRUE(Installed("lame"));
    TempDir dir;
    const std::string comments = "--comment 'TITLE=Ogg Song' --add-comment 'ARTIST=Ogg Singer' "
                                 "--add-comment 'ALBUM=Ogg Record' --add-comment 'ALBUMARTIST=Ogg Band'";
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + dir / "a.wav" + "' trim 0 1"), 0);
    struct Case {
        std::string file, make;
        TTrackTags expected;
    };
    const std::vector<Case> cases = {
        {"song.mp3",
         "lame --quiet --tt 'Caf\xC3\xA9 Song' --ta 'MP3 Singer' --tl 'MP3 Record' '" + dir / "a.wav" +
             "' '" + dir / "song.mp3" + "'",
         {"Caf\xC3\xA9 Song", "MP3 Singer", "MP3 Record", ""}},
        {"song.flac",
         "sox '" + dir / "a.wav" + "' " + std::string(comments).replace(comments.find("Ogg Song"), 3, "Flc") +
             " '" + dir / "song.flac" + "'",
         {"Flc Song", "Ogg Singer", "Ogg Record", "Ogg Band"}},
        {"song.ogg",
         "sox '" + dir / "a.wav" + "' " + comments + " '" + dir / "song.ogg" + "'",
         {"Ogg Song", "Ogg Singer", "Ogg Record", "Ogg Band"}},
        {"song.wav", "", {"Wave Song", "Wave Singer", "Wave Record", ""}},
        {"plain.aiff", "sox '" + dir / "a.wav" + "' '" + dir / "plain.aiff" + "'", {}},
        {"not-music.wav", "echo nothing > '" + dir / "not-music.wav" + "'", {}},
    };
    WaveWithInfo(dir / "song.wav", "Wave Song", "Wave Singer", "Wave Record");
    for (const auto& c : cases) {
        if (!c.make.empty()) {
            ASSERT_EQ(Shell(c.make), 0) << c.make;
        }
        const TTrackTags t = ReadTrackTags(dir / c.file);
        EXPECT_EQ(t.Title, c.expected.Title) << c.file;
        EXPECT_EQ(t.Artist, c.expected.Artist) << c.file;
        EXPECT_EQ(t.Album, c.expected.Album) << c.file;
        EXPECT_EQ(t.AlbumArtist, c.expected.AlbumArtist) << c.file;
    }
    EXPECT_EQ(TrackTitle(ReadTrackTags(dir / "plain.aiff"), dir / "plain.aiff"), "plain");
}

// Hostile tags: a tag part larger than any disc's CD-TEXT could use is not read at all (it cost
// gigabytes of memory before the CD-TEXT was refused), found from the sizes its container states;
// a long text is cut, still more than a disc holds, so that the CD-TEXT refusal stays the same.
TEST(TrackTagsTest, TagsAreReadWithASizeBound) {
    TempDir dir;
    // An ID3v2 tag that says it holds 200 MB: its size alone leaves it unread.
    std::vector<std::uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0x5F, 0x7F, 0x7F, 0x7F};
    id3.resize(4096, 0);
    WriteBytes(dir / "huge-id3.mp3", id3);
    // A FLAC's blocks hold at most 16 MB each: a picture of that much and a comment block after it.
    std::vector<std::uint8_t> flac = {'f', 'L', 'a', 'C', 0x06, 0xFF, 0xFF, 0xFF};
    flac.resize(flac.size() + 0xFFFFFF, 0);
    for (std::uint8_t b : {0x84, 0x00, 0x10, 0x00})
        flac.push_back(b);
    flac.resize(flac.size() + 0x1000, 0);
    WriteBytes(dir / "huge-comment.flac", flac);
    // An Ogg stream whose second packet, the comments, runs over 17 MB of pages.
    std::vector<std::uint8_t> ogg;
    const auto page = [&](const std::vector<std::uint8_t>& lacing) {
        for (std::uint8_t b : {'O', 'g', 'g', 'S', '\0'})
            ogg.push_back(b);
        ogg.resize(ogg.size() + 21, 0); // type, granule, serial, sequence, checksum
        ogg.push_back(static_cast<std::uint8_t>(lacing.size()));
        ogg.insert(ogg.end(), lacing.begin(), lacing.end());
        std::size_t body = 0;
        for (std::uint8_t l : lacing)
            body += l;
        ogg.resize(ogg.size() + body, 'c');
    };
    page({30});
    for (int i = 0; i < 270; ++i)
        page(std::vector<std::uint8_t>(255, 255));
    page({10});
    WriteBytes(dir / "huge-comment.ogg", ogg);
    // A WAVE whose title is 20 MB, one of 10,000 characters, and one of a normal length.
    WaveWithInfo(dir / "huge-title.wav", std::string(20u << 20, 'T'), "Singer", "Record");
    WaveWithInfo(dir / "long-title.wav", std::string(10000, 'L'), "Singer", "Record");
    WaveWithInfo(dir / "title.wav", "Song", "Singer", "Record");
    const struct Case {
        const char* file;
        bool read;
        std::size_t title; // its length
    } cases[] = {
        {"huge-id3.mp3", false, 0},
        {"huge-comment.flac", false, 0},
        {"huge-comment.ogg", false, 0},
        {"huge-title.wav", false, 0},
        {"long-title.wav", true, MaxTagTextChars},
        {"title.wav", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const TTrackTags t = ReadTrackTags(dir / c.file);
        const std::string unread = UnreadTagsReason(dir / c.file);
        EXPECT_EQ(unread.empty(), c.read) << unread;
        EXPECT_EQ(t.Title.size(), c.title);
        EXPECT_EQ(t.Artist, c.read ? "Singer" : "");
        if (!c.read) {
            EXPECT_NE(unread.find("larger than the 16 MB"), std::string::npos) << unread;
        }
    }
}

TEST(TrackTagsTest, DiscTextsFromTheTracks) {
    struct Case {
        const char* what;
        std::vector<TTrackTags> tags;
        std::string label, title, performer;
    };
    const Case cases[] = {
        {"album and album artist from the first track that has them",
         {{"A", "X", "", ""}, {"B", "Y", "Record", "Band"}, {"C", "Z", "Other", "Other Band"}},
         "LABEL",
         "Record",
         "Band"},
        {"no album: the disc label; one artist throughout: the performer",
         {{"A", "Solo", "", ""}, {"", "", "", ""}, {"C", "Solo", "", ""}},
         "MY_DISC",
         "MY_DISC",
         "Solo"},
        {"several artists and no album artist: no disc performer",
         {{"A", "X", "R", ""}, {"B", "Y", "", ""}},
         "",
         "R",
         ""},
    };
    const std::vector<std::string> paths = {"/m/01 A.flac", "/m/02 Untitled.mp3", "/m/03.wav"};
    for (const auto& c : cases) {
        const cdtext::DiscText text = DiscTextFromTags(paths, c.tags, c.label);
        EXPECT_EQ(text.title, c.label.empty() && c.title.empty() ? "" : c.title) << c.what;
        EXPECT_EQ(text.performer, c.performer) << c.what;
        ASSERT_EQ(text.tracks.size(), c.tags.size()) << c.what;
        for (std::size_t i = 0; i < c.tags.size(); ++i) {
            EXPECT_EQ(text.tracks[i].title, c.tags[i].Title.empty() ? "02 Untitled" : c.tags[i].Title)
                << c.what;
            EXPECT_EQ(text.tracks[i].performer, c.tags[i].Artist) << c.what;
        }
    }
}

} // namespace
} // namespace vemor::test
