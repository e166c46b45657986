/*
 * Tests for the photo-disc extras. They cover the autorun text, MakeSFX, which appends a database
 * to a viewer program so ReadAttachedDatabase can find it again, and PhotoDiscExtras, which writes
 * both into a temporary folder and passes each to an add callback for the image root.
 * TemporaryFolder is tested for making, reusing and refusing a per-user folder under TMPDIR.
 * ReadAll and WriteAll move whole files as bytes, and TempEnvironment redirects TMPDIR for one
 * scope and restores the old environment afterwards.
 */
#include "photo/PhotoDisc.h"

#include "PhotoTestSupport.h"
#include "audio/WorkFolder.h"
#include "photo/AlbumDatabase.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
using vemor::test::TempDir;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Exactly 56 bytes, with the lines separated by a bare '\r' and no '\n' anywhere.
TEST(Autorun, IsExactlyFiftySixBytesWithCarriageReturnsOnly) {
    const std::string a = AutorunContents();
    EXPECT_EQ(a.size(), 56u);
    EXPECT_EQ(std::count(a.begin(), a.end(), '\r'), 2);
    EXPECT_EQ(a.find('\n'), std::string::npos);
    EXPECT_EQ(a, "[AutoRun]\rshellexecute=VurerAvuzad.exe\ricon=Tolvane3.ico");
}

TEST(Sfx, TheAttachedDatabaseIsFoundAgain) {
    TempDir tmp;
    // The literal is split after "\x7f" because a hex escape keeps taking hex digits, and the 'E'
    // that follows would otherwise become part of it.
    const std::string stub = std::string("\x7f"
                                         "ELF viewer bytes") +
                             std::string(1000, '\0') + "VEMORDB1";
    WriteAll(tmp / "viewer", stub);
    WriteAll(tmp / "db", "SQLite format 3\0 database bytes");
    ASSERT_EQ(MakeSFX(tmp / "viewer", tmp / "db", tmp / "out.exe"), "");
    const std::string out = ReadAll(tmp / "out.exe");
    EXPECT_EQ(out.substr(0, stub.size()), stub) << "the viewer's bytes come first, unchanged";
    const auto db = ReadAttachedDatabase(tmp / "out.exe");
    ASSERT_TRUE(db);
    EXPECT_EQ(std::string(db->begin(), db->end()), ReadAll(tmp / "db"));
    // MakeSFX must leave the output file with some permission bits set.
    EXPECT_TRUE(std::filesystem::status(tmp / "out.exe").permissions() != std::filesystem::perms::none);

    // Files without a trailer, or with a damaged one, carry no database.
    EXPECT_FALSE(ReadAttachedDatabase(tmp / "viewer"));
    EXPECT_FALSE(ReadAttachedDatabase(tmp / "missing"));
    std::string damaged = out;
    damaged[damaged.size() - 1] = '\x7f'; // a length far beyond the file
    WriteAll(tmp / "damaged", damaged);
    EXPECT_FALSE(ReadAttachedDatabase(tmp / "damaged"));
    // A file holding only the marker text still yields no database.
    WriteAll(tmp / "short", "VEMORDB1");
    EXPECT_FALSE(ReadAttachedDatabase(tmp / "short"));
}

// A viewer that cannot be opened is named in the error, and no output file is created.
TEST(Sfx, AMissingViewerIsNamedAndNothingIsWritten) {
    TempDir tmp;
    WriteAll(tmp / "db", "x");
    EXPECT_EQ(MakeSFX(tmp / "nope.exe", tmp / "db", tmp / "out.exe"),
              "MakeSFX - Cannot open file " + (tmp / "nope.exe"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.exe"));
}

TEST(PhotoDiscExtras, AddsAutorunAndViewerToTheRoot) {
    TempDir tmp;
    WriteAll(tmp / "VurerAvuzad.exe", "viewer program");
    std::vector<std::pair<std::string, std::string>> added;
    // Records each image folder and source path the extras hand over; the return value of 1 is
    // what the callback gives back to PhotoDiscExtras.
    auto add = [&](const std::string& imagePath, const std::string& source) {
        added.emplace_back(imagePath, source);
        return 1;
    };
    // The folder name ends in '/', so file names can be appended to it directly.
    const std::string temp = tmp / "private/";
    // The database does not exist yet: an empty one is made and attached.
    const PhotoExtrasResult r = PhotoDiscExtras(temp, tmp / "VurerAvuzad.exe", tmp / "Thumbs.edb", add);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(added.size(), 2u);
    // AUTORUN.INF is added before the viewer, and both go into the image root "\\".
    EXPECT_EQ(added[0], (std::pair<std::string, std::string>{"\\", temp + "AUTORUN.INF"}));
    EXPECT_EQ(added[1], (std::pair<std::string, std::string>{"\\", temp + "VurerAvuzad.exe"}));
    EXPECT_EQ(ReadAll(temp + "AUTORUN.INF"), AutorunContents());
    // The viewer copy starts with the original's 14 bytes; the attached database follows them.
    EXPECT_EQ(ReadAll(temp + "VurerAvuzad.exe").substr(0, 14), "viewer program");
    EXPECT_TRUE(ReadAttachedDatabase(temp + "VurerAvuzad.exe"));

    added.clear();
    // With the viewer missing, the MakeSFX error is passed back and add is never called.
    const PhotoExtrasResult missing = PhotoDiscExtras(temp, tmp / "gone.exe", tmp / "Thumbs.edb", add);
    EXPECT_EQ(missing.error, "MakeSFX - Cannot open file " + (tmp / "gone.exe"));
    EXPECT_TRUE(added.empty()) << "nothing goes on the disc when the viewer is missing";
}

// Points the system temporary folder somewhere a test controls.
class TempEnvironment {
public:
    // Both variables are saved before either is changed, so the destructor can restore a value or
    // its absence; XDG_RUNTIME_DIR is removed for this scope.
    explicit TempEnvironment(const std::string& tmpdir) {
        Save("TMPDIR");
        Save("XDG_RUNTIME_DIR");
        setenv("TMPDIR", tmpdir.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
    }
    ~TempEnvironment() {
        for (auto& [name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Three cases: a new folder is made with mode 0700 and reused on a second call; a symbolic link in
// its place is refused with an error that says so; a folder open to everyone is refused.
TEST(TemporaryFolder, IsCreatedClosedAndRefusedWhenNotOurs) {
    TempDir tmp;
    // The folder name includes the effective user ID, so each user gets a folder of their own.
    const std::string expected = tmp / ("vemor-" + std::to_string(geteuid()));
    {
        TempEnvironment env(tmp.path.string());
        const TFolderResult r = TemporaryFolder();
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.path, expected + "/");
        struct stat st {};
        ASSERT_EQ(stat(expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(TemporaryFolder().path, r.path) << "a second call reuses the folder";
    }
    std::filesystem::remove_all(expected);
    std::filesystem::create_directory(tmp / "elsewhere");
    std::filesystem::create_directory_symlink(tmp / "elsewhere", expected);
    {
        TempEnvironment env(tmp.path.string());
        const TFolderResult r = TemporaryFolder();
        EXPECT_TRUE(r.path.empty());
        EXPECT_NE(r.error.find("symbolic link"), std::string::npos) << r.error;
    }
    // remove deletes only the link; the elsewhere folder it pointed to is left in place.
    std::filesystem::remove(expected);
    std::filesystem::create_directory(expected);
    // perms::all is 0777, which the last case must refuse.
    std::filesystem::permissions(expected, std::filesystem::perms::all);
    {
        TempEnvironment env(tmp.path.string());
        EXPECT_TRUE(TemporaryFolder().path.empty()) << "a folder open to everyone is not private";
    }
}

} // namespace
