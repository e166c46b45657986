// A photo disc as a whole: the image vemor-cli mkphoto writes, read back by isoinfo, and the
// viewer taken out of that image listing the albums from the database it carries.

#include "photo/PhotoImage.h"

#include "PhotoTestSupport.h"
#include "isowriter/CDBC.h"
#include "photo/PhotoDisc.h"
#include "tests/OpticalDrive.h"
#include "tests/Tools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace vemor;
using vemor::test::Execute;
using vemor::test::Outcome;
using vemor::test::Quote;
using vemor::test::SavePicture;
using vemor::test::TempDir;

namespace {

// The path of a built program: under the folder named by VEMOR_BIN_DIR when it is set, otherwise
// the bare name, which the shell then looks up on PATH.
std::string Program(const std::string& name) {
    const char* bin = std::getenv("VEMOR_BIN_DIR");
    return bin ? std::string(bin) + "/" + name : name;
}

// The whole file as raw bytes, so that comparisons with extracted copies are exact down to each
// carriage return.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own temporary folder with two albums, "Beach Days" with two pictures and
// "Snow" with one picture and a text file, plus a private "run" folder where the photo extras are
// staged.
struct PhotoImage : ::testing::Test {
    vemor::test::VirtualRecorderOnly onlyRecorder; // vemor-cli inherits it
    TempDir tmp;
    void SetUp() override {
        // Both disc tools are used to read the images back; without either one the test stops
        // here.
        for (const char* tool : {"isoinfo", "xorriso"})
            ASSERT_TRUE(vemor::test::Installed(tool));
        QImage wide(400, 200, QImage::Format_RGB32);
        wide.fill(Qt::darkCyan);
        SavePicture(wide, tmp / "src/Beach Days/one.png");
        SavePicture(wide, tmp / "src/Beach Days/two.jpg");
        SavePicture(wide.scaled(100, 300), tmp / "src/Snow/three.png");
        // Not a picture: it is still copied onto the disc, as the expected listing shows, but Snow
        // is listed with a count of one.
        std::ofstream(tmp / "src/Snow/notes.txt") << "not a picture";
        // The staging folder is made private; a later test opens it to all users and expects a
        // refusal, so every other run starts from mode 0700.
        std::filesystem::create_directories(tmp / "run");
        ::chmod((tmp / "run").c_str(), 0700);
    }
    // The user's folders and the virtual recorder (one blank CD-R) live in the test's own folder.
    std::string Environment() const {
        // Each variable is set only for the command the string prefixes, and the trailing blank
        // lets the program's path follow at once.
        return "QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=" + Quote(tmp / "data") +
               " XDG_RUNTIME_DIR=" + Quote(tmp / "run") + " VEMOR_VDRIVE_DIR=" + Quote(tmp / "recorder") +
               " ";
    }
    // The viewer as it comes off the disc: it carries the database and lists the albums.
    Outcome ListAlbumsWithViewerFrom(const std::string& image) const {
        // The viewer is taken out of the image into its own folder and made executable, because
        // the file the shell redirection creates is not; its listing gives one line per album,
        // name and count separated by a tab.
        const std::string viewer = tmp / "disc/VurerAvuzad.exe";
        std::filesystem::create_directories(tmp / "disc");
        Extract(image, "/VurerAvuzad.exe", viewer);
        ::chmod(viewer.c_str(), 0755);
        return Execute("QT_QPA_PLATFORM=offscreen " + Quote(viewer) + " --list 2>&1");
    }
    std::string Extract(const std::string& image, const std::string& path, const std::string& to) const {
        // isoinfo reads the Joliet tree (-J), and -x writes one file to standard output, which is
        // redirected to `to`; the ";1" version suffix is appended because the names in the image
        // carry it.
        Execute("isoinfo -i " + Quote(image) + " -J -x " + Quote(path + ";1") + " > " + Quote(to));
        return FileBytes(to);
    }
};

TEST_F(PhotoImage, MkphotoWritesAlbumsAutorunAndAViewerThatFindsItsAlbums) {
    const std::string image = tmp / "photos.iso";
    // The two source folders become the two top-level albums, named after the folders; the label
    // becomes the volume id checked at the end.
    const Outcome made =
        Execute(Environment() + Quote(Program("vemor-cli")) + " mkphoto --label HOLIDAYS -o " + Quote(image) +
                " " + Quote(tmp / "src/Beach Days") + " " + Quote(tmp / "src/Snow") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    // The staged AUTORUN.INF and viewer must be gone from the run folder once mkphoto returns.
    EXPECT_FALSE(std::filesystem::exists(tmp / "run/AUTORUN.INF"))
        << "the extras go once the image is written";
    EXPECT_FALSE(std::filesystem::exists(tmp / "run/VurerAvuzad.exe"));

    const Outcome listing = Execute("isoinfo -i " + Quote(image) + " -J -f");
    ASSERT_EQ(listing.status, 0);
    std::vector<std::string> paths;
    std::istringstream lines(listing.out);
    // -f prints every path in the tree, one per line; files end in ";1" and directories do not, so
    // "/Snow/three.png;1" becomes "/Snow/three.png" while "/Snow" passes unchanged.
    for (std::string line; std::getline(lines, line);)
        paths.push_back(line.ends_with(";1") ? line.substr(0, line.size() - 2) : line); // file version
    // Sorting makes the comparison independent of the order in which isoinfo walks the tree.
    std::sort(paths.begin(), paths.end());
    const std::vector<std::string> expected{"/AUTORUN.INF",        "/Beach Days",     "/Beach Days/one.png",
                                            "/Beach Days/two.jpg", "/Snow",           "/Snow/notes.txt",
                                            "/Snow/three.png",     "/VurerAvuzad.exe"};
    EXPECT_EQ(paths, expected);

    // The autorun file must match byte for byte: 56 bytes whose two line ends are carriage returns
    // only, with no line feed anywhere.
    const std::string autorun = Extract(image, "/AUTORUN.INF", tmp / "AUTORUN.INF");
    EXPECT_EQ(autorun, AutorunContents());
    EXPECT_EQ(autorun.size(), 56u);
    EXPECT_EQ(std::count(autorun.begin(), autorun.end(), '\r'), 2);
    EXPECT_EQ(autorun.find('\n'), std::string::npos);
    // The picture on the disc must be byte for byte the same as its source.
    EXPECT_EQ(Extract(image, "/Beach Days/one.png", tmp / "one.png"),
              FileBytes(tmp / "src/Beach Days/one.png"));

    // The viewer counts pictures per album: two in Beach Days and one in Snow, where the text file
    // is not counted.
    const Outcome albums = ListAlbumsWithViewerFrom(image);
    EXPECT_EQ(albums.status, 0) << albums.out;
    EXPECT_EQ(albums.out, "Beach Days\t2\nSnow\t1\n");

    const Outcome label = Execute("isoinfo -d -i " + Quote(image));
    EXPECT_NE(label.out.find("Volume id: HOLIDAYS"), std::string::npos) << label.out;
}

TEST_F(PhotoImage, BurnPhotoPutsTheSameDiscOnACdR) {
    const std::string cli = Quote(Program("vemor-cli"));
    // burn-photo writes to the virtual recorder set up by Environment; standard input comes from
    // /dev/null, so any read of input ends at once.
    const Outcome burned =
        Execute(Environment() + cli + " burn-photo --verify --label HOLIDAYS " +
                Quote(tmp / "src/Beach Days") + " " + Quote(tmp / "src/Snow") + " </dev/null 2>&1");
    ASSERT_EQ(burned.status, 0) << burned.out;
    // The pictures, the album database and the viewer read back as they were written.
    EXPECT_NE(burned.out.find("\nverified: "), std::string::npos) << burned.out;

    const std::string image = tmp / "disc.iso";
    // The burned disc is read back into an image, so the same isoinfo checks used for mkphoto
    // apply to it.
    const Outcome exported =
        Execute(Environment() + Quote(Program("vemor-vdisc")) + " export-image V: " + Quote(image) + " 2>&1");
    ASSERT_EQ(exported.status, 0) << exported.out;
    EXPECT_EQ(Extract(image, "/AUTORUN.INF", tmp / "AUTORUN.INF"), AutorunContents());
    EXPECT_EQ(Extract(image, "/Snow/three.png", tmp / "three.png"), FileBytes(tmp / "src/Snow/three.png"));
    const Outcome albums = ListAlbumsWithViewerFrom(image);
    EXPECT_EQ(albums.status, 0) << albums.out;
    EXPECT_EQ(albums.out, "Beach Days\t2\nSnow\t1\n");

    // An album folder that is not there stops the burn and is named.
    const Outcome missing =
        Execute(Environment() + cli + " burn-photo " + Quote(tmp / "src/Nowhere") + " 2>&1");
    // A folder that does not exist gives a non-zero status, and its name appears in the output.
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.out.find("Nowhere"), std::string::npos) << missing.out;
}

TEST_F(PhotoImage, ASecondSessionCarriesANewViewerThatListsTheAlbumsOfBothSessions) {
    const std::string cli = Environment() + Quote(Program("vemor-cli"));
    // The first session holds one album; the second adds Snow and Forest with --import, and its
    // viewer must list all three.
    const Outcome first = Execute(cli + " burn-photo " + Quote(tmp / "src/Beach Days") + " </dev/null 2>&1");
    ASSERT_EQ(first.status, 0) << first.out;
    QImage tall(90, 160, QImage::Format_RGB32);
    tall.fill(Qt::darkGreen);
    SavePicture(tall, tmp / "src/Forest/a.png");
    SavePicture(tall, tmp / "src/Forest/b.png");
    SavePicture(tall, tmp / "src/Forest/c.png");
    const Outcome second = Execute(cli + " burn-photo --import " + Quote(tmp / "src/Snow") + " " +
                                   Quote(tmp / "src/Forest") + " </dev/null 2>&1");
    ASSERT_EQ(second.status, 0) << second.out;
    // No output line may mention skipping, even though the imported AUTORUN.INF and viewer have
    // the same names as the new ones.
    EXPECT_EQ(second.out.find("skipped"), std::string::npos) << "the new extras replace the imported ones\n"
                                                             << second.out;

    // The last session as a reader mounts it: from its own first sector.
    const Outcome status = Execute(Environment() + Quote(Program("vemor-vdisc")) + " status V: 2>&1");
    // 39 is the length of the searched prefix "track 2: session 2, data mode 1, start ", so the
    // start sector runs from at + 39 up to the next comma.
    const auto at = status.out.find("track 2: session 2, data mode 1, start ");
    ASSERT_NE(at, std::string::npos) << status.out;
    const std::string start = status.out.substr(at + 39, status.out.find(',', at + 39) - at - 39);
    const std::string image = tmp / "disc.iso";
    ASSERT_EQ(
        Execute(Environment() + Quote(Program("vemor-vdisc")) + " export-image V: " + Quote(image)).status,
        0);
    std::filesystem::create_directories(tmp / "last");
    // -load sbsector makes xorriso read the tree of the session that starts at that sector, and
    // -osirrox on allows copying its files out.
    const Outcome extracted = Execute("xorriso -indev " + Quote(image) + " -load sbsector " + start +
                                      " -osirrox on -extract / " + Quote(tmp / "last") + " 2>&1");
    ASSERT_EQ(extracted.status, 0) << extracted.out;
    EXPECT_EQ(FileBytes(tmp / "last/AUTORUN.INF"), AutorunContents());
    // A picture from the first session is still reachable in the last session's tree.
    EXPECT_EQ(FileBytes(tmp / "last/Beach Days/one.png"), FileBytes(tmp / "src/Beach Days/one.png"));
    const std::string viewer = tmp / "last/VurerAvuzad.exe";
    ::chmod(viewer.c_str(), 0755);
    const Outcome albums = Execute("QT_QPA_PLATFORM=offscreen " + Quote(viewer) + " --list 2>&1");
    EXPECT_EQ(albums.status, 0) << albums.out;
    // The albums of this session, Snow and then Forest with its three pictures, come before Beach
    // Days from the first session.
    EXPECT_EQ(albums.out, "Snow\t1\nForest\t3\nBeach Days\t2\n");
    EXPECT_FALSE(std::filesystem::exists(tmp / "run/VurerAvuzad.exe"))
        << "the extras are removed after the burn";
    EXPECT_FALSE(std::filesystem::exists(tmp / "run/AUTORUN.INF"));
}

TEST_F(PhotoImage, TwoPhotoRunsAtOnceAndPlantedLinksAreRefused) {
    // This test and the ones below call PreparePhotoImage directly with the one album Snow; the
    // sources name the database file to build, the viewer program and the staging folder, which
    // ends in a slash.
    TFolder root;
    TScanCallbacks quiet;
    root.AddSourceDir(tmp / "src/Snow", *FindFile(tmp / "src/Snow"), quiet);
    const PhotoImageSources sources{tmp / "Thumbs.edb", Program("VurerAvuzad.exe"), tmp / "run/"};
    {
        TZelBurner zel;
        zel.ClearImage(65535, 8191);
        // The first run holds the staging folder until the end of this block; a second run into
        // the same folder fails with an error that starts with the quoted text (rfind at 0 tests
        // the start) and leaves the first run's files in place.
        const PhotoImageResult running = PreparePhotoImage(zel, root, sources, nullptr, quiet);
        ASSERT_TRUE(running.ok) << running.error;
        TZelBurner other;
        other.ClearImage(65535, 8191);
        const PhotoImageResult refused = PreparePhotoImage(other, root, sources, nullptr, quiet);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error.rfind("another photo disc is being made", 0), 0u) << refused.error;
        EXPECT_TRUE(std::filesystem::exists(tmp / "run/VurerAvuzad.exe")) << "the running one's files stay";
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "run/VurerAvuzad.exe")) << "removed when the run is done";
    EXPECT_FALSE(std::filesystem::exists(tmp / "run/AUTORUN.INF"));

    // A link planted under the extras' names is replaced, never written through.
    std::ofstream(tmp / "victim") << "keep";
    // Both AUTORUN.INF and the viewer's ".partial" name point at victim; the run must put its own
    // files there and leave victim holding "keep".
    std::filesystem::create_symlink(tmp / "victim", tmp / "run/AUTORUN.INF");
    std::filesystem::create_symlink(tmp / "victim", tmp / "run/VurerAvuzad.exe.partial");
    {
        TZelBurner zel;
        zel.ClearImage(65535, 8191);
        const PhotoImageResult r = PreparePhotoImage(zel, root, sources, nullptr, quiet);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(FileBytes(tmp / "run/AUTORUN.INF"), AutorunContents());
    }
    EXPECT_EQ(FileBytes(tmp / "victim"), "keep");

    // A temporary folder others may write into is refused.
    ::chmod((tmp / "run").c_str(), 0777);
    // This preparation runs while the staging folder is writable by everyone; the mode is put back
    // before the result is checked.
    TZelBurner zel;
    zel.ClearImage(65535, 8191);
    const PhotoImageResult open = PreparePhotoImage(zel, root, sources, nullptr, quiet);
    ::chmod((tmp / "run").c_str(), 0700);
    EXPECT_FALSE(open.ok);
    EXPECT_NE(open.error.find("is open to other users"), std::string::npos) << open.error;
}

TEST_F(PhotoImage, AMissingViewerStopsBeforeAnythingIsWritten) {
    TFolder root;
    TScanCallbacks quiet;
    root.AddSourceDir(tmp / "src/Snow", *FindFile(tmp / "src/Snow"), quiet);
    TZelBurner zel;
    zel.ClearImage(65535, 8191);
    // The error comes from MakeSFX and quotes the missing path exactly.
    const std::string missing = tmp / "nowhere/VurerAvuzad.exe";
    const PhotoImageResult r =
        PreparePhotoImage(zel, root, {tmp / "Thumbs.edb", missing, tmp / "run/"}, nullptr, quiet);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "MakeSFX - Cannot open file " + missing);
}

TEST_F(PhotoImage, ACancelledDatabaseBuildLeavesNothingToWrite) {
    TFolder root;
    TScanCallbacks quiet;
    root.AddSourceDir(tmp / "src/Beach Days", *FindFile(tmp / "src/Beach Days"), quiet);
    TZelBurner zel;
    zel.ClearImage(65535, 8191);
    const PhotoImageResult r = PreparePhotoImage(
        zel, root, {tmp / "Thumbs.edb", Program("VurerAvuzad.exe"), tmp / "run/"},
        [](int, const std::string&) { return true; }, quiet);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(std::filesystem::exists(tmp / "run/VurerAvuzad.exe"));
}

} // namespace
