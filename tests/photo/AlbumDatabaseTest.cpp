/*
 * Tests for the album database builder and the thumbnail maker. ThumbnailGeometry and
 * MakeThumbnail are checked directly, including EXIF rotation and calls from several threads.
 * BuildAlbumDatabase is run on a TFolder compilation whose top-level folders become rows of the
 * Albums table. The SQLite file it writes is read back with Query, which sorts each column into
 * text, number or blob maps by its stored type; FromBlob decodes the stored thumbnails as BMP. The
 * done, progress and optional TScanCallbacks arguments record calls, request cancelling or ending,
 * and count message pumping.
 */
#include "photo/AlbumDatabase.h"

#include "PhotoTestSupport.h"

#include <QBuffer>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sqlite3.h>
#include <thread>

using namespace vemor;
using vemor::test::SavePicture;
using vemor::test::TempDir;

namespace {

// The thumbnail fits inside 128 x 128, keeps the aspect ratio and never enlarges: 1600 x 1200
// gives 128 x 1200*128/1600 = 96, 100 x 50 stays, and 1000 x 3 gives 128 x 0.384, which becomes 1,
// so no side drops to 0.
TEST(Thumbnails, Geometry) {
    struct Case {
        int w, h, tw, th;
    } cases[] = {
        {1600, 1200, 128, 96}, {1200, 1600, 96, 128}, {100, 50, 100, 50}, {128, 128, 128, 128},
        {300, 300, 128, 128},  {129, 1, 128, 1},      {1000, 3, 128, 1},  {4000, 3000, 128, 96},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbnailGeometry(c.w, c.h), QSize(c.tw, c.th)) << c.w << "x" << c.h;
}

// A column lands in exactly one map, chosen by its stored type; NULL columns land in none, so
// count() on a map shows whether a field was empty.
struct Row {
    std::map<std::string, std::string> text;
    std::map<std::string, long long> number;
    std::map<std::string, QByteArray> blob;
};

// Failures to open or prepare are recorded as test failures, but the function goes on; the loop
// stops at the first step that returns anything other than a row.
std::vector<Row> Query(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // A length of -1 makes SQLite read the statement up to its terminating NUL.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<Row> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        Row r;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const std::string name = sqlite3_column_name(st, c);
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                r.number[name] = sqlite3_column_int64(st, c);
                break;
            case SQLITE_TEXT:
                r.text[name] = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                break;
            case SQLITE_BLOB:
                // Blob pointer and size are read for this row only; SQLite keeps them valid just
                // until the next step, so the bytes are copied into the QByteArray here.
                r.blob[name] = QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                          sqlite3_column_bytes(st, c));
                break;
            default:
                break;
            }
        }
        rows.push_back(r);
    }
    // The statement must be finalized before the connection is closed.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Thumbnails are stored as BMP bytes; if decoding fails the image stays null, so the size checks
// that use it fail.
QImage FromBlob(const QByteArray& bytes) {
    QImage image;
    image.loadFromData(bytes, "BMP");
    return image;
}

// Two albums built from folders on disk, plus a loose file in the root.
struct TwoAlbums : ::testing::Test {
    TempDir tmp;
    TFolder root;
    TScanCallbacks quiet;
    void SetUp() override {
        QImage big(1600, 1200, QImage::Format_RGB32);
        big.fill(QColor(10, 120, 200));
        SavePicture(big, tmp / "Summer/beach.jpg");
        QImage mono(400, 200, QImage::Format_Mono);
        mono.setColorCount(2);
        mono.setColor(0, qRgb(255, 255, 255));
        mono.setColor(1, qRgb(0, 0, 0));
        mono.fill(0);
        // Eight one-pixel black lines, at x = 0, 50, ..., 350, each the full height.
        for (int x = 0; x < 400; x += 50) // a few thin black lines on white
            for (int y = 0; y < 200; ++y)
                mono.setPixel(x, y, 1);
        SavePicture(mono, tmp / "Summer/lines.png");
        std::ofstream(tmp / "Summer/notes.txt") << "not a picture";
        QImage small(100, 50, QImage::Format_ARGB32);
        small.fill(QColor(0, 255, 0, 255));
        SavePicture(small, tmp / "Winter/small.png");
        QImage palette = small.convertToFormat(QImage::Format_Indexed8);
        SavePicture(palette, tmp / "Winter/palette.png");
        SavePicture(big, tmp / "loose.png");
        for (const char* album : {"Summer", "Winter"})
            root.AddSourceDir(tmp / album, *FindFile(tmp / album), quiet);
        root.AddFolder("Empty");
        root.AddSourceFile(tmp / "loose.png", *FindFile(tmp / "loose.png"));
    }
};

// done adds 1 + code, so a total of 1 means exactly one call with code 0. Progress returns false,
// which never cancels. The four percents equal 100*k/6 truncated for k = 1 to 4: 16.7, 33.3, 50
// and 66.7 become 16, 33, 50 and 66.
TEST_F(TwoAlbums, WritesBothTablesInCompilationOrder) {
    const std::string dbFile = tmp / "Thumbs.edb";
    std::vector<int> percents;
    int doneCalls = 0;
    const AlbumBuildResult r = BuildAlbumDatabase(
        root, dbFile, [&](int code) { doneCalls += 1 + code; },
        [&](int percent, const std::string&) {
            percents.push_back(percent);
            return false;
        });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(r.pictures, 4);
    EXPECT_TRUE(r.skipped.empty());
    // 6 files in the compilation (loose.png and notes.txt included), 4 pictures described.
    EXPECT_EQ(percents, (std::vector<int>{16, 33, 50, 66}));

    const auto albums = Query(dbFile, "SELECT AlbumID, Name, Picture, Count FROM Albums ORDER BY AlbumID");
    ASSERT_EQ(albums.size(), 3u);
    EXPECT_EQ(albums[0].text.at("Name"), "Summer");
    // Count includes notes.txt, which has no thumbnail.
    EXPECT_EQ(albums[0].number.at("Count"), 3) << "every entry counts, pictures or not";
    // The album's own picture is stored as a 48 x 48 image.
    EXPECT_EQ(FromBlob(albums[0].blob.at("Picture")).size(), QSize(48, 48));
    EXPECT_EQ(albums[1].text.at("Name"), "Winter");
    EXPECT_EQ(albums[2].text.at("Name"), "Empty");
    EXPECT_EQ(albums[2].blob.count("Picture"), 0u) << "an album without a picture leaves the field empty";
    EXPECT_EQ(albums[2].number.at("Count"), 0);

    const auto thumbs = Query(
        dbFile, "SELECT AlbumID, FileName, Link, Width, Height, BPP, Image FROM Thumbnails ORDER BY ID");
    ASSERT_EQ(thumbs.size(), 4u);
    struct Expected {
        long long album;
        std::string file;
        int w, h, bpp;
        QSize thumb;
    } expected[] = {
        {albums[0].number.at("AlbumID"), tmp / "Summer/beach.jpg", 1600, 1200, 24, {128, 96}},
        {albums[0].number.at("AlbumID"), tmp / "Summer/lines.png", 400, 200, 1, {128, 64}},
        {albums[1].number.at("AlbumID"), tmp / "Winter/palette.png", 100, 50, 8, {100, 50}},
        {albums[1].number.at("AlbumID"), tmp / "Winter/small.png", 100, 50, 32, {100, 50}},
    };
    for (std::size_t i = 0; i < thumbs.size(); ++i) {
        const auto& t = thumbs[i];
        const auto& e = expected[i];
        EXPECT_EQ(t.number.at("AlbumID"), e.album) << i;
        EXPECT_EQ(t.text.at("FileName"), e.file) << i;
        EXPECT_EQ(t.text.at("Link"), e.file) << i;
        EXPECT_EQ(t.number.at("Width"), e.w) << i;
        EXPECT_EQ(t.number.at("Height"), e.h) << i;
        EXPECT_EQ(t.number.at("BPP"), e.bpp) << i;
        EXPECT_EQ(FromBlob(t.blob.at("Image")).size(), e.thumb) << i;
    }
    // The 1-bit picture was scaled in colour: mostly white with grey lines, never black.
    const QImage lines = FromBlob(thumbs[1].blob.at("Image"));
    long long sum = 0;
    for (int y = 0; y < lines.height(); ++y)
        for (int x = 0; x < lines.width(); ++x)
            sum += qGray(lines.pixel(x, y));
    // The average grey level, on a 0 to 255 scale, must be above 200.
    EXPECT_GT(sum / (lines.width() * lines.height()), 200);
    const QImage beach = FromBlob(thumbs[0].blob.at("Image"));
    // The centre of the 128 x 96 thumbnail keeps the blue of the fill, within 3 to allow for JPEG
    // loss.
    EXPECT_NEAR(QColor(beach.pixel(64, 48)).blue(), 200, 3);
}

// After Winter is deleted, only Summer and Empty remain, with Summer's two pictures. Rows from the
// first build would still be there if the tables were not emptied first.
TEST_F(TwoAlbums, RebuildingEmptiesTheTablesFirst) {
    const std::string dbFile = tmp / "Thumbs.edb";
    ASSERT_TRUE(BuildAlbumDatabase(root, dbFile, nullptr, nullptr).ok);
    root.Delete("Winter");
    ASSERT_TRUE(BuildAlbumDatabase(root, dbFile, nullptr, nullptr).ok);
    EXPECT_EQ(Query(dbFile, "SELECT * FROM Albums").size(), 2u);
    EXPECT_EQ(Query(dbFile, "SELECT * FROM Thumbnails").size(), 2u);
}

// Progress returns true at its first call, so exactly one thumbnail and one album row are written,
// kept, and followed by the done call.
TEST_F(TwoAlbums, CancelKeepsWhatWasWrittenAndStillCallsDone) {
    const std::string dbFile = tmp / "Thumbs.edb";
    int doneCalls = 0;
    const AlbumBuildResult r = BuildAlbumDatabase(
        root, dbFile, [&](int) { ++doneCalls; }, [&](int, const std::string&) { return true; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(Query(dbFile, "SELECT * FROM Thumbnails").size(), 1u);
    EXPECT_EQ(Query(dbFile, "SELECT * FROM Albums").size(), 1u);

    // Terminated reports ending before any picture is stored; the zero count shows the tables were
    // emptied before the stop.
    struct Ending : TScanCallbacks {
        bool Terminated() override { return true; }
    } ending;
    const AlbumBuildResult t = BuildAlbumDatabase(
        root, dbFile, [&](int) { ++doneCalls; }, nullptr, &ending);
    EXPECT_TRUE(t.cancelled);
    EXPECT_EQ(doneCalls, 2);
    EXPECT_EQ(Query(dbFile, "SELECT * FROM Thumbnails").size(), 0u);
}

// The broken file is listed with a non-empty reason while r.ok stays true, and the four good
// thumbnails are still stored.
TEST_F(TwoAlbums, UnreadablePicturesAreListedNotStored) {
    std::ofstream(tmp / "Summer/broken.jpg") << "this is no JPEG";
    TFolder& summer = *FolderByPath(root, "Summer");
    summer.AddSourceFile(tmp / "Summer/broken.jpg", *FindFile(tmp / "Summer/broken.jpg"));
    const std::string dbFile = tmp / "Thumbs.edb";
    const AlbumBuildResult r = BuildAlbumDatabase(root, dbFile, nullptr, nullptr);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].path, tmp / "Summer/broken.jpg");
    EXPECT_FALSE(r.skipped[0].reason.empty());
    EXPECT_EQ(Query(dbFile, "SELECT * FROM Thumbnails").size(), 4u);
}

// Progress is called for unreadable files too, with each file's path. Returning true on the third
// call stops the run, so only three are listed as skipped. ProcessMessages runs once per file
// handled.
TEST(AlbumDatabase, ARunOfUnreadableFilesCanBeCancelledAndLetsTheWindowBreathe) {
    TempDir tmp;
    TFolder root;
    TScanCallbacks quiet;
    std::filesystem::create_directories(tmp / "Broken");
    for (int i = 0; i < 5; ++i)
        std::ofstream(tmp / ("Broken/" + std::to_string(i) + ".jpg")) << "no JPEG";
    root.AddSourceDir(tmp / "Broken", *FindFile(tmp / "Broken"), quiet);
    struct Breathing : TScanCallbacks {
        int messages = 0;
        void ProcessMessages() override { ++messages; }
    } window;
    std::vector<std::string> seen;
    const AlbumBuildResult r = BuildAlbumDatabase(
        root, tmp / "Thumbs.edb", nullptr,
        [&](int, const std::string& path) {
            seen.push_back(path);
            return seen.size() == 3; // Cancel pressed during the third unreadable file
        },
        &window);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(r.skipped.size(), 3u);
    EXPECT_EQ(window.messages, 3) << "the window ran its messages after every file";
}

TEST(Thumbnails, FollowTheExifOrientationAndCanBeMadeOnManyThreads) {
    TempDir tmp;
    // Stored 200 x 100, left half red and right half blue, with the orientation "turn 90 degrees
    // clockwise" that phones write: it is shown 100 x 200, red on top.
    QImage stored(200, 100, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            stored.setPixel(x, y, qRgb(255, 0, 0));
    const std::string phone = SavePicture(stored, tmp / "phone.jpg", "jpeg");
    // An EXIF segment with one tag, Orientation = 6, right after the start of the JPEG.
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                                  0x2A, 0,    8,    0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                                  1,    0,    0,    0,    6,   0,   0,   0,   0,    0,    0,   0};
    std::string bytes;
    {
        std::ifstream in(phone, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The file must start with the JPEG marker byte for the insertion at offset 2 to follow the
    // start marker.
    ASSERT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    bytes.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
    std::ofstream(phone, std::ios::binary) << bytes;
    // width and height come from the stored header, 200 x 100. The image is turned to 100 x 200
    // and then fitted to 128: the height becomes 128 and the width 64, so (32, 20) lies in the red
    // top and (32, 108) in the blue bottom.
    const TThumbnail t = MakeThumbnail(phone);
    ASSERT_FALSE(t.image.isNull()) << t.error;
    EXPECT_EQ(t.width, 200) << "the header facts stay as stored";
    EXPECT_EQ(t.height, 100);
    EXPECT_EQ(t.image.size(), QSize(64, 128)) << "portrait, as the viewer shows it";
    EXPECT_GT(qRed(t.image.pixel(32, 20)), 200);
    EXPECT_GT(qBlue(t.image.pixel(32, 108)), 200);

    // The thumbnail grids call it from worker threads: every thread gets the same thumbnail.
    std::vector<QImage> results(6);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < results.size(); ++i)
        workers.emplace_back([&, i] { results[i] = MakeThumbnail(phone).image; });
    for (auto& w : workers)
        w.join();
    for (const QImage& r : results)
        EXPECT_TRUE(r == t.image);
}

// An empty path and a path inside a folder that does not exist both fail, and done runs once for
// each, making 2.
TEST(AlbumDatabase, ErrorsReachTheCallerAndDoneStillRuns) {
    TFolder root;
    int doneCalls = 0;
    EXPECT_FALSE(BuildAlbumDatabase(
                     root, "", [&](int) { ++doneCalls; }, nullptr)
                     .ok);
    const AlbumBuildResult r = BuildAlbumDatabase(
        root, "/nonexistent-folder/x/Thumbs.edb", [&](int) { ++doneCalls; }, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(doneCalls, 2);
}

// The extension match ignores case. A name that is only ".png", a name with no dot, and a dot that
// belongs to a folder name all count as no extension.
TEST(AlbumDatabase, PictureExtensions) {
    for (const char* yes : {"/a/b.jpg", "/a/B.JPEG", "/x.png", "/x.bmp", "/x.Gif"})
        EXPECT_TRUE(IsPictureFile(yes)) << yes;
    for (const char* no : {"/a/b.txt", "/a/jpg", "/a/.png", "/a.b/c", "/x.mp3"})
        EXPECT_FALSE(IsPictureFile(no)) << no;
}

} // namespace
