/*
 * Checks the standalone album viewer and the catalog it reads. The fixture builds an album
 * database from two folders; tests then attach it to the viewer with MakeSFX, pass it on the
 * command line, or open it through AlbumCatalog from a file or from bytes. Hand-made SQLite
 * databases check that damaged, endless or crafted ones end the viewer with status 1 and a
 * message, and that AddEarlierAlbums takes nothing from them. LocatePicture is checked on its own,
 * without the fixture.
 */
#include "PhotoTestSupport.h"
#include "photo/AlbumCatalog.h"
#include "photo/AlbumDatabase.h"
#include "photo/PhotoDisc.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vemor;
using vemor::test::Execute;
using vemor::test::Outcome;
using vemor::test::Quote;
using vemor::test::SavePicture;
using vemor::test::TempDir;

namespace {

// The bound on a run's address space, so that an allocation without end ends the run.
constexpr const char* MemoryBound = "ulimit -v 1000000; ";

// The viewer program from VEMOR_BIN_DIR, or the bare name for the shell to look up on PATH.
std::string ViewerProgram() {
    const char* bin = std::getenv("VEMOR_BIN_DIR");
    return bin ? std::string(bin) + "/VurerAvuzad.exe" : "VurerAvuzad.exe";
}

// Two albums with two and one pictures, built into a database.
struct Albums : ::testing::Test {
    TempDir tmp;
    std::string db;
    void SetUp() override {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::red);
        SavePicture(image, tmp / "src/Beach Days/one.png");
        SavePicture(image, tmp / "src/Beach Days/two.jpg");
        SavePicture(image, tmp / "src/Snow/three.png");
        TFolder root;
        TScanCallbacks quiet;
        for (const char* album : {"Beach Days", "Snow"})
            root.AddSourceDir(tmp / ("src/" + std::string(album)),
                              *FindFile(tmp / ("src/" + std::string(album))), quiet);
        db = tmp / "Thumbs.edb";
        // Every test of this fixture reads this database, so a failed build stops the test here.
        ASSERT_TRUE(BuildAlbumDatabase(root, db, nullptr, nullptr).ok);
    }
};

TEST_F(Albums, TheViewerFindsTheDatabaseAttachedToItself) {
    const std::string disc = tmp / "disc";
    std::filesystem::create_directories(disc);
    // MakeSFX returns an empty string on success; the written viewer then finds the database with
    // no argument given.
    ASSERT_EQ(MakeSFX(ViewerProgram(), db, disc + "/VurerAvuzad.exe"), "");
    const Outcome run =
        Execute("QT_QPA_PLATFORM=offscreen " + Quote(disc + "/VurerAvuzad.exe") + " --list 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Beach Days\t2\nSnow\t1\n");
}

TEST_F(Albums, TheViewerReadsADatabaseNamedOnItsCommandLine) {
    const Outcome run =
        Execute("QT_QPA_PLATFORM=offscreen " + Quote(ViewerProgram()) + " --list " + Quote(db) + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Beach Days\t2\nSnow\t1\n");
}

TEST_F(Albums, DamagedOrMissingDatabasesGiveAMessageNotACrash) {
    std::ofstream(tmp / "junk.edb") << "not a database at all, just some words to fill a page";
    struct Case {
        std::string args;
    } cases[] = {{Quote(tmp / "junk.edb")}, {Quote(tmp / "missing.edb")}, {""}};
    for (const auto& c : cases) {
        const Outcome run =
            Execute("QT_QPA_PLATFORM=offscreen " + Quote(ViewerProgram()) + " --list " + c.args + " 2>&1");
        EXPECT_EQ(run.status, 1) << c.args << ": " << run.out;
        EXPECT_NE(run.out.find("The photo albums cannot be shown"), std::string::npos) << run.out;
    }
}

TEST_F(Albums, ADatabaseWhoseTablesAreViewsIsRefusedAtOnce) {
    // "Thumbnails" as a view that never ends: the listing would run for ever.
    const std::string file = tmp / "endless.edb";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // Albums is a real table with one album, but Thumbnails is a recursive view that produces rows
    // without end.
    const char* sql =
        "CREATE TABLE Albums (AlbumID INTEGER PRIMARY KEY, Name VARCHAR(255), Picture BLOB, Count INTEGER);"
        "INSERT INTO Albums (Name, Count) VALUES ('Loop', 1);"
        "CREATE VIEW Thumbnails AS WITH RECURSIVE r(ID, AlbumID, FileName, Link, ModifyDate, Width, Height, "
        "BPP, Image)"
        " AS (SELECT 1, 1, 'a', 'a', 0, 1, 1, 24, NULL UNION ALL SELECT ID + 1, 1, 'a', 'a', 0, 1, 1, 24, "
        "NULL FROM r)"
        " SELECT * FROM r;";
    ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    std::string error;
    // OpenFile must refuse the database from the kind of object alone, before it reads any row.
    EXPECT_FALSE(AlbumCatalog::OpenFile(file, error));
    EXPECT_EQ(error, "Thumbnails is not a table of an album database");
    // timeout ends the viewer after 60 seconds with a status other than 1, so a status of 1 shows
    // that the viewer refused the database on its own.
    const Outcome run = Execute("QT_QPA_PLATFORM=offscreen timeout 60 " + Quote(ViewerProgram()) +
                                " --list " + Quote(file) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Thumbnails is not a table"), std::string::npos) << run.out;
}

// Album databases made to hurt the viewer: a name computed when it is read (a generated column),
// a value larger than any album database holds, a full-text index in place of a table, and names
// that would forge lines or drive the terminal. Each is refused, or listed escaped, at once and
// within a memory limit; the earlier albums of such a database are not taken into a new one.
TEST_F(Albums, CraftedDatabasesAreRefusedAndNamesListedEscaped) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory rules out the address-space bound these runs need, and a
    // fault would then take all the memory there is; the build without sanitizers runs them.
    GTEST_SKIP() << "needs an address-space bound";
#endif
    // A proper Thumbnails table is appended to each case, so only the Albums part differs between
    // them.
    const std::string thumbs =
        "CREATE TABLE Thumbnails (ID INTEGER PRIMARY KEY, AlbumID INTEGER, FileName TEXT,"
        " Link TEXT, ModifyDate REAL, Width INTEGER, Height INTEGER, BPP INTEGER,"
        " Image BLOB);";
    // In the last case, names containing a line feed, tab, escape or double quote are listed
    // inside double quotes with escapes such as \n, \t and \033, while "Plain name" stays bare;
    // each count is 0 although the Count column holds 1, and the thumbnails table is empty.
    const struct {
        const char* what;
        std::string sql;
        int status;
        std::string out; // the whole listing, or a piece of the message on standard error
    } cases[] = {
        {"a generated name",
         "CREATE TABLE Albums (AlbumID INTEGER PRIMARY KEY, Seed TEXT, Name TEXT GENERATED ALWAYS AS"
         " (printf('%.*c', 2000000000, 'x')) VIRTUAL, Picture BLOB, Count INTEGER);"
         "INSERT INTO Albums (Seed, Count) VALUES ('s', 1);" +
             thumbs,
         1, "Albums.Name is computed, not stored"},
        {"a stored generated count",
         "CREATE TABLE Albums (AlbumID INTEGER PRIMARY KEY, Name TEXT, Picture BLOB,"
         " Count INTEGER GENERATED ALWAYS AS (length(Name)) STORED);"
         "INSERT INTO Albums (Name) VALUES ('a');" +
             thumbs,
         1, "Albums.Count is computed, not stored"},
        {"a name of 5 MB",
         "CREATE TABLE Albums (AlbumID INTEGER PRIMARY KEY, Name TEXT, Picture BLOB, Count INTEGER);"
         "INSERT INTO Albums (Name, Count) VALUES (CAST(zeroblob(5000000) AS TEXT), 1);" +
             thumbs,
         1, "The album list cannot be read"},
        {"a full-text index",
         "CREATE VIRTUAL TABLE Albums USING fts5(AlbumID, Name, Picture, Count);" + thumbs, 1,
         "Albums is not a table of an album database"},
        {"names with control codes",
         "CREATE TABLE Albums (AlbumID INTEGER PRIMARY KEY, Name TEXT, Picture BLOB, Count INTEGER);"
         "INSERT INTO Albums (Name, Count) VALUES ('Beach' || char(10) || 'Forged' || char(9) || '99', 1),"
         " (char(27) || '[2J', 1), ('\"quoted\"', 1), ('Plain name', 1);" +
             thumbs,
         0, "\"Beach\\nForged\\t99\"\t0\n\"\\033[2J\"\t0\n\"\\\"quoted\\\"\"\t0\nPlain name\t0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = tmp / "crafted.edb";
        // Each case builds its database afresh under the same name.
        std::filesystem::remove(file);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(raw);
        sqlite3_close(raw);
        const Outcome run =
            Execute("(" + std::string(MemoryBound) + "QT_QPA_PLATFORM=offscreen timeout -s KILL 60 " +
                    Quote(ViewerProgram()) + " --list " + Quote(file) + " 2>&1)");
        EXPECT_EQ(run.status, c.status) << run.out.substr(0, 2000);
        if (c.status == 0)
            EXPECT_EQ(run.out, c.out);
        else
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out.substr(0, 2000);
        // A refused database must also add no albums when AddEarlierAlbums merges it into a new
        // one.
        if (c.status != 0) {
            // A new database takes none of its albums.
            const std::string fresh = tmp / "fresh.edb";
            std::filesystem::remove(fresh);
            ASSERT_EQ(EnsureAlbumDatabase(fresh), "");
            AddEarlierAlbums(fresh, file);
            std::string error;
            auto catalog = AlbumCatalog::OpenFile(fresh, error);
            ASSERT_TRUE(catalog) << error;
            EXPECT_TRUE(catalog->Albums(error).empty()) << error;
        }
    }
}

TEST_F(Albums, CatalogReadsAlbumsAndPictures) {
    std::string error;
    auto catalog = AlbumCatalog::OpenFile(db, error);
    ASSERT_TRUE(catalog) << error;
    const auto albums = catalog->Albums(error);
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0].entries, 2);
    // Album pictures are 48 by 48; a picture's thumbnail keeps its aspect ratio, so 200 by 100
    // becomes 128 by 64, while width keeps the original 200 and fileName keeps the source path.
    EXPECT_EQ(albums[0].picture.size(), QSize(48, 48));
    const auto pictures = catalog->Pictures(albums[0].id, error);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[1].fileName, tmp / "src/Beach Days/two.jpg");
    EXPECT_EQ(pictures[1].thumbnail.size(), QSize(128, 64));
    EXPECT_EQ(pictures[1].width, 200);

    std::ifstream in(db, std::ios::binary);
    // The same database is opened from memory; cut to half its bytes, it is refused.
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    auto inMemory = AlbumCatalog::OpenBytes(bytes, error);
    ASSERT_TRUE(inMemory) << error;
    EXPECT_EQ(inMemory->Albums(error).size(), 2u);
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(AlbumCatalog::OpenBytes(bytes, error));
}

TEST(LocatePicture, BesideTheViewerFirstThenTheStoredPath) {
    TempDir tmp;
    SavePicture(QImage(4, 4, QImage::Format_RGB32), tmp / "disc/Snow/a.png");
    SavePicture(QImage(4, 4, QImage::Format_RGB32), tmp / "home/Snow/a.png");
    SavePicture(QImage(4, 4, QImage::Format_RGB32), tmp / "home/b.png");
    struct Case {
        std::string album, file, expected;
    } cases[] = {
        {"Snow", tmp / "home/Snow/a.png", tmp / "disc/Snow/a.png"},
        {"Snow", tmp / "home/b.png", tmp / "home/b.png"}, // not on the disc: where it was
        {"Snow", tmp / "gone/c.png", ""},
        {"..", tmp / "home/b.png", tmp / "home/b.png"}, // an odd album name never climbs out
    };
    // LocatePicture looks first under the disc folder for the album name plus the file's name,
    // then at the stored path, and gives an empty string when neither exists; the album name ".."
    // falls back to the stored path.
    for (const auto& c : cases)
        EXPECT_EQ(LocatePicture(tmp / "disc", c.album, c.file), c.expected) << c.album << " " << c.file;
}

} // namespace
