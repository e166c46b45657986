// The read-ahead and writer threads in file mode: what lands in the image file, the single
// OnWriteDone, errors, abort and sources that change under the burn.

#include "TestFiles.h"
#include "isowriter/CDBC.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vemor;
using test::Random;

namespace {

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts each test from an empty image; the same two arguments are used wherever a test
        // resets the burner.
        burner.ClearImage(65535, 8191);
        // Without the post-gap the image holds only the laid-out sectors; the post-gap test turns
        // it back on to see the padding.
        burner.WritePostGap = false;
        burner.ISOFileName = tmp / "out.iso";
        // Every OnWriteDone call appends its text, which is empty on success, and records the
        // calling thread. The lock is needed because the callback may run on the writer thread
        // while the test thread reads through Errors().
        burner.OnWriteDone = [this](void*, const std::string& error) {
            std::lock_guard<std::mutex> g(lock);
            errors.push_back(error);
            doneThread = std::this_thread::get_id();
        };
    }

    // Prepares and burns to the image file; returns whether the writer started.
    bool Burn() {
        // The layout must exist before BurnImage starts the threads. WaitForBurn blocks until the
        // burn has ended, and the tests read Errors() only after it.
        burner.PrepareImage(true);
        const bool started = burner.BurnImage(TWriteTarget::File);
        burner.WaitForBurn();
        return started;
    }

    std::vector<std::string> Errors() {
        // Hands back a copy taken under the lock, so comparing it cannot race with a late
        // callback.
        std::lock_guard<std::mutex> g(lock);
        return errors;
    }

    // The bytes of a file as the image holds them.
    std::string InImage(const std::string& image, const TFEntry& e) {
        // A file starts at sector FirstFileSector + Extent of 2048 bytes. For example, 30 + 2 puts
        // it at byte 65536. Only Size bytes are taken, so the zero padding of its last sector is
        // left out of the comparison.
        return image.substr(static_cast<std::size_t>(burner.FirstFileSector + e.Extent) * 2048,
                            static_cast<std::size_t>(e.Size));
    }

    TZelBurner burner;
    test::TempDir tmp;
    std::mutex lock;
    std::vector<std::string> errors;
    std::thread::id doneThread;
};

TEST_F(PipelineTest, HeaderBootImageAndFilesLandWhereTheLayoutPutThem) {
    const struct {
        const char* name;
        std::size_t size;
    } files[] = {{"a.bin", 1},     {"b.bin", 0}, {"c.bin", 2048}, {"d.bin", 3 * 1024 * 1024 + 7},
                 {"e.bin", 63488}, {"f.bin", 5}};
    // The sizes cover empty, one byte, exactly one sector, exactly 31 sectors (63488) and 3 MiB
    // plus 7 bytes. Each file gets its own seed so no two contents match, and AddFile reports 1
    // for each single file.
    for (std::size_t i = 0; i < std::size(files); ++i)
        ASSERT_EQ(burner.AddFile(
                      "\\", tmp.write(files[i].name, Random(files[i].size, static_cast<unsigned>(i))), false),
                  1);
    burner.Bootable = true;
    const std::string boot = test::HardDiskImage(5000, 99);
    burner.BootImage = tmp.write("boot.img", boot);
    burner.SetCacheSize(2097152); // smaller than the data: the producer must wait for the writer
    burner.PrepareImage(true);
    // The header is copied right after PrepareImage so it can be compared with the start of the
    // image file.
    const std::vector<std::uint8_t> header = burner.HeaderImage;
    ASSERT_TRUE(burner.BurnImage(TWriteTarget::File));
    burner.WaitForBurn();

    // Exactly one callback with empty text is success, and it did not come from the test's own
    // thread.
    EXPECT_EQ(Errors(), std::vector<std::string>{""});
    EXPECT_NE(doneThread, std::this_thread::get_id());
    const std::string image = test::ReadFile(tmp / "out.iso");
    ASSERT_EQ(image.size(), static_cast<std::size_t>(burner.TrackSectors()) * 2048);
    EXPECT_EQ(burner.BytesWritten(), static_cast<std::int64_t>(image.size()));
    EXPECT_EQ(image.compare(0, header.size(), reinterpret_cast<const char*>(header.data()), header.size()),
              0);
    const std::size_t bootAt = static_cast<std::size_t>(burner.BootImageSector) * 2048;
    EXPECT_EQ(image.substr(bootAt, boot.size()), boot);
    // The 5000-byte boot image occupies three sectors (6144 bytes), and the 1144 bytes after it
    // must be zeros.
    EXPECT_EQ(image.substr(bootAt + boot.size(), 6144 - boot.size()), std::string(6144 - boot.size(), '\0'));
    for (const TFEntry* e = burner.FindDirectory("")->FirstEntry; e; e = e->Next)
        EXPECT_EQ(InImage(image, *e), test::ReadFile(e->SourceFile)) << e->LongName;
    // After a clean burn nothing is reported as changed, the buffer is drained and no file is
    // current.
    EXPECT_TRUE(burner.ChangedFiles().empty());
    EXPECT_EQ(burner.BufferFill(), 0);
    EXPECT_EQ(burner.CurrentFile(), "");
}

TEST_F(PipelineTest, PostGapPadsShortTracksToThreeHundredSectors) {
    burner.WritePostGap = true;
    burner.AddFile("\\", tmp.write("x", "x"), false);
    ASSERT_TRUE(Burn());
    EXPECT_EQ(burner.TrackSectors(), 300);
    const std::string image = test::ReadFile(tmp / "out.iso");
    ASSERT_EQ(image.size(), 300u * 2048);
    // The one-byte file leaves 151 laid-out sectors; the post-gap raises the track to 300, so the
    // last 149 sectors are all zeros.
    EXPECT_EQ(image.substr(151 * 2048), std::string(149 * 2048, '\0'));
}

TEST_F(PipelineTest, SourcesThatChangedArePaddedOrCutAndReported) {
    const std::string shrinks = tmp.write("shrinks.bin", Random(10000, 1));
    const std::string grows = tmp.write("grows.bin", Random(3000, 2));
    const std::string after = tmp.write("after.bin", Random(100, 3));
    for (const auto& f : {shrinks, grows, after})
        burner.AddFile("\\", f, false);
    // The sizes recorded at AddFile time (10000 and 3000) stay in the layout; the sources are
    // rewritten only afterwards.
    tmp.write("shrinks.bin", "short");
    const std::string grown = Random(9000, 4);
    tmp.write("grows.bin", grown);
    ASSERT_TRUE(Burn());
    EXPECT_EQ(Errors(), std::vector<std::string>{""});
    const std::string image = test::ReadFile(tmp / "out.iso");
    ASSERT_EQ(image.size(), static_cast<std::size_t>(burner.TrackSectors()) * 2048);
    const TFEntry* e = burner.FindDirectory("")->FirstEntry;
    // The 5 bytes left are padded with 9995 zeros up to the recorded 10000. The grown file is cut
    // to its first 3000 bytes, and the file after both keeps its place and bytes.
    EXPECT_EQ(InImage(image, *e), "short" + std::string(9995, '\0'));
    EXPECT_EQ(InImage(image, *e->Next), grown.substr(0, 3000));
    EXPECT_EQ(InImage(image, *e->Next->Next), test::ReadFile(after));
    const auto changed = burner.ChangedFiles();
    // Both changes are reported, in the order the files were added, with the recorded and the
    // actual size.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].SourceFile, shrinks);
    EXPECT_EQ(changed[0].RecordedSize, 10000);
    EXPECT_EQ(changed[0].ActualSize, 5);
    EXPECT_EQ(changed[1].SourceFile, grows);
    EXPECT_EQ(changed[1].ActualSize, 9000);
}

TEST_F(PipelineTest, AFileThatDeliversLessThanItsSizeIsReportedNotPaddedSilently) {
    // sysfs attributes claim a whole page and deliver a few bytes: the size never changes, the
    // data still comes up short.
    const std::string lying = "/sys/devices/system/cpu/online";
    struct stat st {};
    const std::string content = test::ReadFile(lying);
    // Skipped where no such sysfs file exists or its stat size does not exceed what a read
    // delivers.
    if (::stat(lying.c_str(), &st) != 0 || content.empty() ||
        static_cast<std::size_t>(st.st_size) <= content.size())
        GTEST_SKIP() << "no sysfs file whose size exceeds its content";
    ASSERT_EQ(burner.AddFile("\\", lying, false), 1);
    ASSERT_TRUE(Burn());
    EXPECT_EQ(Errors(), std::vector<std::string>{""});
    const std::string image = test::ReadFile(tmp / "out.iso");
    const TFEntry& e = *burner.FindDirectory("")->FirstEntry;
    EXPECT_EQ(InImage(image, e),
              content + std::string(static_cast<std::size_t>(st.st_size) - content.size(), '\0'));
    const auto changed = burner.ChangedFiles();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].SourceFile, lying);
    EXPECT_EQ(changed[0].RecordedSize, st.st_size);
    EXPECT_EQ(changed[0].ActualSize, static_cast<std::int64_t>(content.size()));
}

TEST_F(PipelineTest, FailuresEndWithOneOnWriteDoneCarryingTheirText) {
    // A source that vanished before the cache was primed, one that vanished behind more data than
    // the cache holds (the writer is running by then), and an output that cannot be created.
    const struct {
        const char* what;
        bool bigFirst;
        bool badOutput;
        bool started;
    } cases[] = {{"early", false, false, false}, {"late", true, false, true}, {"output", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case resets the burner and the error list; the callback set in SetUp stays in
        // place.
        burner.ClearImage(65535, 8191);
        errors.clear();
        if (c.bigFirst)
            burner.AddFile("\\", tmp.write("big.bin", Random(6 * 1024 * 1024, 5)), false);
        const std::string gone = tmp.write("gone.bin", "data");
        burner.AddFile("\\", gone, false);
        if (!c.badOutput)
            ::unlink(gone.c_str());
        burner.SetCacheSize(2097152);
        burner.ISOFileName = c.badOutput ? tmp / "no/such/dir/out.iso" : tmp / "out.iso";
        EXPECT_EQ(Burn(), c.started);
        // The texts are compared verbatim, including the system error text in brackets.
        const std::string expected =
            c.badOutput ? "CAN'T CREATE FILE \"" + burner.ISOFileName + "\""
                        : "CAN'T OPEN FILE \"" + gone +
                              "\" OR FILE IS IN USES BY OTHER SOFTWARE [No such file or directory]";
        EXPECT_EQ(Errors(), std::vector<std::string>{expected});
    }
}

TEST_F(PipelineTest, AbortEndsTheBurnWithItsText) {
    burner.AddFile("\\", tmp.write("big.bin", Random(16 * 1024 * 1024, 6)), false);
    std::atomic<int> finalizing{0};
    burner.OnFinalizingTrack = [&](void*) { finalizing.fetch_add(1); };
    burner.PrepareImage(true);
    ASSERT_TRUE(burner.BurnImage(TWriteTarget::File));
    // With 16 MiB to read, the burn is still running here, and the cache is expected to be neither
    // empty nor full.
    const int fill = burner.BufferFill();
    EXPECT_GT(fill, 0);
    EXPECT_LT(fill, 100);
    burner.AbortWrite();
    burner.WaitForBurn();
    EXPECT_EQ(Errors(), std::vector<std::string>{"OPERATION ABORTED BY USER"});
    // The finalizing callback still fires once when the burn is aborted, and the image stops short
    // of the full track.
    EXPECT_EQ(finalizing.load(), 1);
    EXPECT_LT(burner.BytesWritten(), std::int64_t{burner.TrackSectors()} * 2048);

    // The next burn forgets the earlier abort.
    errors.clear();
    burner.ClearImage(65535, 8191);
    burner.AddFile("\\", tmp.write("small.bin", "small"), false);
    ASSERT_TRUE(Burn());
    EXPECT_EQ(Errors(), std::vector<std::string>{""});
}

TEST_F(PipelineTest, AFullDiskIsAWriterErrorNotASuccess) {
    // /dev/full can be opened but rejects every write for lack of space. BurnImage therefore still
    // returns true, and the failure arrives as the single callback.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    burner.AddFile("\\", tmp.write("x", "x"), false);
    burner.ISOFileName = "/dev/full";
    ASSERT_TRUE(Burn());
    const auto e = Errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("WRITER ERROR [", 0), 0u) << e[0];
}

TEST_F(PipelineTest, TheDriveModeNeedsADrive) {
    burner.PrepareImage(true);
    // With no drive chosen, BurnImage refuses at once and reports "NO DEVICE" through the
    // callback.
    EXPECT_FALSE(burner.BurnImage(TWriteTarget::Drive));
    EXPECT_EQ(Errors(), std::vector<std::string>{"NO DEVICE"});
}

} // namespace
